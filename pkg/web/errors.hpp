#pragma once
// The texts the HTTP layer answers with by itself, before or instead of a route's handlers.

#include <string_view>

namespace web::errors {

inline constexpr std::string_view kInvalidMethod = "Invalid http method";
inline constexpr std::string_view kMethodNotAllowed = "Method Not Allowed";
inline constexpr std::string_view kNotFoundPrefix = "Cannot ";
inline constexpr std::string_view kHeaderTooLarge = "Request Header Fields Too Large";
inline constexpr std::string_view kBodyTooLarge = "Request Entity Too Large";
inline constexpr std::string_view kTooManyConnections =
    "The connection cannot be served because the concurrency limit is exceeded";
inline constexpr std::string_view kInternal = "Internal Server Error";
inline constexpr std::string_view kListenFailed = "failed to listen: ";

// Content-Type of every answer of the default error handler.
inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

}  // namespace web::errors
