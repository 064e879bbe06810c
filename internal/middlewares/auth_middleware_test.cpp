/*
 * Drives AuthMiddleware through a web::App route whose next handler echoes the per-request values,
 * checking status, body, content type and whether the next handler ran. Tokens are built by hand
 * (base64url header and claims plus an HMAC signature), so malformed, unsigned, tampered and oddly
 * typed claim sets can be sent. A temporary working directory holding a configuration with the
 * test secret is installed once per process before any request. The death test instead runs in a
 * child whose working directory holds no configuration.
 */
#include "internal/middlewares/auth_middleware.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/models/user.hpp"
#include "pkg/jwt/jwt.hpp"
#include "pkg/web/app.hpp"

namespace middlewares {
namespace {

namespace fs = std::filesystem;

// Must equal the secretkey written by UseTestConfig, or every token signed with MakeToken's
// default key would be refused.
constexpr std::string_view kSecret = "middleware-test-secret";
// Exactly 24 hex digits, so ObjectIDFromHex accepts it; the admitting tests expect it echoed back
// unchanged.
constexpr std::string_view kUserHex = "65a1b2c3d4e5f60718293a4b";

// The bare error object of a missing header, unlike the two full 401 ErrorResponse bodies below.
constexpr std::string_view kMissingBody = R"({"error":"Missing or invalid token"})";
constexpr std::string_view kInvalidBody =
    R"({"status":401,"message":"Invalid token: Token has expired","error":"StatusUnauthorized"})";
constexpr std::string_view kUnauthorizedBody =
    R"({"status":401,"message":"Unauthorized","error":"StatusUnauthorized"})";

std::int64_t Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the directory; on
// failure the process aborts, since every later step needs that directory.
fs::path MakeTempDir(std::string_view tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

// config::Instance() reads ./internal/configs/dev once per process, so the working directory must
// hold the test configuration before the first request reaches the middleware.
void UseTestConfig() {
    static std::once_flag once;
    std::call_once(once, [] {
        fs::path dir = MakeTempDir("auth-mw");
        fs::create_directories(dir / "internal/configs/dev");
        // secretkey is written as kSecret, so tokens signed with the default key of MakeToken
        // verify.
        std::ofstream(dir / "internal/configs/dev/config.yaml")
            << "mongo:\n  uri: mongodb://127.0.0.1:1/\n  database: unused\nsecretkey: \"" << kSecret
            << "\"\n";
        // The working directory is process-wide, so every later test in this process reads this
        // configuration.
        fs::current_path(dir);
    });
}

std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // len receives the digest length of md: 32 bytes for SHA-256, 48 for SHA-384, 64 for SHA-512.
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
}

// A token with any header and claim set, signed with HMAC under `md`.
std::string MakeToken(std::string_view header, std::string_view claims, const EVP_MD* md = EVP_sha256(),
                      std::string_view key = kSecret) {
    // The signature covers the encoded header and claims joined by a dot, as in the JWT compact
    // form.
    std::string input = jwt::Base64UrlEncode(header) + "." + jwt::Base64UrlEncode(claims);
    return input + "." + jwt::Base64UrlEncode(Hmac(md, key, input));
}

// A token with "alg" "none": header and claims, and an empty signature segment.
std::string Unsigned(std::string_view header, std::string_view claims) {
    // The trailing dot keeps the three-segment form, with an empty signature segment.
    return jwt::Base64UrlEncode(header) + "." + jwt::Base64UrlEncode(claims) + ".";
}

std::string Claims(std::string_view members) { return "{" + std::string(members) + "}"; }

constexpr std::string_view kHS256 = R"({"alg":"HS256","typ":"JWT"})";

// One protected route whose next handler reports the per-request values it was given.
class AuthMiddlewareTest : public ::testing::Test {
 protected:
    // Each test gets a fresh app_ with the route; UseTestConfig does its work only on the first
    // call.
    void SetUp() override {
        UseTestConfig();
        app_.Add("GET", "/echo",
                 {AuthMiddleware(), web::Inline([this](web::Context& ctx) { return Echo(ctx); })});
    }

    // Replies with a plain message instead of failing when a value is absent or of another type,
    // so a test sees the difference in the body; each run is counted in nextRuns_.
    web::Result Echo(web::Context& ctx) {
        ++nextRuns_;
        const auto* id = std::get_if<std::string>(&ctx.Local(kUserIDKey));
        const auto* admin = std::get_if<bool>(&ctx.Local(kIsAdminKey));
        if (id == nullptr || admin == nullptr) {
            return ctx.Send("locals missing or of the wrong type", "text/plain");
        }
        return ctx.Send(*id + "|" + (*admin ? "admin" : "user"), "text/plain");
    }

    // With no authorization the request carries no header at all, which differs from an empty
    // value; headerName lets a test send the header under another spelling.
    web::Context Get(std::optional<std::string> authorization, std::string headerName = "Authorization") {
        web::RequestData req{.method = "GET", .target = "/echo", .headers = {}, .body = ""};
        if (authorization) {
            req.headers.emplace_back(std::move(headerName), std::move(*authorization));
        }
        return app_.Serve(std::move(req));
    }

    web::App app_;
    int nextRuns_ = 0;
};

// Fault: the middleware marked blocking would move every protected chain to the pool before the
// token is even checked.
TEST(AuthMiddlewareShape, RunsInline) { EXPECT_FALSE(AuthMiddleware().blocking); }

TEST_F(AuthMiddlewareTest, AdmitsIssuedTokenAndSetsLocals) {
    models::User user;
    user.ID = *models::ObjectIDFromHex(kUserHex);
    user.IsAdmin = true;
    struct Case {
        std::string_view name;
        std::string header;
    };
    // Signed with the same secret and clock that the middleware verifies against.
    const std::string token = jwt::Sign(user, kSecret, Now());
    const Case cases[] = {
        {"with Bearer prefix", "Bearer " + token},
        // Fault: requiring the prefix would refuse clients that send the bare token.
        {"bare token", token},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case so the count shows that this request alone ran the next handler exactly
        // once.
        nextRuns_ = 0;
        web::Context ctx = Get(c.header);
        EXPECT_EQ(ctx.ResponseStatus(), 200);
        EXPECT_EQ(ctx.ResponseBody(), std::string(kUserHex) + "|admin");
        EXPECT_EQ(nextRuns_, 1);
    }
}

TEST_F(AuthMiddlewareTest, HeaderNameIsCaseInsensitive) {
    // Sent under the lower-case name; ctx.Header must still find it for the echo to show u1.
    web::Context ctx = Get(MakeToken(kHS256, Claims(R"("userID":"u1")")), "authorization");
    EXPECT_EQ(ctx.ResponseBody(), "u1|user");
}

TEST_F(AuthMiddlewareTest, RefusesWithoutCallingNext) {
    models::User user;
    user.ID = *models::ObjectIDFromHex(kUserHex);
    const std::string good = jwt::Sign(user, kSecret, Now());
    struct Case {
        std::string_view name;
        std::optional<std::string> header;
        std::string_view body;
    };
    // Every case must stop before the next handler: status 401, JSON content type and nextRuns_
    // still 0.
    const Case cases[] = {
        {"no header", std::nullopt, kMissingBody},
        {"empty header", "", kMissingBody},
        // Fault: testing emptiness after removing the prefix would answer "Missing or invalid token".
        {"prefix alone", "Bearer ", kInvalidBody},
        {"lower-case prefix is not removed", "bearer " + good, kInvalidBody},
        {"prefix removed once only", "Bearer Bearer " + good, kInvalidBody},
        {"garbage", "Bearer abc", kInvalidBody},
        {"signed with another key",
         "Bearer " + MakeToken(kHS256, Claims(R"("userID":"u1")"), EVP_sha256(), "other"), kInvalidBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nextRuns_ = 0;
        web::Context ctx = Get(c.header);
        EXPECT_EQ(ctx.ResponseStatus(), 401);
        EXPECT_EQ(ctx.ResponseBody(), c.body);
        EXPECT_EQ(ctx.ResponseContentType(), "application/json");
        EXPECT_EQ(nextRuns_, 0);
    }
}

TEST_F(AuthMiddlewareTest, LogsTheCauseButNeverTheToken) {
    // exp one second in the past makes the token expired while its signature stays good.
    const std::string expired =
        MakeToken(kHS256, Claims(R"("exp":)" + std::to_string(Now() - 1) + R"(,"userID":"u1")"));
    std::string tampered = MakeToken(kHS256, Claims(R"("isAdmin":false,"userID":"u1")"));
    // Replace the claim segment with one granting admin rights, keeping the old signature.
    const auto first = tampered.find('.');
    // first and second are the positions of the two dots; the span between them is the claims
    // segment.
    const auto second = tampered.find('.', first + 1);
    // Only the claims change, so the kept signature no longer matches the payload and verification
    // must fail.
    tampered.replace(first + 1, second - first - 1,
                     jwt::Base64UrlEncode(R"({"isAdmin":true,"userID":"u1"})"));
    struct Case {
        std::string_view name;
        std::string token;
        std::string_view logged;
    };
    const Case cases[] = {
        {"expired", expired, "Error parsing token: token has invalid claims: token is expired"},
        {"tampered payload", tampered,
         "Error parsing token: token signature is invalid: signature is invalid"},
        {"four segments", MakeToken(kHS256, Claims(R"("userID":"u1")")) + ".",
         "Error parsing token: token is malformed: token contains an invalid number of segments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        web::Context ctx = Get("Bearer " + c.token);
        // Capturing starts before Serve, so only this request's log output is collected.
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx.ResponseStatus(), 401);
        EXPECT_EQ(ctx.ResponseBody(), kInvalidBody);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The first segment, the encoded header, stands for the token: finding it, or the word
        // Bearer, in the log would mean the header value was printed.
        EXPECT_EQ(log.find(c.token.substr(0, c.token.find('.'))), std::string::npos) << log;
        EXPECT_EQ(log.find("Bearer"), std::string::npos) << log;
    }
}

TEST_F(AuthMiddlewareTest, ClaimTypes) {
    // One hour ahead, so the future-exp case stays valid for the whole run.
    const std::string farFuture = std::to_string(Now() + 3600);
    struct Case {
        std::string_view name;
        std::string token;
        int status;
        std::string_view body;
    };
    // Only a JSON true sets admin and userID must be a non-empty string; a string exp and alg none
    // are refused as invalid tokens, while a null claim set gets past verification and fails on
    // the missing userID.
    const Case cases[] = {
        {"isAdmin true", MakeToken(kHS256, Claims(R"("isAdmin":true,"userID":"u1")")), 200, "u1|admin"},
        // Fault: a truthy non-boolean must not grant administrator rights.
        {"isAdmin string", MakeToken(kHS256, Claims(R"("isAdmin":"true","userID":"u1")")), 200, "u1|user"},
        {"isAdmin number", MakeToken(kHS256, Claims(R"("isAdmin":1,"userID":"u1")")), 200, "u1|user"},
        {"isAdmin absent", MakeToken(kHS256, Claims(R"("userID":"u1")")), 200, "u1|user"},
        {"no exp is unlimited", MakeToken(kHS256, Claims(R"("userID":"u1")")), 200, "u1|user"},
        {"exp in the future", MakeToken(kHS256, Claims(R"("exp":)" + farFuture + R"(,"userID":"u1")")), 200,
         "u1|user"},
        {"HS512", MakeToken(R"({"alg":"HS512"})", Claims(R"("userID":"u1")"), EVP_sha512()), 200, "u1|user"},
        {"HS384", MakeToken(R"({"alg":"HS384"})", Claims(R"("userID":"u1")"), EVP_sha384()), 200, "u1|user"},
        {"userID empty", MakeToken(kHS256, Claims(R"("userID":"")")), 401, kUnauthorizedBody},
        {"userID number", MakeToken(kHS256, Claims(R"("userID":5)")), 401, kUnauthorizedBody},
        {"userID null", MakeToken(kHS256, Claims(R"("userID":null)")), 401, kUnauthorizedBody},
        {"userID missing", MakeToken(kHS256, Claims(R"("isAdmin":true)")), 401, kUnauthorizedBody},
        {"claim set null", MakeToken(kHS256, "null"), 401, kUnauthorizedBody},
        {"exp as string", MakeToken(kHS256, Claims(R"("exp":"9999999999","userID":"u1")")), 401,
         kInvalidBody},
        {"alg none", Unsigned(R"({"alg":"none"})", Claims(R"("userID":"u1")")), 401, kInvalidBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web::Context ctx = Get("Bearer " + c.token);
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        EXPECT_EQ(ctx.ResponseBody(), c.body);
    }
}

// Fault: the middleware must hand on the next handler's result, not its own success.
TEST_F(AuthMiddlewareTest, ReturnsTheNextHandlersResult) {
    // A second route whose next handler is blocking and fails with status 418.
    app_.Add("GET", "/fails",
             {AuthMiddleware(), web::Blocking([](web::Context&) -> web::Result {
                  return std::unexpected(web::Error{.status = 418, .message = "next failed"});
              })});
    web::RequestData req{
        .method = "GET",
        .target = "/fails",
        .headers = {{"Authorization", "Bearer " + MakeToken(kHS256, Claims(R"("userID":"u1")"))}},
        .body = ""};
    web::Context ctx = app_.Serve(std::move(req));
    // The error's status and message reach the response, which shows the middleware returned the
    // result of ctx.Next().
    EXPECT_EQ(ctx.ResponseStatus(), 418);
    EXPECT_EQ(ctx.ResponseBody(), "next failed");
}

// In a child whose configuration has not been loaded yet: the working directory holds none.
[[noreturn]] void ServeWithoutConfig() {
    // A fresh empty directory, so config::Instance() finds no configuration file.
    fs::current_path(MakeTempDir("auth-mw-noconfig"));
    web::App app;
    app.Add(
        "GET", "/echo",
        {AuthMiddleware(), web::Inline([](web::Context& ctx) { return ctx.Send("reached", "text/plain"); })});
    // The token is never examined, because the configuration fails first.
    web::Context ctx = app.Serve(web::RequestData{
        .method = "GET", .target = "/echo", .headers = {{"Authorization", "Bearer x.y.z"}}, .body = ""});
    const bool ok =
        ctx.ResponseStatus() == 501 && ctx.ResponseBody() == R"({"error":"Can't load credentials"})";
    // The exit code carries the verdict back to EXPECT_EXIT in the parent process.
    std::exit(ok ? 0 : 1);
}

// Death tests run before the others, so no test has loaded the configuration in this process yet.
// Fault: a configuration failure must answer 501 with the bare error object, not 500 or a crash.
TEST(AuthMiddlewareDeathTest, ConfigurationFailureAnswers501) {
    // Passes only if the child exits with 0 and its stderr matches the logged configuration error.
    EXPECT_EXIT(ServeWithoutConfig(), ::testing::ExitedWithCode(0), "Error loading config: ");
}

}  // namespace
}  // namespace middlewares
