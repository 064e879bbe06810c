#include "pkg/web/app.hpp"
