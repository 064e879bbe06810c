#pragma once
// Login tokens: compact JWS, HS256 signed with the configured secret key.
//  - GenerateToken: header {"alg":"HS256","typ":"JWT"}, claims email, exp (issue second + 604800),
//    isAdmin, userID, username, in this order.
//  - Verify: the checks a bearer token must pass, in order; the error text names the first failure.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/models/user.hpp"
#include "pkg/errs/errs.hpp"

namespace jwt {

inline constexpr std::int64_t kLifetimeSeconds = 604800;

// Token for the user under the key of config::Instance(); its error is the configuration's.
errs::Result<std::string> GenerateToken(const models::User& user);

// Token for the user under `key`, issued at the Unix second `issuedAt`.
std::string Sign(const models::User& user, std::string_view key, std::int64_t issuedAt);

// Checks the token under `key` at Unix time `now`; gives the decoded claim set.
errs::Result<boost::json::object> Verify(std::string_view token, std::string_view key, std::int64_t now);

// base64url without padding.
std::string Base64UrlEncode(std::string_view bytes);

}  // namespace jwt
