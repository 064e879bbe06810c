#include "internal/models/user_form.hpp"
