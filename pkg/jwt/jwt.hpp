#pragma once
// Login tokens: compact JWS, HS256 signed with the configured secret key.
//  - GenerateToken: header {"alg":"HS256","typ":"JWT"}, claims email, exp (issue second + 604800),
//    isAdmin, userID, username, in this order.
//  - Verify: the checks a bearer token must pass, in order; the error text names the first failure.
//  - base64url: RFC 4648 section 5 alphabet, never padded. Decoding refuses "=" and every character
//    outside the alphabet, and ignores the unused low bits of the last character (so a signature
//    segment has more than one spelling; the header and claim segments are covered by the HMAC).

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/models/user.hpp"
#include "pkg/errs/errs.hpp"

namespace jwt {

inline constexpr std::int64_t kLifetimeSeconds = 604800;

// The one header every issued token carries, byte for byte.
inline constexpr std::string_view kHeaderJSON = R"({"alg":"HS256","typ":"JWT"})";

// Parts of Verify's error texts: "<kind>[: <detail>][: <underlying message>]".
namespace errors {
inline constexpr std::string_view kMalformed = "token is malformed";
inline constexpr std::string_view kUnverifiable = "token is unverifiable";
inline constexpr std::string_view kSignatureInvalid = "token signature is invalid";
inline constexpr std::string_view kInvalidClaims = "token has invalid claims";

inline constexpr std::string_view kSegmentCount = "token contains an invalid number of segments";
inline constexpr std::string_view kBase64Header = "could not base64 decode header";
inline constexpr std::string_view kJSONHeader = "could not JSON decode header";
inline constexpr std::string_view kBase64Claim = "could not base64 decode claim";
inline constexpr std::string_view kJSONClaim = "could not JSON decode claim";
inline constexpr std::string_view kAlgUnspecified = "signing method (alg) is unspecified";
inline constexpr std::string_view kAlgUnavailable = "signing method (alg) is unavailable";
inline constexpr std::string_view kBase64Signature = "could not base64 decode signature";

inline constexpr std::string_view kSignatureMismatch = "signature is invalid";
inline constexpr std::string_view kNoneRefused = "'none' signature type is not allowed";
inline constexpr std::string_view kInvalidKeyType = "key is of invalid type";
inline constexpr std::string_view kRSAKeyExpected = "an RSA public key is required, not a byte string";
inline constexpr std::string_view kECDSAKeyExpected = "an ECDSA public key is required, not a byte string";
inline constexpr std::string_view kEd25519KeyExpected =
    "an Ed25519 public key is required, not a byte string";

inline constexpr std::string_view kExpired = "token is expired";
inline constexpr std::string_view kNotValidYet = "token is not valid yet";
inline constexpr std::string_view kInvalidClaimType = "invalid type for claim";

// Our own base64 and JSON reading messages, written after the detail.
inline constexpr std::string_view kBase64Padding = "padding '=' is not allowed";
inline constexpr std::string_view kBase64Length = "the length leaves a single dangling character";
inline constexpr std::string_view kBase64Alphabet = "character outside the base64url alphabet at offset";
inline constexpr std::string_view kNotAnObject = "the JSON value is not an object";
inline constexpr std::string_view kNumberOutOfRange = "a number is out of the double-precision range";
}  // namespace errors

// Token for the user under the key of config::Instance(); its error is the configuration's.
errs::Result<std::string> GenerateToken(const models::User& user);

// Token for the user under `key`, issued at the Unix second `issuedAt`; empty if OpenSSL's HMAC fails.
std::string Sign(const models::User& user, std::string_view key, std::int64_t issuedAt);

// Checks the token under `key` at the Unix second `now`; gives the decoded claim set (numbers as the
// parser read them: read "exp"/"nbf" and other numbers as doubles). "alg" may be HS256, HS384 or
// HS512; "exp" and "nbf" are checked when present and non-zero, cut to whole seconds, no leeway.
errs::Result<boost::json::object> Verify(std::string_view token, std::string_view key, std::int64_t now);

// base64url without padding.
std::string Base64UrlEncode(std::string_view bytes);

// Strict base64url decoding as described above; the error is one of the kBase64* messages.
errs::Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace jwt
