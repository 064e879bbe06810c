#include "internal/services/user_service.hpp"
