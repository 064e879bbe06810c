#include "pkg/web/context.hpp"
