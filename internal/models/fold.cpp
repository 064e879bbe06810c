/*
 * Compares text to an ASCII key one key letter at a time, lowering both sides. It also accepts the
 * multi-byte encodings of the two non-ASCII characters that fold to k and s, advancing by their
 * byte length.
 */
#include "internal/models/fold.hpp"

namespace models {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A, folds to "k"
constexpr std::string_view kLongS = "\xC5\xBF";           // U+017F, folds to "s"

}  // namespace

bool EqualFoldAscii(std::string_view text, std::string_view key) {
    std::size_t i = 0;
    for (char k : key) {
        if (i == text.size()) {
            return false;
        }
        char want = LowerAscii(k);
        if (LowerAscii(text[i]) == want) {
            ++i;
        } else if (want == 'k' && text.substr(i, kKelvinSign.size()) == kKelvinSign) {
            i += kKelvinSign.size();
        } else if (want == 's' && text.substr(i, kLongS.size()) == kLongS) {
            i += kLongS.size();
        } else {
            return false;
        }
    }
    // Bytes left in text after the key is used up mean no match.
    return i == text.size();
}

}  // namespace models
