#pragma once
// bcrypt password hashes in their modular text form "$2<minor>$<cost>$<22-char salt><31-char hash>".
//  - HashPassword: "$2a$" form at the given cost with a fresh 16-byte salt from OpenSSL's RAND_bytes.
//    Every minor letter computes the plain algorithm, as other bcrypt implementations do.
//  - CheckPassword: reads a stored hash of minor a, b, y or any other letter (or none), cost 04-31,
//    recomputes it and compares the hash values in constant time.
//  - Passwords over 72 bytes, or holding a NUL byte, are refused by both.

#include <string>
#include <string_view>

#include "pkg/errs/errs.hpp"

namespace services {

// bcrypt reads at most this many password bytes.
inline constexpr std::size_t kMaxPasswordBytes = 72;
inline constexpr int kDefaultCost = 10;

// The hash text of `password`; fails for a refused password or when the random source fails.
errs::Result<std::string> HashPassword(std::string_view password, int cost = kDefaultCost);

// True when `password` matches the stored hash text; false for a mismatch and for any unreadable hash.
bool CheckPassword(std::string_view stored, std::string_view password);

}  // namespace services
