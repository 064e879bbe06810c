#pragma once
// Request body decoding below the records' readers.
//  - NormalizeContentType: lower-cased, vendor suffix applied, parameters dropped.
//  - ChooseReader: which reader a normalized content type gets.
//  - Decompress: undoes Content-Encoding (gzip, deflate, br/brotli; case-sensitive); output is
//    capped at kMaxDecodedBytes, past which the body is unreadable.
//  - VisitUrlEncoded / ParseUrlEncoded: key/value pairs, handed over one at a time or collected;
//    bracket keys become dotted keys (a[b][c] -> a.b.c).
//  - ParseMultipart: the text fields of a multipart/form-data body; file parts are skipped.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errs/errs.hpp"

namespace forms {

// Failure texts; none of them reaches a client (a handler answers every body failure alike).
namespace errors {
inline constexpr std::string_view kDecodedTooLarge = "decoded body exceeds the size limit";
inline constexpr std::string_view kCorruptStream = "corrupt or truncated compressed body";
inline constexpr std::string_view kDecoderSetup = "cannot start the decompressor";
inline constexpr std::string_view kBadPercentEncoding = "invalid percent-encoding in form body";
inline constexpr std::string_view kNoBoundary = "multipart content type without a usable boundary";
inline constexpr std::string_view kMalformedMultipart = "malformed multipart body";
inline constexpr std::string_view kTooManyParts = "too many parts in multipart body";
inline constexpr std::string_view kOutOfMemory = "out of memory while decoding the body";
}  // namespace errors

using Pairs = std::vector<std::pair<std::string, std::string>>;

enum class Reader { kJson, kUrlEncoded, kMultipart, kXml, kUnsupported };

inline constexpr std::size_t kMaxDecodedBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxMultipartParts = 1000;
// RFC 2046 allows boundaries of 1 to 70 characters.
inline constexpr std::size_t kMaxBoundaryLength = 70;

// Lower-cases the header value (ASCII, plus the two non-ASCII letters whose lower case is ASCII:
// U+0130 -> "i", U+212A -> "k"), applies the vendor-suffix rule (application/vnd.api+json ->
// application/json) and cuts the parameters at the first ";". No white space is trimmed.
std::string NormalizeContentType(std::string_view contentType);
// First match wins: ends with "json"; begins with "application/x-www-form-urlencoded";
// begins with "multipart/form-data"; begins with "text/xml" or "application/xml"; else unsupported.
Reader ChooseReader(std::string_view normalizedContentType);

// `body` decoded by the Content-Encoding header value `encoding`: items split at commas, leading
// spaces trimmed, undone in the order listed. "gzip" is gunzip (concatenated members accepted);
// "deflate" is the zlib-wrapped stream of HTTP's deflate coding (a raw deflate stream is refused);
// "br" and "brotli" are brotli. The first unknown item stops decoding: a lone unknown item (an
// absent header included) gives the body unchanged, otherwise what was decoded so far (nothing
// when it comes first). Fails when a stage's output would pass kMaxDecodedBytes (decoding stops
// there), or for a corrupt or truncated stream or trailing bytes after its end.
errs::Result<std::string> Decompress(std::string body, std::string_view encoding);

// Splits at "&" (empty pieces skipped) and the first "=" of each piece, percent-decodes with "+"
// as space, and rewrites bracket parts of keys as dotted parts: a[b][c] -> a.b.c, an empty "[]"
// is dropped, an unclosed "[" is kept. Each pair goes to `visit` in body order and is not kept,
// so a body of many tiny pairs costs no memory per pair. A malformed percent escape fails (the
// pairs before it have been visited).
using PairVisitor = std::function<void(std::string_view key, std::string_view value)>;
errs::Status VisitUrlEncoded(std::string_view body, const PairVisitor& visit);
// The same pairs, collected.
errs::Result<Pairs> ParseUrlEncoded(std::string_view body);
// `contentType` is the raw header value; its boundary parameter (quoted or not) delimits the
// parts. Delimiter lines end in CRLF and may carry trailing spaces or tabs; preamble and epilogue
// are ignored. A part is a text field when its Content-Disposition (a folded header line joined
// to the one before) is form-data with a name and without a filename parameter; other parts are
// skipped. Values are taken byte for byte. Fails without a boundary, without a closing delimiter,
// for a part without a header end, and for more than kMaxMultipartParts parts (skipped parts
// included).
errs::Result<Pairs> ParseMultipart(std::string_view body, std::string_view contentType);

}  // namespace forms
