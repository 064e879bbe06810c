#include "internal/middlewares/auth_middleware.hpp"
