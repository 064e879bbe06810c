#pragma once
// Errors as values, shared by every layer: a plain message plus an optional kind that lets a caller
// recognise a distinguished error by identity rather than by its text.

#include <expected>
#include <string>
#include <utility>

namespace errs {

enum class Kind {
    kPlain,
    kNoDocuments,   // the database matched no document
    kDuplicateKey,  // a write broke a unique index
    kServerSelection,
};

struct Error {
    std::string message;
    Kind kind = Kind::kPlain;

    bool Is(Kind k) const { return kind == k; }
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

// Builds the failing side of a Result or Status.
inline std::unexpected<Error> Fail(std::string message, Kind kind = Kind::kPlain) {
    return std::unexpected(Error{std::move(message), kind});
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace errs
