/*
 * Checks that jwt::Sign produces exactly the bytes of an independent computation built from
 * OpenSSL's base64 encoder and HMAC. It checks that Base64UrlDecode is strict and that Verify
 * accepts HMAC tokens and refuses each faulty token with the text of its first failing check.
 * Hand-made tokens come from MakeToken, so any header and claim JSON can be signed. GenerateToken
 * cases run in child processes, each with its own working directory and configuration file.
 */
#include "pkg/jwt/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// base64url through OpenSSL's standard encoder, so the test does not lean on the code under test.
std::string RefBase64Url(std::string_view bytes) {
    // EVP_EncodeBlock writes padded output of 4·ceil(n/3) characters followed by a NUL, hence the
    // extra byte.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The return value is the length without the NUL, which is dropped here.
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    // Maps the standard alphabet's '+' and '/' to base64url's '-' and '_'. The other 62 characters
    // are the same in both alphabets.
    for (char& c : out) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

std::string RefHmac(const EVP_MD* md, std::string_view key, std::string_view input) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A non-null pointer for an empty key, as in the code under test, so an empty key gives a real
    // HMAC.
    static const unsigned char kZero = 0;
    HMAC(md, key.empty() ? &kZero : reinterpret_cast<const unsigned char*>(key.data()),
         static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()), input.size(),
         mac, &len);
    return std::string(reinterpret_cast<const char*>(mac), len);
}

// A token made by hand from JSON texts, signed under `key` with `md` (or given a raw signature segment).
std::string MakeToken(std::string_view header, std::string_view claims, std::string_view key,
                      const EVP_MD* md = EVP_sha256()) {
    // The signing input is the two encoded segments joined by one dot, and the signature is the
    // encoded HMAC of that text.
    std::string input = RefBase64Url(header) + "." + RefBase64Url(claims);
    return input + "." + RefBase64Url(RefHmac(md, key, input));
}

models::User SampleUser() {
    models::User u;
    // Fixed ID bytes make the userID claim a fixed 24-digit hex string, which the exact claim
    // texts below rely on.
    u.ID.bytes = {0x65, 0x4f, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81, 0x92, 0xa3};
    u.Username = "Ann";
    u.Email = "ann@example.com";
    // Password, phone and addresses are set, so the exact claim bytes in the Sign tests also show
    // these fields are left out of the token.
    u.Password = "$2a$10$never-in-a-token";
    u.PhoneNumber = "0123";
    u.IsAdmin = true;
    u.DeliveryAddresses = std::vector<models::DeliveryAddress>(1);
    u.DeliveryAddresses->front().RecipientName = "Ann";
    return u;
}

constexpr std::string_view kKey = "test-secret";
constexpr std::int64_t kNow = 1'700'000'000;

TEST(Sign, TokenBytesMatchAnIndependentComputation) {
    struct Case {
        std::string_view name;
        std::string username;
        std::string email;
        bool isAdmin;
        std::string_view key;
        std::string_view claims;  // the exact claim-set bytes
    };
    // exp in every case is kNow + 604800 = 1700604800, and the members follow the fixed order
    // email, exp, isAdmin, userID, username.
    const Case kCases[] = {
        {"admin", "Ann", "ann@example.com", true, kKey,
         R"({"email":"ann@example.com","exp":1700604800,"isAdmin":true,"userID":"654f1a2b3c4d5e6f708192a3","username":"Ann"})"},
        // The flag must always be present, also when false.
        {"not admin", "Ann", "ann@example.com", false, kKey,
         R"({"email":"ann@example.com","exp":1700604800,"isAdmin":false,"userID":"654f1a2b3c4d5e6f708192a3","username":"Ann"})"},
        // Texts follow the system's JSON escaping: < > & as \u escapes, quotes and controls escaped.
        {"escaped texts", "<b>&\"\n", "x\\y", false, kKey,
         R"({"email":"x\\y","exp":1700604800,"isAdmin":false,"userID":"654f1a2b3c4d5e6f708192a3","username":"\u003cb\u003e\u0026\"\n"})"},
        {"empty key and texts", "", "", false, "",
         R"({"email":"","exp":1700604800,"isAdmin":false,"userID":"654f1a2b3c4d5e6f708192a3","username":""})"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        models::User u = SampleUser();
        u.Username = c.username;
        u.Email = c.email;
        u.IsAdmin = c.isAdmin;
        std::string token = jwt::Sign(u, c.key, kNow);

        // The header segment is a literal, not jwt::Base64UrlEncode output, so a wrong encoder
        // cannot agree with itself.
        std::string input = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9." + RefBase64Url(c.claims);
        std::string expected = input + "." + RefBase64Url(RefHmac(EVP_sha256(), c.key, input));
        EXPECT_EQ(token, expected);
        // HMAC-SHA256 gives 32 bytes, which encode to 43 unpadded characters.
        EXPECT_EQ(token.substr(token.rfind('.') + 1).size(), 43u);
    }
}

TEST(Sign, HeaderSegmentDecodesToTheFixedHeader) {
    std::string token = jwt::Sign(SampleUser(), kKey, kNow);
    auto header = jwt::Base64UrlDecode(token.substr(0, token.find('.')));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(*header, R"({"alg":"HS256","typ":"JWT"})");
}

TEST(Sign, SignatureDependsOnTheKey) {
    std::string a = jwt::Sign(SampleUser(), "key-a", kNow);
    std::string b = jwt::Sign(SampleUser(), "key-b", kNow);
    // Header and claims are identical, so only the signature segment depends on the key.
    EXPECT_EQ(a.substr(0, a.rfind('.')), b.substr(0, b.rfind('.')));
    EXPECT_NE(a, b);
    EXPECT_FALSE(jwt::Verify(a, "key-b", kNow).has_value());
}

TEST(Base64Url, MatchesTheStandardEncoderAndRoundTrips) {
    std::string bytes;
    // Lengths 0 to 69 cover all three remainders mod 3 many times over.
    for (int i = 0; i < 70; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(jwt::Base64UrlEncode(bytes), RefBase64Url(bytes));
        auto back = jwt::Base64UrlDecode(RefBase64Url(bytes));
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, bytes);
        // Each new byte steps down by 7 from 0xFB, so the encoded output includes the characters
        // that differ from the standard alphabet.
        bytes.push_back(static_cast<char>(0xFB - 7 * i));  // hits '-' and '_' in the output
    }
}

TEST(Base64Url, DecodingIsStrictAboutAlphabetAndPadding) {
    struct Case {
        std::string_view name;
        std::string_view text;
        bool ok;
    };
    const Case kCases[] = {
        {"empty", "", true},
        {"padding refused", "QQ==", false},
        {"standard alphabet '+' refused", "a+b", false},
        {"standard alphabet '/' refused", "a/b", false},
        {"white space refused", "QUJD RA", false},
        {"one dangling character", "QUJDR", false},
        // Spare low bits of the last character are ignored: "QR" and "QQ" both decode to "A".
        {"non-canonical final character", "QR", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jwt::Base64UrlDecode(c.text).has_value(), c.ok);
    }
    // "QR" decodes as 16 then 17: (1041 >> 4) & 0xFF is 65, and the low bit of 'R' is dropped.
    EXPECT_EQ(jwt::Base64UrlDecode("QR").value(), "A");
}

TEST(Verify, AcceptsIssuedTokensAndReturnsTheClaims) {
    models::User u = SampleUser();
    // exp is kNow + 604800 and is refused once now >= exp, so kNow + 604799 is the last accepted
    // second.
    auto claims = jwt::Verify(jwt::Sign(u, kKey, kNow), kKey, kNow + jwt::kLifetimeSeconds - 1);
    ASSERT_TRUE(claims.has_value()) << claims.error().message;
    // The parsed object keeps members in the order they were read, so serializing it shows the
    // claims in signing order.
    EXPECT_EQ(
        boost::json::serialize(*claims),
        R"({"email":"ann@example.com","exp":1700604800,"isAdmin":true,"userID":"654f1a2b3c4d5e6f708192a3","username":"Ann"})");
}

TEST(Verify, AcceptsEveryHmacAlgorithmAndTokensWithoutTimeLimits) {
    struct Case {
        std::string_view name;
        std::string_view header;
        std::string_view claims;
        const EVP_MD* md;
    };
    const Case kCases[] = {
        {"HS256", R"({"alg":"HS256"})", R"({"userID":"u"})", EVP_sha256()},
        {"HS384", R"({"alg":"HS384","typ":"JWT"})", R"({"userID":"u"})", EVP_sha384()},
        {"HS512", R"({"typ":"whatever","alg":"HS512"})", R"({"userID":"u"})", EVP_sha512()},
        {"null claim set", R"({"alg":"HS256"})", "null", EVP_sha256()},
        {"exp zero counts as absent", R"({"alg":"HS256"})", R"({"exp":0,"nbf":0})", EVP_sha256()},
        {"exp one second ahead", R"({"alg":"HS256"})", R"({"exp":1700000001})", EVP_sha256()},
        {"nbf now", R"({"alg":"HS256"})", R"({"nbf":1700000000})", EVP_sha256()},
        {"nbf as a fraction just below now", R"({"alg":"HS256"})", R"({"nbf":1700000000.9})", EVP_sha256()},
        {"other claims are not examined", R"({"alg":"HS256"})", R"({"iat":"x","aud":5,"iss":null})",
         EVP_sha256()},
        {"white space around JSON", " {\"alg\" : \"HS256\"}\n", " { } ", EVP_sha256()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = jwt::Verify(MakeToken(c.header, c.claims, kKey, c.md), kKey, kNow);
        EXPECT_TRUE(result.has_value()) << result.error().message;
    }
}

TEST(Verify, RefusesWithTheFirstFailingCheckText) {
    // A valid token split into its three segments, so each case can replace one segment while
    // keeping the others.
    const std::string good = MakeToken(R"({"alg":"HS256"})", R"({"userID":"u"})", kKey);
    const std::string goodHeader = good.substr(0, good.find('.'));
    const std::string goodClaims = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
    const std::string goodSig = good.substr(good.rfind('.') + 1);
    auto seg = [](std::string_view json) { return RefBase64Url(json); };
    auto signedWith = [](std::string_view header, std::string_view claims) {
        return MakeToken(header, claims, kKey);
    };

    struct Case {
        std::string_view name;
        std::string token;
        std::string error;
    };
    // Cases follow Verify's order of checks, and each expected text is built the way Failure joins
    // kind, detail and cause.
    const Case kCases[] = {
        {"empty token", "", "token is malformed: token contains an invalid number of segments"},
        {"two segments", goodHeader + "." + goodClaims,
         "token is malformed: token contains an invalid number of segments"},
        {"four segments (trailing dot)", good + ".",
         "token is malformed: token contains an invalid number of segments"},
        {"padding in the header", goodHeader + "=." + goodClaims + "." + goodSig,
         "token is malformed: could not base64 decode header: " + std::string(jwt::errors::kBase64Padding)},
        {"header not JSON", seg("{alg") + "." + goodClaims + "." + goodSig,
         "token is malformed: could not JSON decode header: "},
        {"header an array", seg("[1]") + "." + goodClaims + "." + goodSig,
         "token is malformed: could not JSON decode header: " + std::string(jwt::errors::kNotAnObject)},
        {"bad character in the claims", goodHeader + ".ab*c." + goodSig,
         "token is malformed: could not base64 decode claim: " + std::string(jwt::errors::kBase64Alphabet) +
             " 2"},
        {"claims a string", goodHeader + "." + seg("\"x\"") + "." + goodSig,
         "token is malformed: could not JSON decode claim: " + std::string(jwt::errors::kNotAnObject)},
        {"claims with trailing data", goodHeader + "." + seg("{} {}") + "." + goodSig,
         "token is malformed: could not JSON decode claim: "},
        // Fault: a number beyond the double range read as infinity made "exp" never pass.
        {"number beyond the double range in the claims", signedWith(R"({"alg":"HS256"})", R"({"exp":1e400})"),
         "token is malformed: could not JSON decode claim: "},
        {"number beyond the double range in the header",
         signedWith(R"({"alg":"HS256","x":[-1e400]})", R"({"userID":"u"})"),
         "token is malformed: could not JSON decode header: "},
        // JSON errors are checked before "alg", so a broken claim set wins over a missing alg.
        {"both broken", seg("{}") + "." + seg("nope") + "." + goodSig,
         "token is malformed: could not JSON decode claim: "},
        {"alg missing", seg("{\"typ\":\"JWT\"}") + "." + goodClaims + "." + goodSig,
         "token is unverifiable: signing method (alg) is unspecified"},
        {"header null", seg("null") + "." + goodClaims + "." + goodSig,
         "token is unverifiable: signing method (alg) is unspecified"},
        {"alg not a string", seg("{\"alg\":256}") + "." + goodClaims + "." + goodSig,
         "token is unverifiable: signing method (alg) is unspecified"},
        {"alg unknown", seg("{\"alg\":\"HS1024\"}") + "." + goodClaims + "." + goodSig,
         "token is unverifiable: signing method (alg) is unavailable"},
        {"alg compared case-sensitively", seg("{\"alg\":\"hs256\"}") + "." + goodClaims + "." + goodSig,
         "token is unverifiable: signing method (alg) is unavailable"},
        {"bad signature encoding", goodHeader + "." + goodClaims + "." + goodSig + "=",
         "token is malformed: could not base64 decode signature: " +
             std::string(jwt::errors::kBase64Padding)},
        {"alg none with an empty signature", seg("{\"alg\":\"none\"}") + "." + goodClaims + ".",
         "token signature is invalid: token is unverifiable: 'none' signature type is not allowed"},
        {"RS256", seg("{\"alg\":\"RS256\"}") + "." + goodClaims + "." + goodSig,
         "token signature is invalid: key is of invalid type: " + std::string(jwt::errors::kRSAKeyExpected)},
        {"ES384", seg("{\"alg\":\"ES384\"}") + "." + goodClaims + "." + goodSig,
         "token signature is invalid: key is of invalid type: " +
             std::string(jwt::errors::kECDSAKeyExpected)},
        {"EdDSA", seg("{\"alg\":\"EdDSA\"}") + "." + goodClaims + "." + goodSig,
         "token signature is invalid: key is of invalid type: " +
             std::string(jwt::errors::kEd25519KeyExpected)},
        {"claims changed after signing", goodHeader + "." + seg(R"({"userID":"v"})") + "." + goodSig,
         "token signature is invalid: signature is invalid"},
        {"signature truncated", goodHeader + "." + goodClaims + "." + goodSig.substr(0, 40),
         "token signature is invalid: signature is invalid"},
        {"empty signature", goodHeader + "." + goodClaims + ".",
         "token signature is invalid: signature is invalid"},
        {"HS512 header over an HS256 signature", MakeToken(R"({"alg":"HS512"})", "{}", kKey, EVP_sha256()),
         "token signature is invalid: signature is invalid"},
        {"expired exactly now", signedWith(R"({"alg":"HS256"})", R"({"exp":1700000000})"),
         "token has invalid claims: token is expired"},
        // Fractions are cut, not rounded: now + 0.9 cuts to now, which is already expired.
        {"expiry cut to whole seconds", signedWith(R"({"alg":"HS256"})", R"({"exp":1700000000.9})"),
         "token has invalid claims: token is expired"},
        {"nbf in the future", signedWith(R"({"alg":"HS256"})", R"({"nbf":1700000001})"),
         "token has invalid claims: token is not valid yet"},
        {"exp as a string", signedWith(R"({"alg":"HS256"})", R"({"exp":"9999999999"})"),
         "token has invalid claims: invalid type for claim: exp is invalid"},
        {"nbf null", signedWith(R"({"alg":"HS256"})", R"({"nbf":null})"),
         "token has invalid claims: invalid type for claim: nbf is invalid"},
        {"exp and nbf both fail, exp first",
         signedWith(R"({"alg":"HS256"})", R"({"nbf":1800000000,"exp":1})"),
         "token has invalid claims: token is expired, token is not valid yet"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = jwt::Verify(c.token, kKey, kNow);
        ASSERT_FALSE(result.has_value());
        if (c.error.ends_with(": ")) {
            // The JSON parser's own message follows; only its presence is ours to check.
            EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
            EXPECT_GT(result.error().message.size(), c.error.size());
        } else {
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

// GenerateToken reads the key through config::Instance(), which loads once per process from the
// working directory; each case therefore runs in a fresh child process.
class GenerateTokenTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // The thread-safe style re-runs the test binary for each EXPECT_EXIT child, so every child
        // loads the configuration fresh from the working directory it sets.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The process ID and test name keep each test's directory apart, and config.yaml goes
        // under internal/configs/dev inside it.
        dir_ = std::filesystem::temp_directory_path() /
               ("jwt-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "internal/configs/dev");
    }
    // Removes the directory along with any configuration file written into it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(GenerateTokenTest, SignsWithTheConfiguredKeyAtTheCurrentSecond) {
    // Writes the configuration the child reads, with "configured key" as the secret key.
    std::ofstream(dir_ / "internal/configs/dev/config.yaml")
        << "mongo:\n  uri: mongodb://127.0.0.1:1/\n  database: d\nsecretkey: \"configured key\"\n";
    // The working directory is changed only inside the child, so the parent process and other
    // tests keep theirs.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir_);
            auto before = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
            auto token = jwt::GenerateToken(SampleUser());
            auto after = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
            if (!token) {
                // The configuration error is printed so that a failed match shows why.
                std::cerr << "error: " << token.error().message;
                std::exit(1);
            }
            for (auto t = before; t <= after; ++t) {
                if (*token == jwt::Sign(SampleUser(), "configured key", t)) {
                    std::cerr << "matched";
                    std::exit(0);
                }
            }
            std::cerr << "no issue second in [before, after] reproduces " << *token;
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "matched");
}

TEST_F(GenerateTokenTest, ConfigurationErrorGivesNoToken) {
    // No config.yaml in the working directory.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir_);
            auto token = jwt::GenerateToken(SampleUser());
            std::cerr << (token.has_value() ? "token" : "failed") << std::flush;
            std::exit(token.has_value() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "failed");
}

}  // namespace
