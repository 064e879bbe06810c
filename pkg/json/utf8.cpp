#include "pkg/json/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace json {
namespace {

// Position of the first byte at or after `i` that is not ASCII, checking eight bytes per step.
std::size_t AsciiRunEnd(std::string_view s, std::size_t i) {
    while (i + 8 <= s.size()) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if ((w & 0x8080808080808080) != 0) {
            break;
        }
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
    }
    return i;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    unsigned char c = byte(i);
    std::size_t n = s.size() - i;
    if (c < 0x80) {
        return 1;
    }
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
    return 0;  // C0, C1, F5-FF never start a sequence; 80-BF only continue one
}

void AppendValidUtf8(std::string& out, std::string_view text) {
    std::size_t start = 0;  // first byte not yet copied
    std::size_t i = 0;
    while ((i = AsciiRunEnd(text, i)) < text.size()) {
        if (std::size_t len = Utf8SequenceLength(text, i); len != 0) {
            i += len;
            continue;
        }
        out.append(text.data() + start, i - start);
        out.append("\xEF\xBF\xBD");
        start = ++i;
    }
    out.append(text.data() + start, text.size() - start);
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = AsciiRunEnd(text, 0); i < text.size(); i = AsciiRunEnd(text, i)) {
        std::size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace json
