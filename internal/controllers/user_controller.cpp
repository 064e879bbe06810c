/*
 * Implements the four user handlers. Each one parses or reads its input from the web context,
 * checks the caller where needed, calls the shared UserService and turns the resulting status into
 * one JSON answer through api_response. UpdateUser and DeleteUser read the caller from values the
 * authentication middleware must already have stored on the context. Service errors become HTTP
 * codes by comparing their text: exactly for register and update, by substring for delete. Client
 * text passes through ForLog before it reaches the log.
 */
#include "internal/controllers/user_controller.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "internal/middlewares/auth_middleware.hpp"
#include "internal/models/user_json.hpp"
#include "pkg/api_response/api_response.hpp"
#include "pkg/json/writer.hpp"
#include "pkg/logging/logging.hpp"

namespace controllers {
namespace {

using api_response::ErrorResponse;
using api_response::SuccessResponse;

// Per-request values left by the authentication middleware.
using middlewares::kIsAdminKey;
using middlewares::kUserIDKey;

// Wraps status, message and error text into the error envelope; the tests show an empty error text
// is left out, giving {"status":500,"message":"Failed to register user"}.
web::Result SendError(web::Context& ctx, std::int64_t status, std::string_view message,
                      std::string_view error) {
    return api_response::Send(
        ctx, ErrorResponse{.Status = status, .Message = std::string(message), .Error = std::string(error)});
}

web::Result CannotParse(web::Context& ctx) {
    // Sends the bare error object, so the body is {"error":"Cannot parse JSON"} with no status or
    // message field.
    return api_response::SendErrorObject(ctx, 400, messages::kCannotParse);
}

// Who is calling, as the authentication middleware left it. Without its values the caller is
// nobody: no id matches and no administrator rights.
struct Caller {
    std::string userID;
    bool isAdmin = false;
};

Caller CallerOf(const web::Context& ctx) {
    Caller caller;
    // get_if yields null both when the key is absent and when it holds another type, so only a
    // string id and a real bool count; anything else keeps the empty defaults.
    if (const auto* id = std::get_if<std::string>(&ctx.Local(kUserIDKey))) {
        caller.userID = *id;
    }
    if (const auto* admin = std::get_if<bool>(&ctx.Local(kIsAdminKey))) {
        caller.isAdmin = *admin;
    }
    return caller;
}

// The e-mail comes from the client: control characters are escaped so that it cannot start a
// forged log line.
std::string ForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes 0x00 to 0x1f and 0x7f become four-character escapes, so a newline turns into \x0a;
        // bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 intact.
        if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

web::Result UserController::Register(web::Context& ctx) const {
    auto parsed = api_response::ParseUser(ctx);
    if (!parsed) {
        return CannotParse(ctx);
    }
    models::User user = std::move(*parsed);
    // Administrators are made in the database, never through the API.
    user.IsAdmin = false;

    // Register takes the user by reference and may fill in fields such as the id and hashed
    // password; the answer is built from this same object afterwards, so it shows them.
    if (auto st = service_->Register(user); !st) {
        // Only the exact text gives 409; any other text, even a capitalised or longer one, is a
        // 500 carrying the service's message as is.
        if (st.error().message == services::errors::kEmailInUse) {
            return SendError(ctx, 409, messages::kEmailExists, api_response::codes::kEmailAlreadyInUse);
        }
        return SendError(ctx, 500, messages::kFailedToRegister, st.error().message);
    }
    return api_response::Send(ctx, SuccessResponse{.Status = 201,
                                                   .Message = std::string(messages::kRegisterSuccessful),
                                                   .Data = models::UserToJson(user)});
}

web::Result UserController::Login(web::Context& ctx) const {
    auto request = api_response::ParseLogin(ctx);
    if (!request) {
        return CannotParse(ctx);
    }
    logging::Printf("Login attempt: {}", ForLog(request->Email));

    auto found = service_->Login(request->Email);
    // A lookup error and an empty result get the same 401, so the client cannot tell a failed
    // lookup from an unknown e-mail.
    if (!found || !found->has_value()) {
        return SendError(ctx, 401, messages::kInvalidEmail, api_response::codes::kStatusUnauthorized);
    }
    const models::User& user = **found;
    // The stored hash goes first and the plaintext from the request second.
    if (!service_->ComparePassword(user.Password, request->Password)) {
        return SendError(ctx, 401, messages::kInvalidPassword, api_response::codes::kStatusUnauthorized);
    }
    auto token = service_->GenerateJWTToken(user);
    if (!token) {
        return SendError(ctx, 500, messages::kCouldNotCreateToken,
                         api_response::codes::kStatusInternalServerError);
    }

    // A key->value map: members in key order, so "data" comes before "token".
    json::Writer data;
    data.BeginObject();
    data.Key("data");
    models::WriteUser(data, user);
    data.Key("token");
    data.String(*token);
    data.EndObject();
    return api_response::Send(
        ctx, SuccessResponse{
                 .Status = 200, .Message = std::string(messages::kLoginSuccessful), .Data = data.Take()});
}

web::Result UserController::UpdateUser(web::Context& ctx) const {
    auto parsed = api_response::ParseUser(ctx);
    if (!parsed) {
        return CannotParse(ctx);
    }
    models::User user = std::move(*parsed);

    const Caller caller = CallerOf(ctx);
    // Compares the parsed id's Hex text with the caller's id; per the tests, an id in capitals
    // still matches, while a missing _id or missing caller values give 403. Parsing runs first, so
    // an unreadable body is answered 400 before rights are checked.
    if (!caller.isAdmin && user.ID.Hex() != caller.userID) {
        return SendError(ctx, 403, messages::kNoUpdatePermission, api_response::codes::kStatusForbidden);
    }
    // Administrators keep is_admin as sent, so an administrator's update without is_admin stores
    // false.
    if (!caller.isAdmin) {
        // Only an administrator may grant or keep administrator rights.
        user.IsAdmin = false;
    }

    if (auto st = service_->Update(user); !st) {
        // Exact match only; other failures give a generic 500 that, unlike Register, does not pass
        // on the service's text.
        if (st.error().message == services::errors::kUserNotFound) {
            return SendError(ctx, 404, messages::kUserNotFound, api_response::codes::kStatusNotFound);
        }
        return SendError(ctx, 500, messages::kFailedToUpdate,
                         api_response::codes::kStatusInternalServerError);
    }
    // The answer echoes the request; it is not read back from the database.
    return api_response::Send(ctx, SuccessResponse{.Status = 200,
                                                   .Message = std::string(messages::kUpdated),
                                                   .Data = models::UserToJson(user)});
}

web::Result UserController::DeleteUser(web::Context& ctx) const {
    // The path id is used as sent, without parsing, so an administrator's malformed id reaches the
    // service unchanged.
    const std::string id(ctx.Param("id"));
    const Caller caller = CallerOf(ctx);
    // Exact comparison: an id in capital letters names the same record but is not the caller's text.
    if (!caller.isAdmin && id != caller.userID) {
        return SendError(ctx, 403, messages::kNoDeletePermission, api_response::codes::kStatusForbidden);
    }

    if (auto st = service_->DeleteAccount(id); !st) {
        // Substring and case-sensitive: "user with ID abc not found: ..." gives 404, while "Not
        // Found" gives 500.
        if (st.error().message.find(messages::kNotFoundFragment) != std::string::npos) {
            return SendError(ctx, 404, messages::kUserNotFound, api_response::codes::kStatusNotFound);
        }
        return SendError(ctx, 500, messages::kDeleteFailed, api_response::codes::kStatusInternalServerError);
    }
    return api_response::Send(
        ctx,
        SuccessResponse{.Status = 200, .Message = std::string(messages::kDeleted), .Data = std::nullopt});
}

std::shared_ptr<UserController> NewUserController(std::shared_ptr<services::UserService> service) {
    return std::make_shared<UserController>(std::move(service));
}

}  // namespace controllers
