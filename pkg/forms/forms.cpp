/*
 * Turns a raw request body into form fields. It normalizes the Content-Type and picks a reader for
 * it, undoes Content-Encoding stages with zlib or brotli under a fixed output cap, and splits
 * URL-encoded and multipart/form-data bodies into key/value pairs. Each listed coding goes through
 * Undo, which dispatches to Inflate or Unbrotli. Both decoders grow their output through Grow, so
 * they share the kMaxDecodedBytes + 1 ceiling that signals overflow. Multipart parsing finds
 * boundary lines with FindDelimiter and DelimiterAt, then AddField uses ContentDisposition,
 * ParseParams and FindParam to decide whether a part is kept. Undo and the parsing entry points
 * turn std::bad_alloc into an error value.
 */
#include "pkg/forms/forms.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

namespace forms {
namespace {

// ---------------------------------------------------------------------------------------------
// Content type

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ---------------------------------------------------------------------------------------------
// Content-Encoding

enum class Coding { kGzip, kDeflate, kBrotli };

// Matches exactly and case-sensitively, so "GZIP" or "gzip " (trailing space) is unknown, and
// Decompress treats an unknown item as the point where decoding stops.
std::optional<Coding> CodingOf(std::string_view item) {
    if (item == "gzip") {
        return Coding::kGzip;
    }
    if (item == "deflate") {
        return Coding::kDeflate;
    }
    if (item == "br" || item == "brotli") {
        return Coding::kBrotli;
    }
    return std::nullopt;
}

// Output grows by at most this much per decoder call, so a stream that passes the cap is stopped
// within one chunk of it.
constexpr std::size_t kChunk = 64 * 1024;

// Makes room for the next decoder call, never past kMaxDecodedBytes + 1: reaching that size is
// how a stage learns that its output passed the cap.
std::size_t Grow(std::string& out) {
    // Callers check out.size() <= kMaxDecodedBytes before calling, so the subtraction never wraps.
    // With the cap at 4,194,304 and 4,194,300 bytes already out, room is min(65536, 5) = 5.
    std::size_t room = std::min(kChunk, kMaxDecodedBytes + 1 - out.size());
    out.resize(out.size() + room);
    return room;
}

// Deleter so inflateEnd runs on every return path once the stream is initialised; the guard points
// at the stack z_stream and never frees it.
struct InflateEnd {
    void operator()(z_stream* zs) const { inflateEnd(zs); }
};

// gzip (windowBits 16 + 15, members may follow each other) or zlib-wrapped deflate (15).
errs::Result<std::string> Inflate(std::string_view in, int windowBits, bool multiMember) {
    // avail_in is a uInt, so input longer than that cannot be handed to zlib in one piece and is
    // reported as too large.
    if (in.size() > UINT_MAX) {
        return errs::Fail(std::string(errors::kDecodedTooLarge));
    }
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK) {
        return errs::Fail(std::string(errors::kDecoderSetup));
    }
    // The guard is made only after inflateInit2 succeeds, so cleanup is tied to a successful init.
    std::unique_ptr<z_stream, InflateEnd> guard(&zs);
    // zlib's next_in is a non-const pointer; inflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());

    std::string out;
    for (;;) {
        // Checked before Grow, so once a call has filled the output to cap + 1 the next pass fails
        // instead of growing further.
        if (out.size() > kMaxDecodedBytes) {
            return errs::Fail(std::string(errors::kDecodedTooLarge));
        }
        std::size_t before = out.size();
        std::size_t room = Grow(out);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        zs.avail_out = static_cast<uInt>(room);
        int ret = inflate(&zs, Z_NO_FLUSH);
        // Shrinks back to the bytes actually written: before + room minus what zlib left unused.
        out.resize(before + room - zs.avail_out);
        if (ret == Z_STREAM_END) {
            // End of stream with no input left is the only successful exit from the loop.
            if (zs.avail_in == 0) {
                break;
            }
            // Bytes after the end are either another gzip member or damage.
            if (!multiMember || inflateReset(&zs) != Z_OK) {
                return errs::Fail(std::string(errors::kCorruptStream));
            }
            continue;
        }
        // Z_BUF_ERROR only means no progress was possible with the current buffers, which happens
        // when output is full; any other code (data error, memory error, dictionary needed) fails.
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            return errs::Fail(std::string(errors::kCorruptStream));
        }
        if (zs.avail_in == 0 && zs.avail_out > 0) {
            // All input consumed, room left, and still no end: the stream is truncated.
            return errs::Fail(std::string(errors::kCorruptStream));
        }
    }
    // A stream that ends exactly after filling the cap + 1 room leaves the loop through the break,
    // so it still fails here.
    if (out.size() > kMaxDecodedBytes) {
        return errs::Fail(std::string(errors::kDecodedTooLarge));
    }
    return out;
}

struct BrotliDestroy {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Brotli counterpart of Inflate, with the decoder's default allocators and the same Grow-based
// cap.
errs::Result<std::string> Unbrotli(std::string_view in) {
    std::unique_ptr<BrotliDecoderState, BrotliDestroy> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) {
        return errs::Fail(std::string(errors::kDecoderSetup));
    }
    // The decoder advances availIn and nextIn itself, so each call resumes where the previous one
    // stopped.
    std::size_t availIn = in.size();
    const auto* nextIn = reinterpret_cast<const std::uint8_t*>(in.data());

    std::string out;
    for (;;) {
        if (out.size() > kMaxDecodedBytes) {
            return errs::Fail(std::string(errors::kDecodedTooLarge));
        }
        std::size_t before = out.size();
        std::size_t room = Grow(out);
        std::size_t availOut = room;
        auto* nextOut = reinterpret_cast<std::uint8_t*>(out.data() + before);
        BrotliDecoderResult res =
            BrotliDecoderDecompressStream(state.get(), &availIn, &nextIn, &availOut, &nextOut, nullptr);
        out.resize(before + room - availOut);
        switch (res) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the brotli stream are refused; unlike gzip, no second
                // stream is accepted.
                if (availIn != 0) {
                    return errs::Fail(std::string(errors::kCorruptStream));
                }
                if (out.size() > kMaxDecodedBytes) {
                    return errs::Fail(std::string(errors::kDecodedTooLarge));
                }
                return out;
            // The output buffer is full; the loop grows it again, and the cap check at its top
            // stops a stream that keeps producing.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // Every byte was offered already.
            case BROTLI_DECODER_RESULT_ERROR:
                return errs::Fail(std::string(errors::kCorruptStream));
        }
        // Reached only for a result value that none of the cases above names.
        return errs::Fail(std::string(errors::kCorruptStream));
    }
}

// Gzip passes 16 + MAX_WBITS so zlib expects a gzip header; deflate passes MAX_WBITS so it expects
// a zlib header. A std::bad_alloc from growing the output becomes an error value.
errs::Result<std::string> Undo(Coding coding, std::string_view in) {
    try {
        switch (coding) {
            case Coding::kGzip:
                return Inflate(in, 16 + MAX_WBITS, true);
            case Coding::kDeflate:
                return Inflate(in, MAX_WBITS, false);
            case Coding::kBrotli:
                return Unbrotli(in);
        }
    } catch (const std::bad_alloc&) {
        return errs::Fail(std::string(errors::kOutOfMemory));
    }
    // Reached only for a Coding value outside the three cases.
    return errs::Fail(std::string(errors::kDecoderSetup));
}

// ---------------------------------------------------------------------------------------------
// URL-encoded

// a[b][c] -> a.b.c; "[]" is dropped; a "[" without a later "]" stays as it is.
std::string BracketsToDots(std::string_view key) {
    // The first "]" after a "[" closes it: "a[b][]c[d" gives "a.bc[d", and "a[[x]]" gives "a.[x]"
    // because the second "]" is copied as an ordinary character.
    std::string out;
    out.reserve(key.size());
    std::size_t i = 0;
    while (i < key.size()) {
        if (key[i] == '[') {
            std::size_t close = key.find(']', i + 1);
            if (close != std::string_view::npos) {
                if (close > i + 1) {
                    out.push_back('.');
                    out.append(key.substr(i + 1, close - i - 1));
                }
                i = close + 1;
                continue;
            }
        }
        out.push_back(key[i]);
        ++i;
    }
    return out;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    // A malformed escape such as "%zz" or a trailing "%" makes this fail, which the caller reports
    // as bad percent-encoding.
    auto pct = boost::urls::make_pct_string_view(text);
    if (!pct) {
        return std::nullopt;
    }
    boost::urls::encoding_opts opt;
    // With space_as_plus set, "+" decodes to a space, as form bodies require; "%2B" still gives a
    // literal "+".
    opt.space_as_plus = true;
    return pct->decode(opt);
}

// ---------------------------------------------------------------------------------------------
// Multipart

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are trimmed; CR and LF stay.
std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && IsSpaceOrTab(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsSpaceOrTab(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Case folding covers A–Z only; every other byte must match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

struct Param {
    std::string name;  // as written; compare without regard to case
    std::string value;
};

// Parameters of a header value after its first ";": name=token or name="quoted \" string".
// A malformed parameter ends the list; what was read before it is kept.
std::vector<Param> ParseParams(std::string_view header) {
    // Example: `form-data; flag; name="a\"b"; filename=x` yields name = a"b and filename = x,
    // while flag has no "=" and is skipped.
    std::vector<Param> params;
    std::size_t semi = header.find(';');
    if (semi == std::string_view::npos) {
        return params;
    }
    std::string_view rest = header.substr(semi + 1);
    while (!rest.empty()) {
        rest = TrimSpaces(rest);
        std::size_t eq = rest.find('=');
        std::size_t nextSemi = rest.find(';');
        // An "=" that lies past the next ";" belongs to a later parameter, so the current one has
        // no value.
        if (eq == std::string_view::npos || (nextSemi != std::string_view::npos && nextSemi < eq)) {
            // A name without a value: skip it.
            if (nextSemi == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(nextSemi + 1);
            continue;
        }
        // The name is trimmed but otherwise kept as written; an empty name (as in "; =v") is still
        // recorded.
        Param p{std::string(TrimSpaces(rest.substr(0, eq))), {}};
        rest.remove_prefix(eq + 1);
        rest = TrimSpaces(rest);
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            bool closed = false;
            while (i < rest.size()) {
                char c = rest[i];
                // A backslash takes the next character literally. A backslash as the very last
                // byte is kept as itself, and the quote then never closes.
                if (c == '\\' && i + 1 < rest.size()) {
                    p.value.push_back(rest[i + 1]);
                    i += 2;
                    continue;
                }
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                p.value.push_back(c);
                ++i;
            }
            if (!closed) {
                // An unclosed quoted value ends the list and this parameter is dropped.
                break;
            }
            rest.remove_prefix(i);
            // Text between the closing quote and the next ";" is ignored, so `name="a"xyz; b=c`
            // gives a and then b.
            std::size_t after = rest.find(';');
            rest = after == std::string_view::npos ? std::string_view{} : rest.substr(after + 1);
        } else {
            std::size_t end = rest.find(';');
            // A token value runs to the next ";" and is trimmed; it may be empty.
            p.value = std::string(TrimSpaces(rest.substr(0, end)));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        }
        params.push_back(std::move(p));
    }
    return params;
}

// Names compare without regard to case and the first match wins, so a repeated parameter keeps its
// first value.
const Param* FindParam(const std::vector<Param>& params, std::string_view name) {
    for (const auto& p : params) {
        if (EqualsIgnoreCase(p.name, name)) {
            return &p;
        }
    }
    return nullptr;
}

struct Delimiter {
    std::size_t start;  // where the CRLF before "--boundary" begins (or 0 at the body's start)
    std::size_t next;   // first byte after the delimiter line
    bool close;         // "--boundary--"
};

// Checks what follows "--boundary" at `at`: "--" (close delimiter) or transport padding and CRLF.
std::optional<Delimiter> DelimiterAt(std::string_view body, std::size_t start, std::size_t at) {
    // `at` is just past "--boundary". For the body "--b--" with boundary "b", at is 3, close is
    // true, i reaches 5, the body's end, and the result is {0, 5, close}.
    bool close = body.substr(at, 2) == "--";
    std::size_t i = close ? at + 2 : at;
    while (i < body.size() && IsSpaceOrTab(body[i])) {
        ++i;
    }
    // Spaces and tabs before the CRLF are allowed as transport padding.
    if (body.substr(i, 2) == "\r\n") {
        return Delimiter{start, i + 2, close};
    }
    // The close delimiter may end the body without a line end.
    if (close && i == body.size()) {
        return Delimiter{start, i, close};
    }
    return std::nullopt;
}

// The next delimiter line at or after `from`; the CRLF before it belongs to the delimiter.
std::optional<Delimiter> FindDelimiter(std::string_view body, std::string_view dashBoundary,
                                       std::size_t from) {
    // Only a delimiter at the very start of the body has no CRLF before it.
    if (from == 0 && StartsWith(body, dashBoundary)) {
        if (auto d = DelimiterAt(body, 0, dashBoundary.size())) {
            return d;
        }
    }
    std::string needle = "\r\n";
    needle.append(dashBoundary);
    std::size_t pos = from;
    while ((pos = body.find(needle, pos)) != std::string_view::npos) {
        // A match whose tail is neither "--" nor padding and CRLF (such as "--bx" for boundary
        // "b") is not a delimiter; the search resumes one byte later.
        if (auto d = DelimiterAt(body, pos, pos + needle.size())) {
            return d;
        }
        ++pos;
    }
    return std::nullopt;
}

// The Content-Disposition value of a part's header block, or nullopt when it has none. A line
// that starts with a space or tab continues the header before it (a folded header), so its
// parameters still count.
std::optional<std::string> ContentDisposition(std::string_view headers) {
    std::optional<std::string> found;
    // Reset on every unfolded line, so a folded line attaches only to the header line directly
    // before it.
    bool inDisposition = false;  // the last header line began Content-Disposition
    while (!headers.empty()) {
        std::size_t eol = headers.find("\r\n");
        std::string_view line = headers.substr(0, eol);
        headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
        if (!line.empty() && IsSpaceOrTab(line.front())) {
            if (inDisposition) {
                // Only reachable after the Content-Disposition line set found. The continuation is
                // appended with its leading white space, so "form-data;" followed by the line `
                // name="a"` joins to "form-data; name=\"a\"".
                found->append(line);
            }
            continue;
        }
        std::size_t colon = line.find(':');
        inDisposition = colon != std::string_view::npos &&
                        EqualsIgnoreCase(TrimSpaces(line.substr(0, colon)), "content-disposition");
        if (inDisposition) {
            // A later Content-Disposition header replaces an earlier one.
            found = std::string(line.substr(colon + 1));
        }
    }
    if (found) {
        *found = std::string(TrimSpaces(*found));
    }
    return found;
}

// Adds the part's field to `out` when it is a named form-data text field.
void AddField(std::string_view headers, std::string_view content, Pairs& out) {
    auto found = ContentDisposition(headers);
    if (!found) {
        return;
    }
    // The view points into *found, which lives until the function returns.
    std::string_view disposition = *found;
    // The type is the text before the first ";", compared without regard to case.
    std::string_view type = TrimSpaces(disposition.substr(0, disposition.find(';')));
    if (!EqualsIgnoreCase(type, "form-data")) {
        return;
    }
    auto params = ParseParams(disposition);
    const Param* name = FindParam(params, "name");
    // Nameless parts and file parts are skipped silently rather than failing the body.
    if (name == nullptr || FindParam(params, "filename") != nullptr ||
        FindParam(params, "filename*") != nullptr) {
        return;
    }
    // Content is copied byte for byte, with no charset or transfer-encoding handling.
    out.emplace_back(name->value, std::string(content));
}

errs::Result<Pairs> SplitMultipart(std::string_view body, std::string_view boundary) {
    std::string dashBoundary = "--";
    dashBoundary.append(boundary);

    // Everything before the first delimiter is preamble and is ignored; a body with no delimiter
    // at all fails.
    auto delim = FindDelimiter(body, dashBoundary, 0);
    if (!delim) {
        return errs::Fail(std::string(errors::kMalformedMultipart));
    }
    Pairs out;
    std::size_t parts = 0;
    // The loop ends at the close delimiter, so any epilogue after it is never read.
    while (!delim->close) {
        // Counted before the part is examined, so skipped parts count toward kMaxMultipartParts
        // too.
        if (++parts > kMaxMultipartParts) {
            return errs::Fail(std::string(errors::kTooManyParts));
        }
        std::size_t partStart = delim->next;
        // Start two bytes early so a delimiter right after this one (an empty part) is found.
        auto next = FindDelimiter(body, dashBoundary, partStart - 2);
        if (!next) {
            return errs::Fail(std::string(errors::kMalformedMultipart));
        }
        // An empty part (delimiter right after delimiter) has neither headers nor content.
        std::string_view part = body.substr(partStart, std::max(next->start, partStart) - partStart);
        std::string_view headers;
        std::string_view content;
        // A part that starts with CRLF has an empty header block, and everything after that CRLF
        // is content.
        if (StartsWith(part, "\r\n")) {
            content = part.substr(2);
        } else if (std::size_t end = part.find("\r\n\r\n"); end != std::string_view::npos) {
            headers = part.substr(0, end);
            content = part.substr(end + 4);
        } else if (part.ends_with("\r\n") || part.empty()) {
            // Headers whose blank line is the delimiter's own CRLF: no content.
            headers = part;
        } else {
            // Header text that does not end in a line end cannot be split from content.
            return errs::Fail(std::string(errors::kMalformedMultipart));
        }
        AddField(headers, content, out);
        // The delimiter just found becomes the current one; if it is the close delimiter, the loop
        // ends.
        delim = next;
    }
    return out;
}

}  // namespace

// Example: "Text/Plain; x=a+b" lower-cases to "text/plain; x=a+b". Its "+" lies after the ";", so
// only the parameters are cut and the result is "text/plain".
std::string NormalizeContentType(std::string_view contentType) {
    std::string value;
    value.reserve(contentType.size());
    for (std::size_t i = 0; i < contentType.size(); ++i) {
        // Every byte outside the two special sequences and A–Z is copied unchanged.
        auto c = static_cast<unsigned char>(contentType[i]);
        std::string_view rest = contentType.substr(i);
        // The only letters outside ASCII whose lower case is an ASCII letter.
        if (StartsWith(rest, "\xC4\xB0")) {  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
            value.push_back('i');
            // Together with the loop's own increment, this consumes the two-byte sequence.
            ++i;
        } else if (StartsWith(rest, "\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
            value.push_back('k');
            // Together with the loop's own increment, this consumes the three-byte sequence.
            i += 2;
        } else {
            value.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
        }
    }

    // Only the first "+" is considered.
    std::size_t plus = value.find('+');
    if (plus != std::string::npos) {
        std::size_t semi = value.find(';');
        if (semi != std::string::npos && semi < plus) {
            value.resize(semi);
            return value;
        }
        std::string suffix =
            value.substr(plus + 1, semi == std::string::npos ? std::string::npos : semi - plus - 1);
        std::size_t slash = value.find('/');
        if (slash != std::string::npos) {
            value.resize(slash + 1);
            value.append(suffix);
        }
    }
    std::size_t semi = value.find(';');
    if (semi != std::string::npos) {
        value.resize(semi);
    }
    return value;
}

Reader ChooseReader(std::string_view normalizedContentType) {
    std::string_view ct = normalizedContentType;
    // Checked first, so any type ending in "json", such as "text/json", reads as JSON.
    if (ct.ends_with("json")) {
        return Reader::kJson;
    }
    if (StartsWith(ct, "application/x-www-form-urlencoded")) {
        return Reader::kUrlEncoded;
    }
    if (StartsWith(ct, "multipart/form-data")) {
        return Reader::kMultipart;
    }
    if (StartsWith(ct, "text/xml") || StartsWith(ct, "application/xml")) {
        return Reader::kXml;
    }
    return Reader::kUnsupported;
}

errs::Result<std::string> Decompress(std::string body, std::string_view encoding) {
    std::vector<std::string_view> items;
    // Example: "gzip, br" gives the items "gzip" and "br". Only leading spaces are trimmed, so
    // "gzip ,br" yields the unknown item "gzip ". An empty header yields one empty item.
    for (std::size_t start = 0;;) {
        std::size_t comma = encoding.find(',', start);
        std::string_view item =
            encoding.substr(start, comma == std::string_view::npos ? comma : comma - start);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        items.push_back(item);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }

    // The body is moved in, and each stage replaces `current` with its output.
    std::string current = std::move(body);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto coding = CodingOf(items[i]);
        if (!coding) {
            // A lone unknown item, including the empty item from an absent header, leaves the body
            // unchanged.
            if (items.size() == 1) {
                return current;
            }
            // Stop here: keep what the earlier items decoded, nothing when this is the first.
            return i == 0 ? std::string{} : current;
        }
        auto decoded = Undo(*coding, current);
        if (!decoded) {
            // The first failing stage's error is passed through with its message.
            return errs::Fail(std::move(decoded.error()));
        }
        current = std::move(*decoded);
    }
    return current;
}

errs::Status VisitUrlEncoded(std::string_view body, const PairVisitor& visit) {
    try {
        std::size_t start = 0;
        // Setting start to size + 1 after the last piece ends the loop; with <=, a body that ends
        // in "&" still gets its trailing empty piece examined and skipped. Example: "a=1&&b" gives
        // ("a", "1") and then ("b", "").
        while (start <= body.size()) {
            std::size_t amp = body.find('&', start);
            std::string_view piece = body.substr(start, amp == std::string_view::npos ? amp : amp - start);
            start = amp == std::string_view::npos ? body.size() + 1 : amp + 1;
            if (piece.empty()) {
                continue;
            }
            std::size_t eq = piece.find('=');
            // Keys are percent-decoded before brackets are rewritten, so "a%5Bb%5D" also becomes
            // "a.b".
            auto key = PercentDecode(piece.substr(0, eq));
            auto value =
                PercentDecode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
            if (!key || !value) {
                return errs::Fail(std::string(errors::kBadPercentEncoding));
            }
            // Key and value are temporaries that die after the call; a visitor that keeps them
            // must copy.
            visit(BracketsToDots(*key), *value);
        }
        return {};
    } catch (const std::bad_alloc&) {
        return errs::Fail(std::string(errors::kOutOfMemory));
    }
}

errs::Result<Pairs> ParseUrlEncoded(std::string_view body) {
    try {
        Pairs pairs;
        auto visited = VisitUrlEncoded(
            body, [&](std::string_view key, std::string_view value) { pairs.emplace_back(key, value); });
        if (!visited) {
            return errs::Fail(std::move(visited.error()));
        }
        return pairs;
    } catch (const std::bad_alloc&) {
        return errs::Fail(std::string(errors::kOutOfMemory));
    }
}

errs::Result<Pairs> ParseMultipart(std::string_view body, std::string_view contentType) {
    try {
        // Parameters start after the first ";", so for `multipart/form-data; boundary="x y"` the
        // boundary is "x y". An empty boundary or one longer than 70 characters is refused.
        auto params = ParseParams(contentType);
        const Param* boundary = FindParam(params, "boundary");
        if (boundary == nullptr || boundary->value.empty() || boundary->value.size() > kMaxBoundaryLength) {
            return errs::Fail(std::string(errors::kNoBoundary));
        }
        return SplitMultipart(body, boundary->value);
    } catch (const std::bad_alloc&) {
        return errs::Fail(std::string(errors::kOutOfMemory));
    }
}

}  // namespace forms
