#pragma once
// AuthMiddleware: admits a request only with a valid bearer token, then sets the per-request
// values "userID" (text) and "isAdmin" (boolean) and runs the next handler.

#include "pkg/web/context.hpp"

namespace middlewares {

web::Handler AuthMiddleware();

}  // namespace middlewares
