#include "pkg/json/writer.hpp"

#include <array>
#include <charconv>

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte there does not begin one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t n = s.size() - i;
    auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
        return n >= 2 && cont(i + 1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) {
            return 0;
        }
        unsigned char c1 = byte(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) {
            return 0;  // overlong form or UTF-16 surrogate
        }
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) {
            return 0;
        }
        unsigned char c1 = byte(i + 1);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) {
            return 0;  // overlong form or above U+10FFFF
        }
        return 4;
    }
    return 0;
}

// True for bytes that can be copied as they are: printable ASCII other than " \ < > &.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) {
        t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c != 0x7F;
    }
    t[0x7F] = true;
    return t;
}();

}  // namespace

void AppendString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run that needs no escaping in one go.
        std::size_t start = i;
        while (i < text.size() && kPlain[static_cast<unsigned char>(text[i])]) {
            ++i;
        }
        out.append(text.data() + start, i - start);
        if (i == text.size()) {
            break;
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\b': out.append("\\b"); break;
                case '\f': out.append("\\f"); break;
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                default: {
                    const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                    out.append(esc, sizeof esc);
                }
            }
            ++i;
            continue;
        }
        std::size_t len = Utf8Length(text, i);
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
        if (hasValue_.back()) {
            out_.push_back(',');
        }
        hasValue_.back() = true;
    }
}

void Writer::BeginObject() {
    BeforeValue();
    out_.push_back('{');
    hasValue_.push_back(false);
}

void Writer::EndObject() {
    out_.push_back('}');
    hasValue_.pop_back();
}

void Writer::BeginArray() {
    BeforeValue();
    out_.push_back('[');
    hasValue_.push_back(false);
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
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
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
