/*
 * Issues and checks HS256 login tokens. Signing writes the claim object with json::Writer and
 * base64url-encodes it after a cached header segment. It then appends the base64url HMAC-SHA256 of
 * that "header.claims" text. Verify splits a token at its two dots, decodes and parses the header
 * and claims, looks up "alg", checks the HMAC over the first two segments and then checks "exp"
 * and "nbf". Each step returns the first failure as text built by Failure from the errors
 * constants. Encoding and decoding share kAlphabet and the decode table derived from it.
 */
#include "pkg/jwt/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "internal/configs/dev/config.hpp"
#include "pkg/json/writer.hpp"

namespace jwt {
namespace {

// The 64 characters in value order: the character at index i stands for the 6-bit value i, used by
// both the encoder and kDecodeTable.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a byte to its 6-bit value, or -1 for bytes outside the alphabet.
constexpr std::array<int, 256> kDecodeTable = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return t;
}();

// Joins the non-empty parts with ": ", so an empty part drops out together with its separator:
// {"a", "", "c"} gives "a: c".
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (part.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += ": ";
        }
        out += part;
    }
    return out;
}

// Builds every Verify error text as "<kind>[: <detail>][: <cause>]". For example, a "none" token
// gives "token signature is invalid: token is unverifiable: 'none' signature type is not allowed".
errs::Error Failure(std::string_view kind, std::string_view detail, std::string_view cause = {}) {
    return errs::Error{Join({kind, detail, cause})};
}

// The header bytes are constant, so they are encoded once, on first use of this function-local
// static, and shared by every signing.
const std::string& HeaderSegment() {
    static const std::string segment = Base64UrlEncode(kHeaderJSON);
    return segment;
}

// HMAC of `input` under `key`; empty when OpenSSL fails.
std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view input) {
    // OpenSSL wants a non-null key pointer even for an empty key.
    static constexpr unsigned char kEmptyKey = 0;
    const void* keyData = key.empty() ? static_cast<const void*>(&kEmptyKey) : key.data();
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int macLen = 0;
    // HMAC returns null on failure. On success macLen holds the digest size, which is 32 bytes for
    // SHA-256, so the result is sized from it rather than from EVP_MAX_MD_SIZE.
    if (HMAC(md, keyData, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
             input.size(), mac.data(), &macLen) == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(mac.data()), macLen);
}

errs::Result<std::string> SignChecked(const models::User& user, std::string_view key, std::int64_t issuedAt) {
    // A key→value map, so the members go in byte order of their names.
    json::Writer claims;
    claims.BeginObject();
    claims.Key("email");
    claims.String(user.Email);
    claims.Key("exp");
    // exp is the issue second plus kLifetimeSeconds: 1700000000 gives 1700604800.
    claims.Int(issuedAt + kLifetimeSeconds);
    claims.Key("isAdmin");
    claims.Bool(user.IsAdmin);
    claims.Key("userID");
    claims.String(user.ID.Hex());
    claims.Key("username");
    claims.String(user.Username);
    claims.EndObject();

    std::string token = HeaderSegment();
    token += '.';
    token += Base64UrlEncode(claims.str());
    // The HMAC covers the header and claim segments joined by the first dot, before the second dot
    // is appended. This is the same text Verify passes to CheckSignature as the token up to its
    // second dot.
    std::string mac = Hmac(EVP_sha256(), key, token);
    // An empty MAC can only mean OpenSSL failed, since a successful SHA-256 HMAC is 32 bytes long.
    if (mac.empty()) {
        return errs::Fail("HMAC-SHA256 signing failed");
    }
    token += '.';
    token += Base64UrlEncode(mac);
    return token;
}

// True when some number is too large for a double: the parser reads it as an infinity.
bool HasInfinity(const boost::json::value& v) {
    // Looks through arrays and objects at every depth. Only a double can be infinite; integer
    // values always return false.
    if (v.is_double()) {
        return std::isinf(v.get_double());
    }
    if (v.is_array()) {
        return std::ranges::any_of(v.get_array(), HasInfinity);
    }
    if (v.is_object()) {
        return std::ranges::any_of(v.get_object(),
                                   [](const auto& member) { return HasInfinity(member.value()); });
    }
    return false;
}

// One JSON object from a decoded segment; the JSON literal null counts as an empty object.
errs::Result<boost::json::object> ParseObject(std::string_view text) {
    boost::system::error_code ec;
    boost::json::value value;
    // Syntax errors come back through `ec`. The catch turns any exception the parser still throws
    // into an ordinary error, so nothing escapes Verify.
    try {
        value = boost::json::parse(text, ec);
    } catch (const std::exception& e) {
        return errs::Fail(e.what());
    }
    if (ec) {
        return errs::Fail(ec.message());
    }
    // Numbers are double-precision values, so one outside that range makes the text unreadable.
    if (HasInfinity(value)) {
        // Checked before the null and object tests, so an out-of-range number anywhere in the text
        // fails, even inside an array in the header.
        return errs::Fail(std::string(errors::kNumberOutOfRange));
    }
    if (value.is_null()) {
        // A null header therefore reaches the "alg" check and is reported as unspecified. A null
        // claim set passes with no time limits.
        return boost::json::object{};
    }
    if (!value.is_object()) {
        return errs::Fail(std::string(errors::kNotAnObject));
    }
    return std::move(value.as_object());
}

double AsDouble(const boost::json::value& v) {
    // CheckTimes calls this only after is_number(), so a value that is neither double nor int64
    // must be uint64.
    if (v.is_double()) {
        return v.get_double();
    }
    if (v.is_int64()) {
        return static_cast<double>(v.get_int64());
    }
    return static_cast<double>(v.get_uint64());
}

// Every name LookupAlg knows maps to one of these values, but only the three HMAC values ever get
// as far as a signature comparison.
enum class Alg { kHS256, kHS384, kHS512, kNone, kRSA, kECDSA, kEd25519 };

std::optional<Alg> LookupAlg(std::string_view name) {
    struct Entry {
        std::string_view name;
        Alg alg;
    };
    static constexpr Entry kKnown[] = {
        {"HS256", Alg::kHS256}, {"HS384", Alg::kHS384},   {"HS512", Alg::kHS512}, {"none", Alg::kNone},
        {"RS256", Alg::kRSA},   {"RS384", Alg::kRSA},     {"RS512", Alg::kRSA},   {"PS256", Alg::kRSA},
        {"PS384", Alg::kRSA},   {"PS512", Alg::kRSA},     {"ES256", Alg::kECDSA}, {"ES384", Alg::kECDSA},
        {"ES512", Alg::kECDSA}, {"EdDSA", Alg::kEd25519},
    };
    // An exact, case-sensitive match over the fourteen names, so "hs256" or "HS1024" gives
    // nullopt.
    for (const Entry& e : kKnown) {
        if (e.name == name) {
            return e.alg;
        }
    }
    return std::nullopt;
}

// The signature under `key`, or the refusal that `alg` always gets with a byte-string key.
errs::Status CheckSignature(Alg alg, std::string_view signingInput, std::string_view signature,
                            std::string_view key) {
    const EVP_MD* md = nullptr;
    // md is set only in the three HMAC cases. Every other case returns inside the switch, so no
    // HMAC is computed for it.
    switch (alg) {
        case Alg::kHS256:
            md = EVP_sha256();
            break;
        case Alg::kHS384:
            md = EVP_sha384();
            break;
        case Alg::kHS512:
            md = EVP_sha512();
            break;
        case Alg::kNone:
            return errs::Fail(
                Failure(errors::kSignatureInvalid, {}, Join({errors::kUnverifiable, errors::kNoneRefused})));
        case Alg::kRSA:
            return errs::Fail(Failure(errors::kSignatureInvalid, {},
                                      Join({errors::kInvalidKeyType, errors::kRSAKeyExpected})));
        case Alg::kECDSA:
            return errs::Fail(Failure(errors::kSignatureInvalid, {},
                                      Join({errors::kInvalidKeyType, errors::kECDSAKeyExpected})));
        case Alg::kEd25519:
            return errs::Fail(Failure(errors::kSignatureInvalid, {},
                                      Join({errors::kInvalidKeyType, errors::kEd25519KeyExpected})));
    }
    std::string expected = Hmac(md, key, signingInput);
    // Sizes are compared first because CRYPTO_memcmp reads the given length from both buffers, and
    // its running time does not depend on where they differ. An empty `expected` means OpenSSL
    // failed, and it is refused instead of being allowed to match an empty signature.
    if (expected.empty() || expected.size() != signature.size() ||
        CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0) {
        return errs::Fail(Failure(errors::kSignatureInvalid, {}, errors::kSignatureMismatch));
    }
    return {};
}

// "exp" and "nbf", compared in whole seconds with no leeway; both failures are reported.
errs::Status CheckTimes(const boost::json::object& claims, std::int64_t now) {
    // Failures are collected instead of returned at once, so both claims are checked and both can
    // be reported.
    std::vector<std::string> failures;
    // `refused(now, t)` is true when the claim rules the token out at `now`.
    auto check = [&](std::string_view name, auto refused, std::string_view failure) {
        const boost::json::value* v = claims.if_contains(name);
        if (v == nullptr) {
            return;
        }
        // A present claim that is not a number, including null or a numeric string, is a type
        // error, whatever the other claim holds.
        if (!v->is_number()) {
            failures.push_back(std::string(errors::kInvalidClaimType) + ": " + std::string(name) +
                               " is invalid");
            return;
        }
        double t = AsDouble(*v);
        // The zero test comes after the type test, so "exp":0 passes but "exp":"0" fails.
        if (t == 0) {
            return;  // zero stands for "not set"
        }
        // Compared as doubles so that huge values cannot overflow an integer.
        if (refused(static_cast<double>(now), std::trunc(t))) {
            failures.emplace_back(failure);
        }
    };
    // exp is always checked first, so its message leads whatever order the members have in the
    // JSON.
    check(
        "exp", [](double n, double t) { return n >= t; }, errors::kExpired);
    check(
        "nbf", [](double n, double t) { return n < t; }, errors::kNotValidYet);
    if (failures.empty()) {
        return {};
    }
    std::string joined;
    for (const std::string& f : failures) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += f;
    }
    // With both failing: "token has invalid claims: token is expired, token is not valid yet".
    return errs::Fail(Failure(errors::kInvalidClaims, {}, joined));
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
    std::string out;
    // Unpadded length is ceil(4n/3): 1 byte gives 2 characters, 2 give 3, 3 give 4, and 32 give
    // 43.
    out.reserve((bytes.size() * 4 + 2) / 3);
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes fill 24 bits, which split into four 6-bit indices from the top down.
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte left gives two characters, from its top 6 bits and its low 2 bits shifted up: 'A'
    // (65) gives 16 and 16, which is "QQ".
    if (rest == 1) {
        std::uint32_t n = at(i) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
    }
    return out;
}

errs::Result<std::string> Base64UrlDecode(std::string_view text) {
    // Every character is validated before any decoding, so the error names the first bad offset.
    // "ab*c" fails at offset 2.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            return errs::Fail(std::string(errors::kBase64Padding));
        }
        if (kDecodeTable[static_cast<unsigned char>(text[i])] < 0) {
            return errs::Fail(std::string(errors::kBase64Alphabet) + " " + std::to_string(i));
        }
    }
    // A single leftover character carries only 6 bits, less than a byte. Two or three leftover
    // characters give one or two bytes.
    if (text.size() % 4 == 1) {
        return errs::Fail(std::string(errors::kBase64Length));
    }
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        // Bits build up in acc, and older bits shift out of the top of the 32-bit value. Only the
        // low bits are read after bits drops below 8. For "QQ", acc reaches 1040 with 12 bits, and
        // (1040 >> 4) & 0xFF is 65 ('A').
        acc = (acc << 6) | static_cast<std::uint32_t>(kDecodeTable[static_cast<unsigned char>(c)]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The last character may carry up to four unused low bits; they are dropped, not checked.
    return out;
}

std::string Sign(const models::User& user, std::string_view key, std::int64_t issuedAt) {
    // The error detail is dropped: an HMAC failure gives an empty string.
    return SignChecked(user, key, issuedAt).value_or(std::string());
}

errs::Result<std::string> GenerateToken(const models::User& user) {
    // The issue second is taken before the configuration is asked, as the claim set is built first.
    auto issuedAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto cfg = config::Instance();
    if (!cfg) {
        return errs::Fail(cfg.error());
    }
    // GetSecretKey is reached only when the configuration loaded; otherwise the configuration's
    // own error is returned unchanged.
    return SignChecked(user, (*cfg)->GetSecretKey(), issuedAt);
}

errs::Result<boost::json::object> Verify(std::string_view token, std::string_view key, std::int64_t now) {
    std::size_t dot1 = token.find('.');
    // The second dot is searched for only when there was a first, so a token with no dot has dot2
    // == npos too.
    std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    // A token needs exactly two dots: too few, or a third anywhere after the second (including a
    // trailing dot), fails. Empty segments pass this test and fail later.
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
        return errs::Fail(Failure(errors::kMalformed, errors::kSegmentCount));
    }
    std::string_view headerSeg = token.substr(0, dot1);
    std::string_view claimSeg = token.substr(dot1 + 1, dot2 - dot1 - 1);
    std::string_view signatureSeg = token.substr(dot2 + 1);

    // Both segments are decoded and parsed before "alg" is read, so a broken claim set is reported
    // ahead of a missing alg.
    auto headerText = Base64UrlDecode(headerSeg);
    if (!headerText) {
        return errs::Fail(Failure(errors::kMalformed, errors::kBase64Header, headerText.error().message));
    }
    auto header = ParseObject(*headerText);
    if (!header) {
        return errs::Fail(Failure(errors::kMalformed, errors::kJSONHeader, header.error().message));
    }
    auto claimText = Base64UrlDecode(claimSeg);
    if (!claimText) {
        return errs::Fail(Failure(errors::kMalformed, errors::kBase64Claim, claimText.error().message));
    }
    auto claims = ParseObject(*claimText);
    if (!claims) {
        return errs::Fail(Failure(errors::kMalformed, errors::kJSONClaim, claims.error().message));
    }

    const boost::json::value* algValue = header->if_contains("alg");
    if (algValue == nullptr || !algValue->is_string()) {
        return errs::Fail(Failure(errors::kUnverifiable, errors::kAlgUnspecified));
    }
    std::optional<Alg> alg = LookupAlg(algValue->get_string());
    if (!alg) {
        return errs::Fail(Failure(errors::kUnverifiable, errors::kAlgUnavailable));
    }

    // The signature is decoded only after the alg is known, so an unknown alg is reported even
    // when the signature segment is also invalid.
    auto signature = Base64UrlDecode(signatureSeg);
    if (!signature) {
        return errs::Fail(Failure(errors::kMalformed, errors::kBase64Signature, signature.error().message));
    }
    // The signing input is the token up to its second dot, the same text SignChecked signed.
    if (auto ok = CheckSignature(*alg, token.substr(0, dot2), *signature, key); !ok) {
        return errs::Fail(ok.error());
    }
    // Times are checked only for a token whose signature matched.
    if (auto ok = CheckTimes(*claims, now); !ok) {
        return errs::Fail(ok.error());
    }
    // All claims are returned, including members that no step examined.
    return std::move(*claims);
}

}  // namespace jwt
