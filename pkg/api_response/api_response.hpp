#pragma once
// The three shapes of every JSON answer, and how a handler reads a request body into a record.
//  - SuccessResponse {status, message, data?}; ErrorResponse {status, message, error?};
//    the bare error object {"error": text}.
//  - Send*: set the status, then the JSON body with Content-Type "application/json".
//  - ParseUser / ParseLogin: pick the reader by Content-Type (forms::NormalizeContentType and
//    ChooseReader), undo Content-Encoding for JSON and XML bodies only (form bodies are read as
//    received), and fill the record by the readers of internal/models. Any failure means the body
//    is unreadable; its text is for tests, never for a client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/models/user.hpp"
#include "pkg/errs/errs.hpp"
#include "pkg/web/context.hpp"

namespace api_response {

namespace errors {
inline constexpr std::string_view kUnsupportedContentType = "unsupported or missing content type";
}  // namespace errors

// Symbolic names an ErrorResponse carries in its "error" member.
namespace codes {
inline constexpr std::string_view kEmailAlreadyInUse = "EmailAlreadyInUse";
inline constexpr std::string_view kStatusUnauthorized = "StatusUnauthorized";
inline constexpr std::string_view kStatusForbidden = "StatusForbidden";
inline constexpr std::string_view kStatusNotFound = "StatusNotFound";
inline constexpr std::string_view kStatusInternalServerError = "StatusInternalServerError";
}  // namespace codes

struct SuccessResponse {
    std::int64_t Status = 0;
    std::string Message;
    // Already encoded JSON; left out of the body when absent.
    std::optional<std::string> Data;
};

struct ErrorResponse {
    std::int64_t Status = 0;
    std::string Message;
    // Left out of the body when empty.
    std::string Error;
};

std::string ToJson(const SuccessResponse& response);
std::string ToJson(const ErrorResponse& response);
std::string ErrorObjectJson(std::string_view error);

web::Result Send(web::Context& ctx, const SuccessResponse& response);
web::Result Send(web::Context& ctx, const ErrorResponse& response);
// Sets `status` and sends {"error": error}.
web::Result SendErrorObject(web::Context& ctx, int status, std::string_view error);

errs::Result<models::User> ParseUser(const web::Context& ctx);
errs::Result<models::LoginRequest> ParseLogin(const web::Context& ctx);

}  // namespace api_response
