#include "internal/repositories/user_repository.hpp"
