/*
 * Checks the Authorization header of a request with jwt::Verify under the configured secret key
 * and the current time. On success it stores the user identifier and administrator flag as
 * per-request values and hands control to the next handler. Each refusal answers at once without
 * calling the next handler.
 */
#include "internal/middlewares/auth_middleware.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/configs/dev/config.hpp"
#include "pkg/api_response/api_response.hpp"
#include "pkg/jwt/jwt.hpp"
#include "pkg/logging/logging.hpp"

namespace middlewares {
namespace {

// Matched case-sensitively and removed at most once, so "bearer x" and "Bearer Bearer x" reach
// verification with a prefix still in place.
constexpr std::string_view kBearerPrefix = "Bearer ";

std::int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

web::Result Unauthorized(web::Context& ctx, std::string_view message) {
    return api_response::Send(
        ctx, api_response::ErrorResponse{.Status = 401,
                                         .Message = std::string(message),
                                         .Error = std::string(api_response::codes::kStatusUnauthorized)});
}

web::Result Authenticate(web::Context& ctx) {
    std::string_view token = ctx.Header("Authorization");
    // Tested on the value as received: "Bearer " alone is a present, empty token, not a missing one.
    if (token.empty()) {
        // Answers with the bare {"error": ...} object, unlike Unauthorized, which sends the full
        // ErrorResponse with status, message and code.
        return api_response::SendErrorObject(ctx, 401, errors::kMissingToken);
    }
    if (token.starts_with(kBearerPrefix)) {
        token.remove_prefix(kBearerPrefix.size());
    }

    auto cfg = config::Instance();
    if (!cfg) {
        logging::Printf("Error loading config: {}", cfg.error().message);
        // A configuration failure answers 501 rather than 401, and the token is never verified.
        return api_response::SendErrorObject(ctx, 501, errors::kCantLoadCredentials);
    }

    // The client learns only that the token was refused; the cause goes to the log, never the token.
    auto claims = jwt::Verify(token, (*cfg)->GetSecretKey(), NowSeconds());
    if (!claims) {
        logging::Printf("Error parsing token: {}", claims.error().message);
        return Unauthorized(ctx, errors::kInvalidToken);
    }

    const boost::json::value* userID = claims->if_contains(kUserIDKey);
    // A claim that is absent, null, a number or an empty string refuses the request even though
    // the signature checked out.
    if (userID == nullptr || !userID->is_string() || userID->get_string().empty()) {
        return Unauthorized(ctx, errors::kUnauthorized);
    }
    const boost::json::value* isAdmin = claims->if_contains(kIsAdminKey);
    // Only a JSON true grants administrator rights; "true", 1 or a missing claim all give false.
    const bool admin = isAdmin != nullptr && isAdmin->is_bool() && isAdmin->get_bool();

    // Stored as std::string and bool, the variant types the next handler must ask for.
    ctx.SetLocal(std::string(kUserIDKey), std::string(userID->get_string()));
    ctx.SetLocal(std::string(kIsAdminKey), admin);
    // The next handler's result, success or error, becomes this handler's result.
    return ctx.Next();
}

}  // namespace

web::Handler AuthMiddleware() { return web::Inline(Authenticate); }

}  // namespace middlewares
