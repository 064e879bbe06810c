#include "pkg/jwt/jwt.hpp"
