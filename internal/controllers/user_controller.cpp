#include "internal/controllers/user_controller.hpp"
