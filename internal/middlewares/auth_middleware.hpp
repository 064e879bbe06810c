#pragma once
// AuthMiddleware: admits a request only with a valid bearer token, then sets the per-request
// values "userID" (text) and "isAdmin" (boolean) and runs the next handler.
//  - No Authorization value: 401 {"error":"Missing or invalid token"}.
//  - The configuration cannot be had: 501 {"error":"Can't load credentials"}.
//  - Any verification failure: 401 ErrorResponse "Invalid token: Token has expired" (cause logged).
//  - "userID" claim missing, not a string or empty: 401 ErrorResponse "Unauthorized".
// The handler is inline (HMAC is cheap); a blocking next handler moves the chain to the workers.

#include <string_view>

#include "pkg/web/context.hpp"

namespace middlewares {

namespace errors {
inline constexpr std::string_view kMissingToken = "Missing or invalid token";
inline constexpr std::string_view kCantLoadCredentials = "Can't load credentials";
inline constexpr std::string_view kInvalidToken = "Invalid token: Token has expired";
inline constexpr std::string_view kUnauthorized = "Unauthorized";
}  // namespace errors

// Names of the per-request values the handler sets on success.
inline constexpr std::string_view kUserIDKey = "userID";
inline constexpr std::string_view kIsAdminKey = "isAdmin";

// A fresh handler on every call; it keeps nothing between requests.
web::Handler AuthMiddleware();

}  // namespace middlewares
