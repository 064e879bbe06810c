#pragma once
// Request body decoding below the records' readers.
//  - NormalizeContentType: lower-cased, vendor suffix applied, parameters dropped.
//  - ChooseReader: which reader a normalized content type gets.
//  - Decompress: undoes Content-Encoding (gzip, deflate, br/brotli; case-sensitive); output is
//    capped at kMaxDecodedBytes, past which the body is unreadable.
//  - ParseUrlEncoded / ParseMultipart: key/value pairs; bracket keys become dotted keys.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errs/errs.hpp"

namespace forms {

using Pairs = std::vector<std::pair<std::string, std::string>>;

enum class Reader { kJson, kUrlEncoded, kMultipart, kXml, kUnsupported };

inline constexpr std::size_t kMaxDecodedBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxMultipartParts = 1000;

std::string NormalizeContentType(std::string_view contentType);
Reader ChooseReader(std::string_view normalizedContentType);

// `body` decoded by the Content-Encoding header value `encoding`.
errs::Result<std::string> Decompress(std::string body, std::string_view encoding);

errs::Result<Pairs> ParseUrlEncoded(std::string_view body);
// `contentType` is the raw header value; its boundary parameter delimits the parts.
errs::Result<Pairs> ParseMultipart(std::string_view body, std::string_view contentType);

}  // namespace forms
