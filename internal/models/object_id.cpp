#include "internal/models/object_id.hpp"
