/*
 * Checks json::AppendString byte for byte against a table of escapes and UTF-8 repairs, and sweeps
 * every byte value over every position of a longer text. It checks json::Writer's commas and
 * nesting for flat, nested and deeply nested containers. It also checks json::AppendValidUtf8 and
 * json::IsValidUtf8 from utf8.hpp on the same kinds of invalid input.
 */
#include "pkg/json/writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pkg/json/utf8.hpp"

namespace {

using namespace std::string_view_literals;

// Quotes and escapes `text` into an empty string, so the result is exactly what AppendString
// writes.
std::string Quoted(std::string_view text) {
    std::string out;
    json::AppendString(out, text);
    return out;
}

TEST(AppendString, EscapesExactly) {
    struct Case {
        std::string_view name;
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"plain ASCII unchanged", "Hello, World! 123 ~", R"("Hello, World! 123 ~")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls as \\u00xx lower case", "\x01\x1f\x0b"sv, R"("\u0001\u001f\u000b")"},
        {"NUL byte", "a\0b"sv, R"("a\u0000b")"},
        {"HTML characters", "<b>&", R"("\u003cb\u003e\u0026")"},
        {"DEL and slash unchanged", "\x7f/", "\"\x7f/\""},
        {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"neighbours of U+2028 unchanged", "\u2027\u202a", "\"\u2027\u202a\""},
        {"valid multi-byte unchanged", "caf\u00e9 \u20ac \U0001F600", "\"caf\u00e9 \u20ac \U0001F600\""},
        {"highest code point unchanged", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"stray continuation byte", "a\x80z", R"("a\ufffdz")"},
        {"lone lead bytes C0 C1 F5 FF", "\xC0\xC1\xF5\xFF", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"overlong slash (2 bytes)", "\xC0\xAF", R"("\ufffd\ufffd")"},
        {"overlong 3-byte form", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
        {"overlong 4-byte form", "\xF0\x80\x80\xAF", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"UTF-16 surrogate D800", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"truncated 3-byte sequence then ASCII", "\xE2\x82z", R"("\ufffd\ufffdz")"},
        {"truncated at end of text", "ok\xE2\x82", R"("ok\ufffd\ufffd")"},
        {"truncated 4-byte sequence", "\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},
        {"invalid byte before a valid sequence", "\xFF\u00e9", "\"\\ufffd\u00e9\""},
        {"truncated U+2028 prefix", "\xE2\x80", R"("\ufffd\ufffd")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Quoted(c.in), c.want);
    }
}

// Catches a writer that escapes by code point count rather than by byte for the contract's example.
TEST(AppendString, HtmlExampleIsNineteenCharacters) {
    std::string out = Quoted("<b>&");
    ASSERT_EQ(out.size(), 19u + 2u);
}

// Catches a word-at-a-time scan that lets a byte needing an escape slip through at some position
// of an eight-byte word: every byte value, at every position of a longer text, must be written as
// it is written alone.
TEST(AppendString, EveryByteAtEveryPositionOfALongText) {
    // Seventeen pad bytes around the tested byte make an 18-byte text, and positions 0 to 16 put
    // that byte at every offset within an eight-byte word.
    const std::string pad = "abcdefghijklmnopq";
    for (int b = 0; b < 256; ++b) {
        std::string alone = Quoted(std::string(1, static_cast<char>(b)));
        std::string middle = alone.substr(1, alone.size() - 2);
        for (std::size_t pos = 0; pos <= 16; ++pos) {
            std::string text = pad.substr(0, pos) + static_cast<char>(b) + pad.substr(pos);
            std::string want = "\"" + pad.substr(0, pos) + middle + pad.substr(pos) + "\"";
            ASSERT_EQ(Quoted(text), want) << "byte " << b << " at " << pos;
        }
    }
}

// AppendString adds after what `out` already holds and does not clear it.
TEST(AppendString, AppendsToExistingText) {
    std::string out = "x=";
    json::AppendString(out, "y");
    EXPECT_EQ(out, R"(x="y")");
}

TEST(Writer, CompactStructure) {
    struct Case {
        std::string_view name;
        // The cases below are captureless lambdas, so each converts to this plain function
        // pointer.
        void (*build)(json::Writer&);
        std::string_view want;
    };
    const Case cases[] = {
        {"empty object",
         [](json::Writer& w) {
             w.BeginObject();
             w.EndObject();
         },
         "{}"},
        {"empty array",
         [](json::Writer& w) {
             w.BeginArray();
             w.EndArray();
         },
         "[]"},
        {"members separated by commas",
         [](json::Writer& w) {
             w.BeginObject();
             w.Key("a");
             w.Int(1);
             w.Key("b");
             w.Bool(true);
             w.Key("c");
             w.Bool(false);
             w.Key("d");
             w.Null();
             w.Key("e");
             w.String("x");
             w.EndObject();
         },
         R"({"a":1,"b":true,"c":false,"d":null,"e":"x"})"},
        {"nested containers",
         [](json::Writer& w) {
             w.BeginObject();
             w.Key("list");
             w.BeginArray();
             w.BeginObject();
             w.EndObject();
             w.BeginArray();
             w.Int(-5);
             w.EndArray();
             w.Int(7);
             w.EndArray();
             w.Key("after");
             w.Raw(R"({"r":0})");
             w.EndObject();
         },
         R"({"list":[{},[-5],7],"after":{"r":0}})"},
        {"integer extremes",
         [](json::Writer& w) {
             w.BeginArray();
             // INT64_MIN is the one value whose magnitude does not fit in an int64, so it is
             // checked next to INT64_MAX.
             w.Int(INT64_MIN);
             w.Int(INT64_MAX);
             w.Int(0);
             w.EndArray();
         },
         "[-9223372036854775808,9223372036854775807,0]"},
        {"keys are escaped",
         [](json::Writer& w) {
             w.BeginObject();
             w.Key("<\"k\">");
             w.Int(1);
             w.EndObject();
         },
         R"({"\u003c\"k\"\u003e":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Writer w;
        c.build(w);
        EXPECT_EQ(w.str(), c.want);
    }
}

// Catches a nesting stack that loses its state once it outgrows its inline buffer.
TEST(Writer, NestingDeeperThanInlineBuffer) {
    // Forty open levels are more than fit in the inline buffer of a std::string in the common
    // standard libraries, so hasValue_ must grow onto the heap.
    json::Writer w;
    std::string want;
    for (int i = 0; i < 40; ++i) {
        w.BeginArray();
        w.Int(i);
        // Each level opens with its number, and every level after the first is a sibling of the
        // previous level's number: i=0 gives "[0", and i=1 extends it to "[0,[1".
        want += (i == 0 ? "[" : ",[") + std::to_string(i);
    }
    for (int k = 0; k < 40; ++k) {
        w.EndArray();
        want += "]";
        // The closing k leaves level 39-k and writes k into the enclosing level, which already
        // holds a value and so needs a comma. The last close has no enclosing level and gets no
        // sibling.
        if (k < 39) {
            w.Int(k);  // a sibling after the closed inner array needs its comma
            want += "," + std::to_string(k);
        }
    }
    EXPECT_EQ(w.str(), want);
}

// Catches a comma leaking into the next sibling after a nested container closes.
TEST(Writer, SiblingAfterClosedContainer) {
    json::Writer w;
    w.BeginArray();
    w.BeginArray();
    // The closed empty array counts as the outer array's first value, so the next BeginArray is
    // preceded by a comma.
    w.EndArray();
    w.BeginArray();
    w.EndArray();
    w.EndArray();
    w.BeginObject();  // a second top-level value is the caller's business; no comma is invented
    w.EndObject();
    EXPECT_EQ(w.Take(), "[[],[]]{}");
}

// Unlike AppendString, these functions add no quotes and no escapes: NUL and other controls pass
// through unchanged, and only invalid bytes become U+FFFD.
TEST(Utf8, AppendValidUtf8ReplacesEachInvalidByte) {
    struct Case {
        std::string_view name;
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"valid text unchanged", "a\u00e9\u20ac\U0001F600", "a\u00e9\u20ac\U0001F600"},
        {"one per stray byte", "\x80\x80", "\uFFFD\uFFFD"},
        {"truncated sequence, then ASCII", "\xE2\x82z", "\uFFFD\uFFFDz"},
        {"surrogate", "\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD"},
        {"overlong", "\xC1\xBF", "\uFFFD\uFFFD"},
        {"NUL kept", "a\0b"sv, "a\0b"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        json::AppendValidUtf8(out, c.in);
        EXPECT_EQ(out, c.want);
        // A text is valid exactly when repairing it changes nothing, so both functions are checked
        // against one table.
        EXPECT_EQ(json::IsValidUtf8(c.in), c.in == c.want);
    }
}

// Catches an ASCII fast path that skips an invalid byte at some position of an eight-byte word.
TEST(Utf8, InvalidByteAtEveryPositionOfALongText) {
    const std::string pad = "abcdefghijklmnopq";
    for (std::size_t pos = 0; pos <= 16; ++pos) {
        // 0xFF can never appear in valid UTF-8, so it must be replaced and reported wherever it
        // falls in a word.
        std::string text = pad.substr(0, pos) + "\xFF" + pad.substr(pos);
        std::string out;
        json::AppendValidUtf8(out, text);
        EXPECT_EQ(out, pad.substr(0, pos) + "\uFFFD" + pad.substr(pos)) << "at " << pos;
        EXPECT_FALSE(json::IsValidUtf8(text)) << "at " << pos;
    }
}

}  // namespace
