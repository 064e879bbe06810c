#include "pkg/json/writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "pkg/json/utf8.hpp"

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for bytes that can be copied as they are: ASCII from U+0020 up, other than " \ < > &.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) {
        t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    }
    return t;
}();

// True when none of the eight bytes of `w` needs escaping: no byte below 0x20 or from 0x80 up, and
// none of " \\ < > &. Bit tricks on a whole word, so plain text is scanned eight bytes per step.
constexpr bool PlainWord(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    auto hasByte = [&](std::uint8_t b) { return hasZero(w ^ (kOnes * b)); };
    std::uint64_t below20 = (w - kOnes * 0x20) & ~w & kHighs;
    return ((w & kHighs) | below20 | hasByte('"') | hasByte('\\') | hasByte('<') | hasByte('>') |
            hasByte('&')) == 0;
}

// Position of the first byte at or after `i` that needs escaping, or text.size().
std::size_t PlainRunEnd(std::string_view text, std::size_t i) {
    while (i + 8 <= text.size()) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if (!PlainWord(w)) {
            break;
        }
        i += 8;
    }
    while (i < text.size() && kPlain[static_cast<unsigned char>(text[i])]) {
        ++i;
    }
    return i;
}

void AppendAsciiEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            // The remaining controls and < > &.
            const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(esc, sizeof esc);
        }
    }
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run that needs no escaping in one go.
        std::size_t start = i;
        i = PlainRunEnd(text, i);
        out.append(text.data() + start, i - start);
        if (i == text.size()) {
            break;
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            AppendAsciiEscape(out, c);
            ++i;
            continue;
        }
        std::size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            out.append("\\ufffd");
            ++i;
            continue;
        }
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        } else {
            out.append(text.data() + i, len);
        }
        i += len;
    }
    out.push_back('"');
}

void Writer::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasValue_.empty()) {
        if (hasValue_.back() != 0) {
            out_.push_back(',');
        }
        hasValue_.back() = 1;
    }
}

void Writer::BeginObject() {
    BeforeValue();
    out_.push_back('{');
    hasValue_.push_back(0);
}

void Writer::EndObject() {
    out_.push_back('}');
    hasValue_.pop_back();
}

void Writer::BeginArray() {
    BeforeValue();
    out_.push_back('[');
    hasValue_.push_back(0);
}

void Writer::EndArray() {
    out_.push_back(']');
    hasValue_.pop_back();
}

void Writer::Key(std::string_view name) {
    BeforeValue();
    AppendString(out_, name);
    out_.push_back(':');
    afterKey_ = true;
}

void Writer::String(std::string_view text) {
    BeforeValue();
    AppendString(out_, text);
}

void Writer::Int(std::int64_t value) {
    BeforeValue();
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, result.ptr);
}

void Writer::Bool(bool value) {
    BeforeValue();
    out_.append(value ? "true" : "false");
}

void Writer::Null() {
    BeforeValue();
    out_.append("null");
}

void Writer::Raw(std::string_view encoded) {
    BeforeValue();
    out_.append(encoded);
}

}  // namespace json
