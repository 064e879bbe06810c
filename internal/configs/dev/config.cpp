/*
 * Loads the configuration record in four steps: find the first candidate file under the working
 * directory's internal/configs/dev, read its bytes, parse them with yaml-cpp, and decode three
 * text fields. Parse copies the yaml-cpp document into a Value tree through Copier, which
 * lower-cases keys, types plain scalars by YAML's core schema, applies merge keys and bounds both
 * nesting depth and total node count. Decode tries every field before it returns, so one failing
 * run reports all bad fields, sorted under one header. Load tags each failure with its stage.
 * Instance runs Load once per process, logs any failure, and hands the same outcome to every later
 * caller.
 */
#include "internal/configs/dev/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "pkg/logging/logging.hpp"

namespace config {
namespace {

// Joined to the absolute working directory in Load; kName only appears in the not-found message.
constexpr std::string_view kDirectory = "internal/configs/dev";
constexpr std::string_view kName = "config";
// FindFile tries these in this order, and whichever it takes is parsed as YAML whatever its
// extension. The bare "config" is last, so it is read only when none of the twelve named files
// exists.
constexpr std::array<std::string_view, 13> kCandidates = {
    "config.json",  "config.toml", "config.yaml", "config.yml",    "config.properties",
    "config.props", "config.prop", "config.hcl",  "config.tfvars", "config.dotenv",
    "config.env",   "config.ini",  "config",
};

// yaml-cpp shares aliased nodes and lets an alias point into its own anchor, so a copy of the
// document could loop forever or blow up exponentially; these bound the copy.
constexpr int kMaxDepth = 512;
// Counted per visit in Copy, so an anchor reached through ten aliases costs ten copies of its
// subtree, and nesting such lists multiplies the count.
constexpr std::size_t kMaxNodes = 1'000'000;
constexpr std::string_view kTooDeep = "aliases nest the document too deeply";
// The number in this text repeats kMaxNodes; no code ties the two together.
constexpr std::string_view kTooLarge = "aliases expand the document beyond 1000000 nodes";
constexpr std::string_view kBadMerge = "a merge key (<<) needs a mapping or a list of mappings";
constexpr std::string_view kTopNotMapping = "the top level of the document is not a mapping";

// These patterns are passed through fmt::runtime in Decode and DecodeText. The placeholders are,
// in order, the field name, the kind name, and for kUnconvertible the rendered value.
constexpr std::string_view kExpectedMap = "'{}' expected a map, got '{}'";
constexpr std::string_view kUnconvertible =
    "'{}' expected type 'string', got unconvertible type '{}', value: '{}'";
// The count fills this header, and each sorted failure follows on its own "* " line, with no
// newline after the last.
constexpr std::string_view kDecodingHeader = "{} error(s) decoding:\n\n";

// The document with every key lower-cased and every scalar resolved to its type.
struct Value {
    // kNull also stands for every yaml-cpp node type other than scalar, sequence and map.
    enum class Kind { kNull, kString, kInt, kFloat, kBool, kList, kMap };

    Kind kind = Kind::kNull;
    // kBool holds "1" or "0"; kInt holds plain decimal digits; kFloat holds FormatFloat's output
    // or "+Inf", "-Inf", "NaN"; kString holds the scalar as written. The text is empty for null,
    // lists and maps.
    std::string text;  // scalars: the text form a text field receives
    // Only used for kList, as entries is only used for kMap.
    std::vector<Value> items;
    // Copy keeps keys unique by replacing a repeated key's value in place, and merged keys are
    // only appended when absent.
    std::vector<std::pair<std::string, Value>> entries;  // keys unique, in document order

    // Builds a scalar, or an empty list or map whose children the caller appends.
    static Value Of(Kind kind, std::string text = {}) {
        Value v;
        v.kind = kind;
        v.text = std::move(text);
        return v;
    }

    // Linear, exact comparison. Callers pass lower-case keys because Copy lower-cases every stored
    // key. The pointer aims into entries and holds only while entries is left unchanged. nullptr
    // means the key is absent.
    const Value* Find(std::string_view key) const {
        for (const auto& [k, v] : entries) {
            if (k == key) {
                return &v;
            }
        }
        return nullptr;
    }
};

// Used for the "got '...'" part of decoding failures. "unknown" is only reached by a value outside
// the enumerators.
std::string_view KindName(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::kNull:
            return "null";
        case Value::Kind::kString:
            return "string";
        case Value::Kind::kInt:
            return "int";
        case Value::Kind::kFloat:
            return "float";
        case Value::Kind::kBool:
            return "bool";
        case Value::Kind::kList:
            return "list";
        case Value::Kind::kMap:
            return "map";
    }
    return "unknown";
}

// A value as it shows in a decoding failure, in YAML's flow style.
std::string Render(const Value& v) {
    // Booleans render as the YAML words rather than their stored "1"/"0", and text renders
    // unquoted. For example, the value [x, true] shows as "[x, true]". Map keys show lower-cased
    // and in Copy's order, merged keys last.
    switch (v.kind) {
        case Value::Kind::kNull:
            return "null";
        case Value::Kind::kBool:
            return v.text == "1" ? "true" : "false";
        case Value::Kind::kList: {
            std::string out = "[";
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                out += (i == 0 ? "" : ", ") + Render(v.items[i]);
            }
            return out + "]";
        }
        case Value::Kind::kMap: {
            std::string out = "{";
            for (std::size_t i = 0; i < v.entries.size(); ++i) {
                out += (i == 0 ? "" : ", ") + v.entries[i].first + ": " + Render(v.entries[i].second);
            }
            return out + "}";
        }
        default:
            return v.text;
    }
}

// ASCII only: bytes 0x80 and above pass through unchanged, so letters outside ASCII keep their
// case. The unsigned char parameter keeps bytes with the high bit set from becoming negative.
std::string Lower(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return s;
}

// An empty string never passes. This is why "0x" alone is no hex number, "-" alone is no integer
// and "." is no float.
bool AllOf(std::string_view s, std::string_view alphabet) {
    return !s.empty() && s.find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view kDigits = "0123456789";

// Decimal digits with an optional sign, written as the plain decimal integer (any length).
std::string NormalizeDecimal(std::string_view s) {
    // Requires a non-empty string of digits after at most one sign, which ResolvePlain checks
    // first. Examples: "-007" drops the zeros and keeps the sign, giving "-7"; "+7" gives "7";
    // "-0" gives "0", because zero never keeps a sign. There is no length limit, so 30-digit
    // integers stay exact.
    const bool negative = s.front() == '-';
    if (s.front() == '-' || s.front() == '+') {
        s.remove_prefix(1);
    }
    const auto first = s.find_first_not_of('0');
    if (first == std::string_view::npos) {
        return "0";
    }
    return (negative ? "-" : "") + std::string(s.substr(first));
}

// Parses into 64 bits, so leading zeros are fine and a sign is refused. Overflow returns nullopt;
// the hex or octal scalar then matches nothing else in ResolvePlain and stays text as written.
std::optional<std::string> FromBase(std::string_view digits, int base) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;  // too large for 64 bits: kept as written
    }
    return std::to_string(n);
}

// The float pattern of YAML's core schema, without the infinities and NaN.
bool IsCoreFloat(std::string_view s) {
    // Accepts an optional sign, digits with at most one dot, and an optional exponent with
    // optional sign and at least one digit. Examples: ".5", "1.", "1e3" and "-2.5e-3" pass; ".",
    // "e3", "1.2.3" and "1_000" fail. Plain integers also pass, but ResolvePlain tests for
    // integers first.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        s.remove_prefix(1);
    }
    // When there is no 'e' or 'E', exp is npos and the mantissa is the whole string.
    const auto exp = s.find_first_of("eE");
    std::string_view mantissa = s.substr(0, exp);
    if (exp != std::string_view::npos) {
        std::string_view e = s.substr(exp + 1);
        if (!e.empty() && (e.front() == '-' || e.front() == '+')) {
            e.remove_prefix(1);
        }
        if (!AllOf(e, kDigits)) {
            return false;
        }
    }
    const auto dot = mantissa.find('.');
    if (dot == std::string_view::npos) {
        return AllOf(mantissa, kDigits);
    }
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction = mantissa.substr(dot + 1);
    // A leading dot needs fraction digits: ".5" passes, a lone "." does not.
    if (whole.empty()) {
        return AllOf(fraction, kDigits);
    }
    // A trailing dot with no fraction, as in "1.", is allowed.
    return AllOf(whole, kDigits) && (fraction.empty() || AllOf(fraction, kDigits));
}

// Shortest decimal form that reads back as the same double, never with an exponent.
std::string FormatFloat(double d) {
    // Same spellings ResolvePlain gives the .inf and .nan scalars, so both routes render alike.
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d > 0 ? "+Inf" : "-Inf";
    }
    // Fixed format with no precision asks to_chars for the shortest round-tripping digits without
    // an exponent. For example, 1E21 becomes "1000000000000000000000" and -2.5e-3 becomes
    // "-0.0025". std::to_string is only the fallback when the buffer is too small.
    std::array<char, 1100> buf{};  // the longest fixed form of a double is about 770 characters
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf.data(), end) : std::to_string(d);
}

// A plain scalar typed by YAML's core schema (int, float, bool; null is yaml-cpp's own).
Value ResolvePlain(const std::string& s) {
    // Only these three spellings per value count as booleans, so "tRUE", "yes" and "off" fall
    // through and stay text.
    if (s == "true" || s == "True" || s == "TRUE") {
        return Value::Of(Value::Kind::kBool, "1");
    }
    if (s == "false" || s == "False" || s == "FALSE") {
        return Value::Of(Value::Kind::kBool, "0");
    }
    const std::string_view sv = s;
    // At most one sign is stripped. Decimal is tried before hex and octal, so "007" is the integer
    // 7 and not an octal number.
    const std::string_view unsigned_part = !sv.empty() && (sv[0] == '-' || sv[0] == '+') ? sv.substr(1) : sv;
    if (AllOf(unsigned_part, kDigits)) {
        return Value::Of(Value::Kind::kInt, NormalizeDecimal(sv));
    }
    // Hex and octal need a lower-case prefix and no sign, so "0X1F" and "-0x1" stay text. Values
    // beyond 64 bits also stay text.
    if (sv.starts_with("0x") && AllOf(sv.substr(2), "0123456789abcdefABCDEF")) {
        if (auto n = FromBase(sv.substr(2), 16)) {
            return Value::Of(Value::Kind::kInt, *n);
        }
    }
    if (sv.starts_with("0o") && AllOf(sv.substr(2), "01234567")) {
        if (auto n = FromBase(sv.substr(2), 8)) {
            return Value::Of(Value::Kind::kInt, *n);
        }
    }
    // Infinity takes a sign, which the text keeps; NaN takes none. A signed ".nan" then fails
    // IsCoreFloat as well and stays text.
    if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
        return Value::Of(Value::Kind::kFloat, sv.front() == '-' ? "-Inf" : "+Inf");
    }
    if (sv == ".nan" || sv == ".NaN" || sv == ".NAN") {
        return Value::Of(Value::Kind::kFloat, "NaN");
    }
    if (IsCoreFloat(sv)) {
        // from_chars refuses a leading '+' but accepts '-', so only '+' is stripped. A value out
        // of double range such as 1e400 makes from_chars report an error, and the scalar stays
        // text as written.
        const std::string_view digits = sv.front() == '+' ? sv.substr(1) : sv;
        double d = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        if (ec == std::errc() && end == digits.data() + digits.size()) {
            return Value::Of(Value::Kind::kFloat, FormatFloat(d));
        }
    }
    return Value::Of(Value::Kind::kString, s);
}

// yaml-cpp gives a plain scalar the tag "?". An explicit !!int, !!float or !!bool is only typed
// the same way, so "!!int abc" still ends up as the text "abc". YAML nulls are not scalars here:
// Copy's default branch turns them into kNull.
Value FromScalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    // "?" marks a plain scalar; quoted and block scalars ("!") and !!str stay text.
    if (tag == "?" || tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
        tag == "tag:yaml.org,2002:bool") {
        return ResolvePlain(node.Scalar());
    }
    return Value::Of(Value::Kind::kString, node.Scalar());
}

std::string AtMark(const YAML::Mark& mark, std::string_view message) {
    return fmt::format("line {}, column {}: {}", mark.line + 1, mark.column + 1, message);
}

// The value of a merge key ("<<") is a mapping or a list of mappings.
errs::Status CollectMerge(Value v, const YAML::Mark& mark, std::vector<Value>& merged) {
    // An empty list passes and merges nothing; a list with any non-map item fails as a whole.
    if (v.kind == Value::Kind::kMap) {
        merged.push_back(std::move(v));
        return {};
    }
    if (v.kind == Value::Kind::kList &&
        std::ranges::all_of(v.items, [](const Value& item) { return item.kind == Value::Kind::kMap; })) {
        std::ranges::move(v.items, std::back_inserter(merged));
        return {};
    }
    return errs::Fail(AtMark(mark, kBadMerge));
}

// One Copier serves one document: nodes accumulates across the whole tree, while depth follows
// each path. An alias that points into its own anchor, as in "a: &x [*x]", recurses until depth
// passes kMaxDepth.
struct Copier {
    std::size_t nodes = 0;

    errs::Result<Value> Copy(const YAML::Node& node, int depth) {
        // The root has depth 0, so nodes down to depth 512 are copied. Depth is checked before the
        // node is counted.
        if (depth > kMaxDepth) {
            return errs::Fail(std::string(kTooDeep));
        }
        // Every visit counts, including repeats through aliases, so the limit caps the work done
        // as well as the size of the result.
        if (++nodes > kMaxNodes) {
            return errs::Fail(std::string(kTooLarge));
        }
        switch (node.Type()) {
            case YAML::NodeType::Scalar:
                return FromScalar(node);
            case YAML::NodeType::Sequence: {
                Value out = Value::Of(Value::Kind::kList);
                // The first failing child ends the copy, and its failure is returned unchanged.
                for (const auto& item : node) {
                    auto v = Copy(item, depth + 1);
                    if (!v) {
                        return v;
                    }
                    out.items.push_back(std::move(*v));
                }
                return out;
            }
            case YAML::NodeType::Map: {
                Value out = Value::Of(Value::Kind::kMap);
                std::vector<Value> merged;  // "<<" mappings, the first one given wins
                for (const auto& kv : node) {
                    // The value under a skipped key is never copied, so it counts toward neither
                    // limit.
                    if (!kv.first.IsScalar()) {
                        continue;  // a collection as key can name no field
                    }
                    // The value is copied before the merge check. A merged value therefore counts
                    // toward both limits, and its own copy failures come before the merge-shape
                    // failure.
                    auto v = Copy(kv.second, depth + 1);
                    if (!v) {
                        return v;
                    }
                    // Only a plain << merges. A quoted "<<" falls through and is stored as an
                    // ordinary key, so it sets no field.
                    if (kv.first.Tag() == "?" && kv.first.Scalar() == "<<") {
                        if (auto ok = CollectMerge(std::move(*v), kv.second.Mark(), merged); !ok) {
                            return errs::Fail(std::move(ok.error()));
                        }
                        continue;
                    }
                    // Example: "URI: a" followed by "uri: b" leaves one entry "uri" with value b,
                    // at the position of the first.
                    std::string key = Lower(kv.first.Scalar());
                    auto same = std::ranges::find(out.entries, key, &std::pair<std::string, Value>::first);
                    if (same != out.entries.end()) {
                        same->second = std::move(*v);  // keys equal but for case: the later wins
                    } else {
                        out.entries.emplace_back(std::move(key), std::move(*v));
                    }
                }
                // Keys of the mapping itself win over merged ones.
                for (auto& m : merged) {
                    for (auto& [key, v] : m.entries) {
                        if (out.Find(key) == nullptr) {
                            out.entries.emplace_back(std::move(key), std::move(v));
                        }
                    }
                }
                return out;
            }
            default:
                // Null and undefined nodes become kNull, which the decoder treats as absent.
                return Value{};
        }
    }
};

// Every Parse failure, including yaml-cpp's own messages, carries this prefix.
std::string ParseFailure(std::string_view message) {
    return std::string(errors::kWhileParsing) + std::string(message);
}

// yaml-cpp reports syntax errors by throwing. Their what() text, such as "yaml-cpp: error at line
// ...", becomes the failure. An empty or comments-only document loads as a null root and decodes
// to an empty map, leaving every field empty.
errs::Result<Value> Parse(const std::string& bytes) {
    try {
        const YAML::Node root = YAML::Load(bytes);
        if (root.IsNull()) {
            return Value::Of(Value::Kind::kMap);  // an empty document sets nothing
        }
        if (!root.IsMap()) {
            return errs::Fail(ParseFailure(AtMark(root.Mark(), kTopNotMapping)));
        }
        auto copied = Copier{}.Copy(root, 0);
        if (!copied) {
            return errs::Fail(ParseFailure(copied.error().message));
        }
        return copied;
    } catch (const std::exception& e) {
        return errs::Fail(ParseFailure(e.what()));
    }
}

// Go-style %q: double quotes, backslash escapes for quotes, backslashes and unprintable bytes.
std::string Quote(std::string_view s) {
    // Used to quote names in the not-found message. Printable ASCII is copied as is. Other control
    // bytes and DEL without a short escape become \x and two lower-case hex digits.
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    out += (c < 0x20 || c == 0x7f) ? fmt::format("\\x{:02x}", c)
                                                   : std::string(1, static_cast<char>(c));
            }
            ++i;
            continue;
        }
        // Multi-byte UTF-8: copied when well formed, otherwise each byte escaped.
        const std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
        std::uint32_t rune = len == 4 ? (c & 0x07u) : len == 3 ? (c & 0x0fu) : (c & 0x1fu);
        // Lead bytes 0xc0 and 0xc1 would start overlong forms and above 0xf4 would exceed
        // U+10FFFF, so both are refused. A sequence cut off by the end of the string is refused
        // too.
        bool ok = len != 0 && c >= 0xc2 && c <= 0xf4 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc & 0xc0u) == 0x80u;
            rune = (rune << 6) | (cc & 0x3fu);
        }
        // Overlong encodings, surrogates and code points past U+10FFFF are refused. Only the lead
        // byte is escaped here; the loop goes on at the next byte, which as a continuation byte is
        // escaped in turn.
        const std::uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        ok = ok && rune >= least && rune <= 0x10ffff && (rune < 0xd800 || rune > 0xdfff);
        if (!ok) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
        } else if (rune < 0xa0) {
            out += fmt::format("\\u{:04x}", rune);  // C1 control characters
            i += len;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out + "\"";
}

// Example: "open /abs/config.yaml: No such device or address", with the path unquoted and the
// system's message for the error number.
std::string OsError(std::string_view op, const std::filesystem::path& path, int error) {
    return fmt::format("{} {}: {}", op, path.string(), std::system_category().message(error));
}

// First candidate that exists and is not a directory; one whose status fails is passed over.
std::optional<std::filesystem::path> FindFile(const std::filesystem::path& dir) {
    // std::filesystem::status follows symlinks, so a dangling link or a link to a directory is
    // passed over. A socket or FIFO is taken, and ReadFile then succeeds or fails on it.
    for (const std::string_view name : kCandidates) {
        std::filesystem::path path = dir / name;
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
            continue;
        }
        return path;
    }
    return std::nullopt;
}

errs::Result<std::string> ReadFile(const std::filesystem::path& path) {
    // Non-blocking so that a FIFO under a candidate's name cannot hang the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errs::Fail(OsError("open", path, errno));
    }
    std::string bytes;
    std::array<char, 65536> buf{};
    for (;;) {
        // Reads until end of file and retries a read cut short by a signal. The error number is
        // saved before close, because close may change errno.
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return errs::Fail(OsError("read", path, error));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Absent and null leave out at its default empty text. A list or map records a failure naming the
// field, its kind and its rendered value, and leaves out untouched. Any scalar gives its text, so
// numbers and booleans are accepted.
void DecodeText(std::string_view field, const Value* v, std::string& out,
                std::vector<std::string>& failures) {
    if (v == nullptr || v->kind == Value::Kind::kNull) {
        return;
    }
    if (v->kind == Value::Kind::kList || v->kind == Value::Kind::kMap) {
        failures.push_back(fmt::format(fmt::runtime(kUnconvertible), field, KindName(v->kind), Render(*v)));
        return;
    }
    out = v->text;
}

// The nested key wins over the dotted top-level one when both are given.
const Value* NestedOrDotted(const Value& root, const Value* mongo, std::string_view key) {
    // The nested value is used only when mongo is a map and holds a non-null entry. Otherwise the
    // top-level dotted key, such as "mongo.uri", is read. It is still read when mongo itself is
    // text and already counted as a failure.
    if (mongo != nullptr && mongo->kind == Value::Kind::kMap) {
        const Value* nested = mongo->Find(key);
        if (nested != nullptr && nested->kind != Value::Kind::kNull) {
            return nested;
        }
    }
    return root.Find("mongo." + std::string(key));
}

// Every field is decoded even after earlier failures, so one message lists them all. A non-map
// mongo is itself one failure.
std::expected<Config, errs::Error> Decode(const Value& root) {
    Config cfg;
    std::vector<std::string> failures;
    const Value* mongo = root.Find("mongo");
    if (mongo != nullptr && mongo->kind != Value::Kind::kNull && mongo->kind != Value::Kind::kMap) {
        failures.push_back(fmt::format(fmt::runtime(kExpectedMap), "Mongo", KindName(mongo->kind)));
    }
    DecodeText("Mongo.URI", NestedOrDotted(root, mongo, "uri"), cfg.Mongo.URI, failures);
    DecodeText("Mongo.Database", NestedOrDotted(root, mongo, "database"), cfg.Mongo.Database, failures);
    DecodeText("SecretKey", root.Find("secretkey"), cfg.SecretKey, failures);
    if (failures.empty()) {
        return cfg;
    }
    // Plain byte order: 'Mongo' sorts before 'Mongo.Database', then 'Mongo.URI', then 'SecretKey'.
    // Two failures read "2 error(s) decoding:\n\n* first\n* second".
    std::ranges::sort(failures);
    std::string text = fmt::format(fmt::runtime(kDecodingHeader), failures.size());
    for (std::size_t i = 0; i < failures.size(); ++i) {
        text += (i == 0 ? "* " : "\n* ") + failures[i];
    }
    return errs::Fail(std::move(text));
}

}  // namespace

// Every failure before Decode, parse errors included, is stage kRead; only Decode's failures are
// kDecode.
std::expected<Config, LoadError> Load(const std::filesystem::path& workingDirectory) {
    auto readFailure = [](std::string message) {
        return std::unexpected(LoadError{Stage::kRead, errs::Error{std::move(message)}});
    };
    std::error_code ec;
    // absolute does not check that the path exists. It only fails when it cannot get the current
    // directory for a relative path, reported under the label "getwd".
    const std::filesystem::path base = std::filesystem::absolute(workingDirectory, ec);
    if (ec) {
        return readFailure(OsError("getwd", workingDirectory, ec.value()));
    }
    // Normalizing is purely textual: "root/sub/.././" joined with the directory becomes
    // "root/internal/configs/dev", without looking at the disk.
    const std::filesystem::path dir = (base / kDirectory).lexically_normal();
    const auto file = FindFile(dir);
    if (!file) {
        // Example: Config File "config" Not Found in "[/abs/internal/configs/dev]", with any
        // quotes, backslashes or control bytes in the directory escaped by Quote.
        return readFailure(
            fmt::format("Config File {} Not Found in {}", Quote(kName), Quote("[" + dir.string() + "]")));
    }
    auto bytes = ReadFile(*file);
    if (!bytes) {
        return readFailure(std::move(bytes.error().message));
    }
    auto document = Parse(*bytes);
    if (!document) {
        return readFailure(std::move(document.error().message));
    }
    auto cfg = Decode(*document);
    if (!cfg) {
        return std::unexpected(LoadError{Stage::kDecode, std::move(cfg.error())});
    }
    return std::move(*cfg);
}

// The stored result lives until the process ends, so the returned pointer stays valid and every
// successful call returns the same address. A failure is copied out to each caller.
errs::Result<const Config*> Instance() {
    // A function-local static is the run-once guard: concurrent first callers wait for the load.
    static const errs::Result<Config> stored = []() -> errs::Result<Config> {
        std::error_code ec;
        // If the current directory cannot be determined, the failure is kRead with the label
        // "getwd" and the path ".".
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        auto loaded = ec ? std::expected<Config, LoadError>(std::unexpected(
                               LoadError{Stage::kRead, errs::Error{OsError("getwd", ".", ec.value())}}))
                         : Load(cwd);
        if (loaded) {
            return std::move(*loaded);
        }
        const std::string_view prefix =
            loaded.error().stage == Stage::kRead ? errors::kUnableToRead : errors::kUnableToDecode;
        // This sits inside the one-time initializer, so a failure is logged once per process
        // however often Instance is called.
        logging::Println(std::string(prefix) + loaded.error().error.message);
        return errs::Fail(std::move(loaded.error().error));
    }();
    if (!stored) {
        return errs::Fail(stored.error());
    }
    return &*stored;
}

}  // namespace config
