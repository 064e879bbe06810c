#pragma once
// UTF-8 checks shared by the JSON writer and the body readers.
//  - Utf8SequenceLength: length of the well-formed sequence at a position, or 0.
//  - AppendValidUtf8: copies a text, each byte that is not part of well-formed UTF-8 becoming U+FFFD.
// Well-formed means the shortest form, no UTF-16 surrogates and nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at s[i], or 0 when the byte there
// does not start one (a stray continuation byte, an overlong or surrogate form, a truncated sequence).
// Requires i < s.size().
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// Appends `text` to `out`, replacing each byte that is not part of a well-formed sequence by U+FFFD.
void AppendValidUtf8(std::string& out, std::string_view text);

// True when `text` is well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view text);

}  // namespace json
