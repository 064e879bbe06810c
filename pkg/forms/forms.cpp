#include "pkg/forms/forms.hpp"
