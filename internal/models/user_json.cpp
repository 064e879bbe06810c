#include "internal/models/user_json.hpp"
