#pragma once
// Key matching without regard to letter case, as Unicode simple case folding defines it, for the
// records' keys (all of them ASCII).
//  - EqualFoldAscii: `text` (any bytes) against an ASCII `key`. Besides ASCII letters of either case,
//    U+212A KELVIN SIGN matches "k" and U+017F LATIN SMALL LETTER LONG S matches "s": they are the
//    only characters outside ASCII that fold to an ASCII letter.

#include <string_view>

namespace models {

bool EqualFoldAscii(std::string_view text, std::string_view key);

}  // namespace models
