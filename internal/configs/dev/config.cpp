#include "internal/configs/dev/config.hpp"
