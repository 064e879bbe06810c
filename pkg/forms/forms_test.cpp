/*
 * Tests the forms package: content-type normalization and reader choice, Content-Encoding decoding
 * with its output cap, URL-encoded parsing and multipart parsing. The helpers at the top build
 * gzip, zlib, raw deflate and brotli bodies from a Feed that yields input piece by piece. This
 * lets a body of tens of MiB of zeros be compressed without ever holding it whole. Most tests walk
 * a table of cases, and SCOPED_TRACE labels each failure with its case name. The bomb test also
 * wraps Decompress in PeakMemory to bound how much memory decoding may grow by.
 */
#include "pkg/forms/forms.hpp"
#include "tests/support/peak_memory.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace forms {
namespace {

// ---------------------------------------------------------------------------------------------
// Encoders for test bodies. `feed` hands the input over in pieces, so a bomb of many megabytes
// is made from one small buffer and never sits in memory whole.

using Feed = std::function<std::string_view()>;  // next piece, or empty when done

// Compresses everything `feed` yields, at level 9 and memLevel 9. In zlib, `windowBits` picks the
// wrapper: MAX_WBITS gives a zlib stream, 16 + MAX_WBITS gives gzip, and a negative value gives
// raw deflate. An init failure is only recorded with EXPECT, so the loop still runs on an unset
// stream.
std::string DeflateWith(int windowBits, const Feed& feed) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        std::string_view piece = feed();
        // An empty piece marks the end, so Z_FINISH is issued with no input and flushes whatever
        // deflate still holds.
        int flush = piece.empty() ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        zs.avail_in = static_cast<uInt>(piece.size());
        int ret = Z_OK;
        // Deflate is called again whenever it filled the 64 KiB buffer, because more output may be
        // pending. When finishing, it also loops until Z_STREAM_END, so the trailer is never cut
        // off.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            ret = deflate(&zs, flush);
            // Only the bytes actually written are appended. For example, if avail_out is left at
            // 1000, then 65536 - 1000 = 64536 bytes are kept.
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
        if (flush == Z_FINISH) {
            break;
        }
    }
    // Frees zlib's internal state. The returned string is independent of it.
    deflateEnd(&zs);
    return out;
}

// The brotli counterpart of DeflateWith, at quality 5 with the default allocator. An empty piece
// switches the operation from PROCESS to FINISH in the same way.
std::string BrotliWith(const Feed& feed) {
    BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, 5);
    std::string out;
    for (;;) {
        std::string_view piece = feed();
        auto op = piece.empty() ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        std::size_t availIn = piece.size();
        const auto* nextIn = reinterpret_cast<const std::uint8_t*>(piece.data());
        // The loop continues while input is left, while the encoder holds unflushed output, or
        // while a FINISH has not completed. Stopping earlier would drop the end of the stream.
        do {
            std::uint8_t buf[64 * 1024];
            std::size_t availOut = sizeof buf;
            std::uint8_t* nextOut = buf;
            // The call advances nextIn/availIn past the consumed input and nextOut/availOut past
            // the written output. This is why `sizeof buf - availOut` is the number of bytes
            // produced.
            EXPECT_TRUE(BrotliEncoderCompressStream(s, op, &availIn, &nextIn, &availOut, &nextOut, nullptr));
            out.append(reinterpret_cast<char*>(buf), sizeof buf - availOut);
        } while (availIn > 0 || BrotliEncoderHasMoreOutput(s) ||
                 (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(s)));
        if (op == BROTLI_OPERATION_FINISH) {
            break;
        }
    }
    // Releases the encoder on the normal path. `out` already holds every byte produced.
    BrotliEncoderDestroyInstance(s);
    return out;
}

// Yields `text` once, then empty views forever. Only the view is captured, so the caller's bytes
// must outlive the Feed.
Feed Once(std::string_view text) {
    return [text, done = false]() mutable {
        if (done) {
            return std::string_view{};
        }
        done = true;
        return text;
    };
}

// `total` zero bytes, in pieces of at most 1 MiB.
Feed Zeros(std::size_t total) {
    // One shared MiB of zeros. Every piece is a prefix of it, so no feed allocates its own buffer.
    static const std::string kMiB(1024 * 1024, '\0');
    // `left` counts down to zero. For total = 2.5 MiB the pieces are 1 MiB, 1 MiB and 0.5 MiB,
    // then an empty view, which the encoders read as the end.
    return [left = total]() mutable {
        std::size_t n = std::min(left, kMiB.size());
        left -= n;
        return std::string_view(kMiB).substr(0, n);
    };
}

// The four wire formats the tests can produce. The reader under test is expected to accept all but
// kRawDeflate.
enum class Coding { kGzip, kDeflate, kRawDeflate, kBrotli };

// Maps each coding to its encoder. The three zlib formats differ only in the windowBits argument.
std::string Encode(Coding c, const Feed& feed) {
    switch (c) {
        case Coding::kGzip:
            return DeflateWith(16 + MAX_WBITS, feed);
        case Coding::kDeflate:
            return DeflateWith(MAX_WBITS, feed);
        case Coding::kRawDeflate:
            return DeflateWith(-MAX_WBITS, feed);
        case Coding::kBrotli:
            return BrotliWith(feed);
    }
    // Reached only with a value outside the enum. It returns an empty body.
    return {};
}

// Shorthand for a body small enough to hand over in one piece.
std::string Encode(Coding c, std::string_view text) { return Encode(c, Once(text)); }

// ---------------------------------------------------------------------------------------------
// Content type

TEST(ContentType, NormalizesAndChoosesReader) {
    // One header with the string NormalizeContentType must return and the reader ChooseReader must
    // pick from that string.
    struct Case {
        std::string_view name;
        std::string_view header;
        std::string_view normalized;
        Reader reader;
    };
    // The cases pin down several rules. Parameters after ';' are dropped and case is lowered, but
    // white space is not trimmed. A "+suffix" replaces the subtype only when there is a '/', and
    // json is matched before xml.
    const Case kCases[] = {
        {"plain json", "application/json", "application/json", Reader::kJson},
        {"charset dropped", "application/json; charset=utf-8", "application/json", Reader::kJson},
        {"capitals", "APPLICATION/JSON", "application/json", Reader::kJson},
        {"text/json", "text/json", "text/json", Reader::kJson},
        {"vendor json", "application/vnd.api+json", "application/json", Reader::kJson},
        {"vendor xml with charset", "application/soap+xml; charset=utf-8", "application/xml", Reader::kXml},
        {"suffix replaces the whole subtype", "text/plain+json", "text/json", Reader::kJson},
        {"suffix without slash stays", "foo+json", "foo+json", Reader::kJson},
        // Fault caught: a "+" inside a parameter must not rewrite the type.
        {"plus only in a parameter", "multipart/form-data; boundary=a+b", "multipart/form-data",
         Reader::kMultipart},
        {"suffix taken whole up to the parameters", "application/vnd.x+json+xml;q=1", "application/json+xml",
         Reader::kUnsupported},
        {"url-encoded", "application/x-www-form-urlencoded; charset=UTF-8",
         "application/x-www-form-urlencoded", Reader::kUrlEncoded},
        {"url-encoded by prefix", "application/x-www-form-urlencodedfoo",
         "application/x-www-form-urlencodedfoo", Reader::kUrlEncoded},
        {"multipart", "Multipart/Form-Data; boundary=xyz", "multipart/form-data", Reader::kMultipart},
        {"text/xml", "text/xml", "text/xml", Reader::kXml},
        {"application/xml", "application/xml", "application/xml", Reader::kXml},
        {"xml by prefix", "text/xmlish", "text/xmlish", Reader::kXml},
        // Unicode lower case maps U+0130 to "i" and U+212A to "k".
        {"dotted capital I",
         "APPL\xC4\xB0"
         "CATION/XML",
         "application/xml", Reader::kXml},
        {"plain text", "text/plain", "text/plain", Reader::kUnsupported},
        {"empty", "", "", Reader::kUnsupported},
        {"white space is not trimmed", "application/json ; charset=utf-8", "application/json ",
         Reader::kUnsupported},
        {"json is checked before xml", "application/xml+json", "application/json", Reader::kJson},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The reader is chosen from the normalized string, not the raw header. For example,
        // "application/vnd.api+json" first becomes "application/json" and then maps to kJson.
        std::string normalized = NormalizeContentType(c.header);
        EXPECT_EQ(normalized, c.normalized);
        EXPECT_EQ(ChooseReader(normalized), c.reader);
    }
}

// ---------------------------------------------------------------------------------------------
// Content-Encoding

TEST(Decompress, FollowsTheEncodingList) {
    // A short JSON body, kept small so each encoded form is cheap to build.
    const std::string payload = R"({"email":"a@b.c"})";
    const std::string gz = Encode(Coding::kGzip, payload);
    const std::string br = Encode(Coding::kBrotli, payload);
    struct Case {
        std::string_view name;
        std::string body;
        std::string_view encoding;
        std::string want;
    };
    // Without a header the body passes through unchanged. A lone unknown item, matched
    // case-sensitively and untrimmed at the end, also leaves the body as received. An unknown item
    // after known ones stops with what was decoded so far, and an unknown first item of several
    // yields an empty body.
    const Case kCases[] = {
        {"no header", payload, "", payload},
        {"gzip", gz, "gzip", payload},
        {"deflate (zlib-wrapped)", Encode(Coding::kDeflate, payload), "deflate", payload},
        {"br", br, "br", payload},
        {"brotli", br, "brotli", payload},
        {"leading spaces trimmed", gz, "   gzip", payload},
        // Codings are undone in the order listed, first item first.
        {"two items in listed order", Encode(Coding::kGzip, br), "gzip, br", payload},
        {"two items without space", Encode(Coding::kGzip, br), "gzip,br", payload},
        {"gzip twice", Encode(Coding::kGzip, gz), "gzip, gzip", payload},
        // Stop rules.
        {"lone unknown item: body as received", gz, "GZIP", gz},
        {"trailing space makes the item unknown", gz, "gzip ", gz},
        {"lone identity", payload, "identity", payload},
        {"unknown after a known item: decoded so far", gz, "gzip, identity", payload},
        {"empty item after a known item", gz, "gzip,", payload},
        {"unknown first of several: nothing", payload, "identity, gzip", ""},
        {"concatenated gzip members", gz + Encode(Coding::kGzip, std::string_view("tail")), "gzip",
         payload + "tail"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = Decompress(c.body, c.encoding);
        // ASSERT rather than EXPECT, so *got is never read from an error result, and the error's
        // message is printed.
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.want);
    }
}

// Every body here must make Decompress return an error rather than partial or garbled output.
TEST(Decompress, RefusesDamagedStreams) {
    // 10000 bytes give each stream a real compressed block, so cutting or flipping bytes hits
    // data, not just headers.
    const std::string payload(10000, 'x');
    const std::string gz = Encode(Coding::kGzip, payload);
    const std::string zl = Encode(Coding::kDeflate, payload);
    const std::string br = Encode(Coding::kBrotli, payload);
    // XOR with 0x55 always changes the byte. In gzip the trailer is CRC-32 then the 4-byte length,
    // so size - 6 lands inside the CRC. In zlib the last 4 bytes are the Adler-32, so size - 1
    // lands in it.
    auto flipped = [](std::string s, std::size_t at) {
        s[at] = static_cast<char>(s[at] ^ 0x55);
        return s;
    };
    struct Case {
        std::string_view name;
        std::string body;
        std::string_view encoding;
    };
    const Case kCases[] = {
        {"gzip truncated", gz.substr(0, gz.size() - 4), "gzip"},
        {"gzip cut in the header", gz.substr(0, 5), "gzip"},
        {"gzip checksum damaged", flipped(gz, gz.size() - 6), "gzip"},
        {"gzip trailing garbage", gz + "garbage", "gzip"},
        {"gzip of an empty body", "", "gzip"},
        {"not gzip at all", payload, "gzip"},
        {"deflate truncated", zl.substr(0, zl.size() / 2), "deflate"},
        {"deflate checksum damaged", flipped(zl, zl.size() - 1), "deflate"},
        {"deflate trailing bytes", zl + "x", "deflate"},
        // HTTP's deflate is the zlib format; a bare deflate stream has no zlib header.
        {"raw deflate refused", Encode(Coding::kRawDeflate, payload), "deflate"},
        {"brotli truncated", br.substr(0, br.size() - 2), "br"},
        {"brotli garbage", "\xff\xff\xff\xff garbage", "br"},
        {"brotli trailing bytes", br + "x", "br"},
        {"brotli of an empty body", "", "br"},
        {"damage in the second stage", Encode(Coding::kGzip, std::string_view("not brotli")), "gzip, br"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = Decompress(c.body, c.encoding);
        // Only the failure is checked here. The cap tests below also check the error message.
        EXPECT_FALSE(got.has_value());
    }
}

// The codings whose output the cap bounds.
struct CappedCoding {
    // Label shown by SCOPED_TRACE.
    std::string_view name;
    // How the test body is encoded.
    Coding coding;
    // The Content-Encoding value passed to Decompress.
    std::string_view encoding;
};
// Raw deflate is absent because Decompress refuses it as "deflate" regardless of size.
constexpr CappedCoding kCappedCodings[] = {
    {"gzip", Coding::kGzip, "gzip"},
    {"deflate", Coding::kDeflate, "deflate"},
    {"brotli", Coding::kBrotli, "br"},
};

// Fault caught: an off-by-one in the cap, refusing a body of exactly the limit or accepting one
// byte more.
TEST(Decompress, CapIsExactlyTheLimit) {
    // For each coding, exactly kMaxDecodedBytes zeros must decode in full, while one byte more
    // must fail with kDecodedTooLarge.
    for (const auto& c : kCappedCodings) {
        SCOPED_TRACE(c.name);
        // Zeros feeds the encoder in 1 MiB pieces, so the uncompressed body never exists in the
        // test.
        auto atLimit = Decompress(Encode(c.coding, Zeros(kMaxDecodedBytes)), c.encoding);
        ASSERT_TRUE(atLimit.has_value()) << atLimit.error().message;
        EXPECT_EQ(atLimit->size(), kMaxDecodedBytes);
        auto over = Decompress(Encode(c.coding, Zeros(kMaxDecodedBytes + 1)), c.encoding);
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().message, errors::kDecodedTooLarge);
    }
}

// Fault caught: decompressing a bomb to its full size (64 MiB here, gigabytes in the wild) before
// looking at the cap.
TEST(Decompress, StopsBombsEarlyWithSmallMemory) {
    // 64 MiB of output, far above the cap, so decoding to the end would show up clearly in peak
    // memory.
    constexpr std::size_t kBombBytes = 64 * 1024 * 1024;
    for (const auto& c : kCappedCodings) {
        SCOPED_TRACE(c.name);
        // Zeros compress to a tiny fraction of their size. The next check asserts under 1/500,
        // about 134 KB.
        std::string bomb = Encode(c.coding, Zeros(kBombBytes));
        // A real bomb: tiny on the wire.
        EXPECT_LT(bomb.size(), kBombBytes / 500);

        // The memory peak is read just before and just after the call, so only what Decompress
        // itself allocates counts.
        test_support::PeakMemory peak;
        peak.Start();
        auto got = Decompress(std::move(bomb), c.encoding);
        // Growth is in KiB. The label printed on failure depends on whether the peak counter could
        // be reset.
        long growthKb = peak.GrowthKb();

        // The cap's own buffer is a few MiB; decoding to the end would take 64.
        EXPECT_LT(growthKb, 24 * 1024) << (peak.resettable() ? "VmHWM" : "ru_maxrss") << " growth";
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, errors::kDecodedTooLarge);
    }
}

// ---------------------------------------------------------------------------------------------
// URL-encoded

TEST(ParseUrlEncoded, DecodesPairs) {
    using P = Pairs::value_type;
    // One body and the exact ordered pairs expected from it.
    struct Case {
        std::string_view name;
        std::string_view body;
        Pairs want;
    };
    // Pairs are compared in order, so duplicates and their order matter. Bracket paths like
    // a[b][c], escaped or not, become dotted keys, empty brackets vanish, and an unclosed bracket
    // stays literal.
    const Case kCases[] = {
        {"two pairs", "a=1&b=2", {P{"a", "1"}, P{"b", "2"}}},
        {"plus is a space", "name=John+Doe", {P{"name", "John Doe"}}},
        {"percent escapes", "x=%2B%26%3d%20", {P{"x", "+&= "}}},
        {"escaped plus stays a plus", "p=a%2Bb", {P{"p", "a+b"}}},
        {"commas kept", "a=b,c", {P{"a", "b,c"}}},
        {"duplicates kept in order", "a=1&a=2", {P{"a", "1"}, P{"a", "2"}}},
        {"empty pieces skipped", "&a=1&&b&", {P{"a", "1"}, P{"b", ""}}},
        {"only the first = splits", "a=1=2", {P{"a", "1=2"}}},
        {"empty key", "=v", {P{"", "v"}}},
        {"empty body", "", {}},
        {"brackets to dots", "a[b][c]=1", {P{"a.b.c", "1"}}},
        {"escaped brackets to dots",
         "delivery_addresses%5B0%5D%5BWard%5D=x",
         {P{"delivery_addresses.0.Ward", "x"}}},
        {"brackets mixed with dots",
         "delivery_addresses[1].Ward=x&delivery_addresses.2[Country]=y",
         {P{"delivery_addresses.1.Ward", "x"}, P{"delivery_addresses.2.Country", "y"}}},
        {"empty brackets dropped", "a[]=1&b[][0]=2", {P{"a", "1"}, P{"b.0", "2"}}},
        {"unclosed bracket kept", "a[b=1", {P{"a[b", "1"}}},
        {"utf-8 escapes", "u=%C5%BF", {P{"u", "\xC5\xBF"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = ParseUrlEncoded(c.body);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.want);
    }
}

TEST(ParseUrlEncoded, RefusesMalformedEscapes) {
    // Each body holds a '%' not followed by two hex digits: a non-hex digit, one digit, none, a
    // bad escape in a key, or "%%".
    for (std::string_view body : {"a=%zz", "a=%4", "a=%", "%g0=1", "a=1&b=%%"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(ParseUrlEncoded(body).has_value());
    }
}

// ---------------------------------------------------------------------------------------------
// Multipart

std::string Part(std::string_view disposition, std::string_view value) {
    // Builds a part as header, blank line, then value, with no trailing CRLF. The caller adds
    // "\r\n--boundary", and the CRLF before a delimiter belongs to the delimiter, not to the
    // value.
    return "Content-Disposition: " + std::string(disposition) + "\r\n\r\n" + std::string(value);
}

TEST(ParseMultipart, ReadsTextFields) {
    using P = Pairs::value_type;
    // A field reused by several cases. Its name is quoted, unlike most other parts.
    const std::string field = Part(R"(form-data; name="email")", "a@b.c");
    struct Case {
        std::string_view name;
        std::string contentType;
        std::string body;
        Pairs want;
    };
    const Case kCases[] = {
        {"unquoted boundary",
         "multipart/form-data; boundary=XyZ",
         "--XyZ\r\n" + field + "\r\n--XyZ\r\n" + Part("form-data; name=password", "pw") + "\r\n--XyZ--\r\n",
         {P{"email", "a@b.c"}, P{"password", "pw"}}},
        {"quoted boundary with special characters",
         R"(multipart/form-data; charset=utf-8; boundary="a b:c")",
         "--a b:c\r\n" + field + "\r\n--a b:c--",
         {P{"email", "a@b.c"}}},
        {"parameter name in capitals",
         "multipart/form-data; BOUNDARY=q",
         "--q\r\n" + field + "\r\n--q--\r\n",
         {P{"email", "a@b.c"}}},
        {"preamble and epilogue ignored",
         "multipart/form-data; boundary=q",
         "preamble --q text\r\n--q\r\n" + field + "\r\n--q--\r\nepilogue\r\n--q\r\n" + field,
         {P{"email", "a@b.c"}}},
        {"transport padding after delimiters",
         "multipart/form-data; boundary=q",
         "--q \t\r\n" + field + "\r\n--q  \r\n" + Part("form-data; name=x", "y") + "\r\n--q-- \r\n",
         {P{"email", "a@b.c"}, P{"x", "y"}}},
        {"file part ignored",
         "multipart/form-data; boundary=q",
         "--q\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"a.png\"\r\n"
         "Content-Type: image/png\r\n\r\n\x89PNG\r\n--q\r\n" +
             field + "\r\n--q--\r\n",
         {P{"email", "a@b.c"}}},
        {"parts without a usable name ignored",
         "multipart/form-data; boundary=q",
         "--q\r\n" + Part("form-data", "x") + "\r\n--q\r\n" + Part("attachment; name=a", "x") +
             "\r\n--q\r\nContent-Type: text/plain\r\n\r\nx\r\n--q\r\n\r\nno headers\r\n--q--",
         {}},
        {"value kept byte for byte",
         "multipart/form-data; boundary=q",
         "--q\r\n" + Part("form-data; name=v", "line1\r\nline2 --q not a delimiter\r\n--qx\r\n") +
             "\r\n--q--",
         {P{"v", "line1\r\nline2 --q not a delimiter\r\n--qx\r\n"}}},
        {"empty value",
         "multipart/form-data; boundary=q",
         "--q\r\n" + Part("form-data; name=v", "") + "\r\n--q--",
         {P{"v", ""}}},
        // Fault caught: a folded header line dropped, losing the field's name.
        {"folded Content-Disposition",
         "multipart/form-data; boundary=q",
         "--q\r\nContent-Disposition: form-data;\r\n name=\"v\"\r\nContent-Type: text/plain\r\n\t; "
         "x=1\r\n\r\n1\r\n"
         "--q\r\nContent-Disposition:\r\n\tform-data; name=w\r\n\r\n2\r\n"
         "--q\r\nContent-Disposition: form-data; name=f;\r\n filename=\"a.txt\"\r\n\r\nfile\r\n--q--",
         {P{"v", "1"}, P{"w", "2"}}},
        {"header names in any case",
         "multipart/form-data; boundary=q",
         "--q\r\ncontent-DISPOSITION: Form-Data; Name=\"v\"\r\n\r\n1\r\n--q--",
         {P{"v", "1"}}},
        {"empty part skipped",
         "multipart/form-data; boundary=q",
         "--q\r\n--q\r\n" + field + "\r\n--q--",
         {P{"email", "a@b.c"}}},
        {"no parts", "multipart/form-data; boundary=q", "--q--\r\n", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The boundary is read from the full Content-Type value, so the cases vary its quoting,
        // its case and the other parameters.
        auto got = ParseMultipart(c.body, c.contentType);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.want);
    }
}

TEST(ParseMultipart, RefusesMalformedBodies) {
    const std::string field = Part("form-data; name=a", "1");
    struct Case {
        std::string_view name;
        std::string contentType;
        std::string body;
    };
    // Each case lacks a usable boundary (missing, empty or over 70 characters) or a well-formed
    // delimiter structure. An empty body fails too, rather than yielding no pairs.
    const Case kCases[] = {
        {"no boundary parameter", "multipart/form-data", "--q\r\n" + field + "\r\n--q--"},
        {"empty boundary", "multipart/form-data; boundary=\"\"", "--\r\n" + field + "\r\n----"},
        {"boundary over 70 characters", "multipart/form-data; boundary=" + std::string(71, 'b'),
         "--" + std::string(71, 'b') + "\r\n" + field + "\r\n--" + std::string(71, 'b') + "--"},
        {"no delimiter at all", "multipart/form-data; boundary=q", field},
        {"no closing delimiter", "multipart/form-data; boundary=q", "--q\r\n" + field + "\r\n"},
        {"truncated inside a part", "multipart/form-data; boundary=q", "--q\r\n" + field},
        {"part without end of headers", "multipart/form-data; boundary=q",
         "--q\r\nContent-Disposition: form-data; name=a\r\n--q--"},
        {"empty body", "multipart/form-data; boundary=q", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseMultipart(c.body, c.contentType).has_value());
    }
}

// Fault caught: no bound on the number of parts (each costs a pair and a header parse).
TEST(ParseMultipart, BoundsThePartCount) {
    // Builds `parts` parts that alternate between a text field and a file part. Only even indexes
    // yield a pair, but every part counts toward the limit.
    auto body = [](std::size_t parts) {
        std::string b;
        for (std::size_t i = 0; i < parts; ++i) {
            // Skipped parts count as well.
            b += i % 2 == 0 ? "--q\r\n" + Part("form-data; name=f", std::to_string(i)) + "\r\n"
                            : "--q\r\n" + Part("form-data; name=x; filename=y", "") + "\r\n";
        }
        // The closing delimiter comes only after all parts, so the count at the limit is reached
        // within a complete body.
        return b + "--q--\r\n";
    };
    auto atLimit = ParseMultipart(body(kMaxMultipartParts), "multipart/form-data; boundary=q");
    ASSERT_TRUE(atLimit.has_value()) << atLimit.error().message;
    // The pair count is the number of even indexes, which the test expects to equal
    // kMaxMultipartParts / 2.
    EXPECT_EQ(atLimit->size(), kMaxMultipartParts / 2);

    // One part more must fail with kTooManyParts rather than return a truncated list.
    auto over = ParseMultipart(body(kMaxMultipartParts + 1), "multipart/form-data; boundary=q");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, errors::kTooManyParts);
}

}  // namespace
}  // namespace forms
