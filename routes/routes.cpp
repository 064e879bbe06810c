#include "routes/routes.hpp"
