#include "internal/models/user_bson.hpp"
