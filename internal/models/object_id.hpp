#pragma once
// ObjectID: the 12-byte MongoDB object identifier of a user record.
//  - NewObjectID: seconds since the epoch (big-endian), a per-process random value, a rising counter.
//  - Hex: 24 lowercase hexadecimal digits.
//  - ObjectIDFromHex: exactly 24 hexadecimal digits of either case; never trims.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errs/errs.hpp"

namespace models {

namespace errors {
inline constexpr std::string_view kInvalidObjectID = "the provided hex string is not a valid ObjectID";
// Followed by the offending byte, e.g. "U+0067 'g'".
inline constexpr std::string_view kInvalidHexBytePrefix = "encoding error: invalid byte: ";
}  // namespace errors

struct ObjectID {
    std::array<std::uint8_t, 12> bytes{};

    // The all-zero identifier stands for "none".
    bool IsZero() const;
    std::string Hex() const;
    // Writes the 24 lowercase digits to out[0..23]; no allocation.
    void WriteHex(char* out) const;
    bool operator==(const ObjectID&) const = default;
};

// A fresh identifier; safe to call from many threads at once.
ObjectID NewObjectID();

// Reads the text form; fails with kInvalidObjectID for a wrong length, or with an error naming the
// first character that is not a hexadecimal digit.
errs::Result<ObjectID> ObjectIDFromHex(std::string_view text);

}  // namespace models
