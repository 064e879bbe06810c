/*
 * Checks the exact bytes of each envelope, and that each send sets the status, body and content
 * type on a web::Context. Also checks how ParseUser and ParseLogin choose a reader for each
 * Content-Type and Content-Encoding. Request builds a POST context with optional headers, and Gzip
 * makes real gzip bodies with zlib. One test measures peak memory growth while a 4 MiB body of
 * tiny form pairs is read.
 */
#include "pkg/api_response/api_response.hpp"
#include "tests/support/peak_memory.hpp"

#include <zlib.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace api_response {
namespace {

// ---------------------------------------------------------------------------------------------
// Envelopes

TEST(Envelopes, ExactBytes) {
    struct Case {
        std::string_view name;
        std::string got;
        std::string_view want;
    };
    const Case kCases[] = {
        {"success without data", ToJson(SuccessResponse{200, "User deleted successfully", std::nullopt}),
         R"({"status":200,"message":"User deleted successfully"})"},
        {"success with data inserted as it is",
         ToJson(SuccessResponse{201, "Register successful", R"({"a":[1,null]})"}),
         R"({"status":201,"message":"Register successful","data":{"a":[1,null]}})"},
        {"empty data object still written", ToJson(SuccessResponse{200, "ok", "{}"}),
         R"({"status":200,"message":"ok","data":{}})"},
        {"empty message still written", ToJson(SuccessResponse{200, "", std::nullopt}),
         R"({"status":200,"message":""})"},
        {"error with its name",
         ToJson(ErrorResponse{409, "User with this email already exists", "EmailAlreadyInUse"}),
         R"({"status":409,"message":"User with this email already exists","error":"EmailAlreadyInUse"})"},
        // A registration failure whose service error text is empty.
        {"error member left out when empty", ToJson(ErrorResponse{500, "Failed to register user", ""}),
         R"({"status":500,"message":"Failed to register user"})"},
        {"texts escaped", ToJson(ErrorResponse{500, "<b>&\"", "a\nb"}),
         R"({"status":500,"message":"\u003cb\u003e\u0026\"","error":"a\nb"})"},
        {"bare error object", ErrorObjectJson("Cannot parse JSON"), R"({"error":"Cannot parse JSON"})"},
        {"bare error object escaped", ErrorObjectJson("Can't <load>"),
         R"({"error":"Can't \u003cload\u003e"})"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Envelopes, SendSetsStatusBodyAndContentType) {
    struct Case {
        std::string_view name;
        std::function<web::Result(web::Context&)> send;
        int status;
        std::string_view body;
    };
    const Case kCases[] = {
        {"success",
         [](web::Context& ctx) {
             return Send(ctx, SuccessResponse{201, "Register successful", "{}"});
         },
         201, R"({"status":201,"message":"Register successful","data":{}})"},
        {"error",
         [](web::Context& ctx) {
             return Send(ctx, ErrorResponse{404, "User not found", "StatusNotFound"});
         },
         404, R"({"status":404,"message":"User not found","error":"StatusNotFound"})"},
        {"bare error object",
         [](web::Context& ctx) { return SendErrorObject(ctx, 400, "Cannot parse JSON"); }, 400,
         R"({"error":"Cannot parse JSON"})"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case gets a context built from empty request data, so the status, body and content
        // type can only come from the send.
        web::Context ctx(web::RequestData{});
        ASSERT_TRUE(c.send(ctx).has_value());
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        EXPECT_EQ(ctx.ResponseBody(), c.body);
        EXPECT_EQ(ctx.ResponseContentType(), "application/json");
    }
}

// ---------------------------------------------------------------------------------------------
// Body parser

std::string Gzip(std::string_view text) {
    z_stream zs{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer around the stream, which
    // is the format Content-Encoding gzip names.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case output size for a single finishing call, and the 32 bytes
    // are extra headroom.
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // With room for all the output, one Z_FINISH must end the stream; the buffer is then cut to
    // the bytes actually written.
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

web::Context Request(std::optional<std::string> contentType, std::string body,
                     std::optional<std::string> encoding = std::nullopt) {
    // The method and target are fixed; only the headers and the body vary between cases.
    web::RequestData data{
        .method = "POST", .target = "/user/register", .headers = {}, .body = std::move(body)};
    if (contentType) {
        data.headers.emplace_back("Content-Type", *contentType);
    }
    if (encoding) {
        data.headers.emplace_back("Content-Encoding", *encoding);
    }
    return web::Context(std::move(data));
}

constexpr std::string_view kJson = R"({"username":"bob","email":"b@x.io"})";
constexpr std::string_view kXml = "<User><Username>bob</Username><Email>b@x.io</Email></User>";
constexpr std::string_view kForm = "username=bob&email=b%40x.io";

TEST(ParseUser, ChoosesTheReaderByContentType) {
    const std::string multipart =
        "--AbC\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nbob\r\n"
        "--AbC\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\nb@x.io\r\n--AbC--\r\n";
    struct Case {
        std::string_view name;
        std::optional<std::string> contentType;
        std::string body;
        std::optional<std::string> encoding;
        bool readable;
    };
    // Content-Type is matched without regard to case, with parameters dropped and vendor +json and
    // +xml types accepted. The encoding name is taken only in lower case, and a text/plain, empty
    // or missing Content-Type is unreadable.
    const Case kCases[] = {
        {"json", "application/json", std::string(kJson), std::nullopt, true},
        {"json with charset", "application/json; charset=utf-8", std::string(kJson), std::nullopt, true},
        {"json in capitals", "APPLICATION/JSON", std::string(kJson), std::nullopt, true},
        {"text/json", "text/json", std::string(kJson), std::nullopt, true},
        {"vendor json", "application/vnd.api+json", std::string(kJson), std::nullopt, true},
        {"xml", "application/xml", std::string(kXml), std::nullopt, true},
        {"text/xml", "text/xml", std::string(kXml), std::nullopt, true},
        {"vendor xml with charset", "application/soap+xml; charset=utf-8", std::string(kXml), std::nullopt,
         true},
        {"url-encoded", "application/x-www-form-urlencoded", std::string(kForm), std::nullopt, true},
        // The boundary comes from the raw header, letter case intact.
        {"multipart", "multipart/form-data; boundary=AbC", multipart, std::nullopt, true},
        {"gzip json", "application/json", Gzip(kJson), "gzip", true},
        {"gzip xml", "text/xml", Gzip(kXml), "gzip", true},
        // Fault caught: applying Content-Encoding to form bodies, which are read as received.
        {"form body not decompressed", "application/x-www-form-urlencoded", std::string(kForm), "gzip", true},
        {"multipart body not decompressed", "multipart/form-data; boundary=AbC", multipart, "br", true},
        {"json body in the wrong reader", "application/xml", std::string(kJson), std::nullopt, false},
        {"gzip named in capitals is not undone", "application/json", Gzip(kJson), "GZIP", false},
        {"corrupt gzip", "application/json", Gzip(kJson).substr(0, 20), "gzip", false},
        {"text/plain", "text/plain", std::string(kJson), std::nullopt, false},
        {"empty content type", "", std::string(kJson), std::nullopt, false},
        {"no content type", std::nullopt, std::string(kJson), std::nullopt, false},
    };
    models::User want;
    want.Username = "bob";
    want.Email = "b@x.io";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        web::Context ctx = Request(c.contentType, c.body, c.encoding);
        auto got = ParseUser(ctx);
        // The error text is printed only on failure, to explain an unexpected refusal.
        ASSERT_EQ(got.has_value(), c.readable) << (got ? "" : got.error().message);
        if (c.readable) {
            EXPECT_EQ(*got, want);
        }
    }
}

// Fault caught: collecting every pair of a URL-encoded body before reading it, so that 4 MiB of
// "a&a&..." (two million pairs) cost some 130 MiB per request.
TEST(ParseUser, ManyTinyFormPairsCostNoMemoryPerPair) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak says nothing here";
#endif
    // The limit is 8 MiB of growth for a 4 MiB body; holding two million decoded pairs would go
    // far beyond it.
    constexpr std::size_t kBodyBytes = 4 * 1024 * 1024;
    // Three pair shapes: empty keys, a real field repeated, and a long dotted key, each one
    // filling the body.
    for (std::string_view unit : {"a&", "username=b&", "delivery_addresses.0.Ward=w&"}) {
        SCOPED_TRACE(unit);
        std::string body;
        body.reserve(kBodyBytes);
        // The loop stops before a unit would pass 4 MiB. The e-mail pair is appended last, so the
        // reader must go through every pair before it.
        while (body.size() + unit.size() <= kBodyBytes) {
            body += unit;
        }
        body += "email=b%40x.io";
        web::Context ctx = Request("application/x-www-form-urlencoded", std::move(body));

        // Measuring starts after the body is built, so only ParseUser's own allocations count; a
        // failed Start skips the test.
        test_support::PeakMemory peak;
        if (!peak.Start()) {
            GTEST_SKIP() << "/proc/self/clear_refs is not writable";
        }
        auto got = ParseUser(ctx);
        long growthKb = peak.GrowthKb();

        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(got->Email, "b@x.io");
        EXPECT_LT(growthKb, 8 * 1024) << "VmHWM growth";
    }
}

TEST(ParseLogin, ReadsEveryBodyForm) {
    struct Case {
        std::string_view name;
        std::string contentType;
        std::string body;
    };
    // Field names match without regard to case, as EMAIL in the URL-encoded body shows, and the
    // multipart boundary may be quoted.
    const Case kCases[] = {
        {"json", "application/json", R"({"email":"a@b.c","password":"pw"})"},
        {"url-encoded", "application/x-www-form-urlencoded", "EMAIL=a%40b.c&password=pw"},
        {"multipart", "multipart/form-data; boundary=\"b\"",
         "--b\r\nContent-Disposition: form-data; name=email\r\n\r\na@b.c\r\n"
         "--b\r\nContent-Disposition: form-data; name=password\r\n\r\npw\r\n--b--"},
        {"xml", "text/xml", "<LoginRequest><Email>a@b.c</Email><Password>pw</Password></LoginRequest>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        web::Context ctx = Request(c.contentType, c.body);
        auto got = ParseLogin(ctx);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, (models::LoginRequest{.Email = "a@b.c", .Password = "pw"}));
    }
    // A Content-Type that no reader accepts gives exactly the unsupported-content-type text.
    web::Context unsupported = Request("text/plain", "email=a");
    auto got = ParseLogin(unsupported);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, errors::kUnsupportedContentType);
}

}  // namespace
}  // namespace api_response
