#include "pkg/api_response/api_response.hpp"
