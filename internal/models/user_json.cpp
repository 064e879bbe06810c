#include "internal/models/user_json.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/models/fold.hpp"
#include "pkg/json/utf8.hpp"

namespace models {

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Room for a typical record with a few addresses, so the writer rarely grows its buffer.
constexpr std::size_t kUserJsonReserve = 512;
constexpr std::size_t kAddressJsonReserve = 192;

void WriteAddress(json::Writer& w, const DeliveryAddress& a) {
    w.BeginObject();
    w.Key("recipient_name");
    w.String(a.RecipientName);
    w.Key("contact_number");
    w.String(a.ContactNumber);
    w.Key("address_line");
    w.String(a.AddressLine);
    w.Key("ward");
    w.String(a.Ward);
    w.Key("district");
    w.String(a.District);
    w.Key("province");
    w.String(a.Province);
    w.Key("country");
    w.String(a.Country);
    w.Key("is_default");
    w.Bool(a.IsDefault);
    w.EndObject();
}

}  // namespace

void WriteObjectID(json::Writer& w, const ObjectID& id) {
    // Hex digits need no escaping: write the quoted text straight from a stack buffer.
    std::array<char, 26> buf;
    buf.front() = '"';
    id.WriteHex(buf.data() + 1);
    buf.back() = '"';
    w.Raw(std::string_view(buf.data(), buf.size()));
}

void WriteUser(json::Writer& w, const User& user) {
    w.BeginObject();
    w.Key("_id");
    WriteObjectID(w, user.ID);
    w.Key("username");
    w.String(user.Username);
    w.Key("email");
    w.String(user.Email);
    w.Key("password");
    w.String(user.Password);
    w.Key("phone_number");
    w.String(user.PhoneNumber);
    w.Key("is_admin");
    w.Bool(user.IsAdmin);
    w.Key("delivery_addresses");
    if (user.DeliveryAddresses) {
        w.BeginArray();
        for (const DeliveryAddress& a : *user.DeliveryAddresses) {
            WriteAddress(w, a);
        }
        w.EndArray();
    } else {
        w.Null();
    }
    w.EndObject();
}

std::string UserToJson(const User& user) {
    std::size_t reserve = kUserJsonReserve;
    if (user.DeliveryAddresses) {
        reserve += user.DeliveryAddresses->size() * kAddressJsonReserve;
    }
    json::Writer w(reserve);
    WriteUser(w, user);
    return w.Take();
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

enum class Field {
    kNone,
    kID,
    kUsername,
    kEmail,
    kPassword,
    kPhoneNumber,
    kIsAdmin,
    kAddresses,
    kRecipientName,
    kContactNumber,
    kAddressLine,
    kWard,
    kDistrict,
    kProvince,
    kCountry,
    kIsDefault,
};

struct KeyEntry {
    std::string_view name;
    Field field;
};

constexpr KeyEntry kUserKeys[] = {
    {"_id", Field::kID},
    {"username", Field::kUsername},
    {"email", Field::kEmail},
    {"password", Field::kPassword},
    {"phone_number", Field::kPhoneNumber},
    {"is_admin", Field::kIsAdmin},
    {"delivery_addresses", Field::kAddresses},
};

constexpr KeyEntry kLoginKeys[] = {
    {"email", Field::kEmail},
    {"password", Field::kPassword},
};

constexpr KeyEntry kAddressKeys[] = {
    {"recipient_name", Field::kRecipientName},
    {"contact_number", Field::kContactNumber},
    {"address_line", Field::kAddressLine},
    {"ward", Field::kWard},
    {"district", Field::kDistrict},
    {"province", Field::kProvince},
    {"country", Field::kCountry},
    {"is_default", Field::kIsDefault},
};

// Exact key first, then without regard to letter case (simple case folding, see fold.hpp).
Field Lookup(std::span<const KeyEntry> table, std::string_view key) {
    for (const KeyEntry& e : table) {
        if (e.name == key) {
            return e.field;
        }
    }
    for (const KeyEntry& e : table) {
        if (EqualFoldAscii(key, e.name)) {
            return e.field;
        }
    }
    return Field::kNone;
}

// Why a body is unreadable; these texts stay inside the process (the handlers answer with their own).
constexpr std::string_view kNotAnObject = "json: the body is neither an object nor null";
constexpr std::string_view kAddressNotAnObject = "json: an address is neither an object nor null";
constexpr std::string_view kWrongType = "json: a value's type does not fit its field";
constexpr std::string_view kTrailingData = "json: data after the value";
constexpr std::string_view kNotAnID = "json: _id is neither a string nor an object with a string $oid";
constexpr std::string_view kSyntaxPrefix = "json: ";

// Nesting of real bodies is a handful of levels; the bound keeps the parser's recursion (and so
// the stack of whichever thread reads the body) small whatever a client sends.
constexpr std::size_t kMaxDepth = 64;

// Exponents of up to nine significant digits stay within the parser's int, together with the
// digit count of any mantissa a body can hold.
constexpr std::size_t kMaxExponentDigits = 9;

// One `_id` member as the parser saw it; the raw text is looked up afterwards by member index.
struct IDValue {
    enum class Kind { kNull, kString, kObject, kOther };
    std::size_t member = 0;
    Kind kind = Kind::kOther;
    // For kString the string; for kObject the last `$oid` member when it was a string.
    std::string text;
    bool oidIsString = false;
};

// Where the parser is: which object or array the current value belongs to.
enum class Context { kTop, kUser, kAddressList, kAddress, kIDObject };

// Handler for boost::json::basic_parser that maps the event stream straight onto a User, so every
// member is seen in order (duplicates and nulls handled as they come) and no DOM is built.
class UserHandler {
 public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    using ec_t = boost::system::error_code;

    explicit UserHandler(bool loginOnly)
        : keys_(loginOnly ? std::span<const KeyEntry>(kLoginKeys) : std::span<const KeyEntry>(kUserKeys)) {}

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }

    bool on_object_begin(ec_t& ec) {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        switch (Current()) {
            case Context::kTop:
                return Push(Context::kUser);
            case Context::kUser:
                return BeginUserValue(Kind::kObject, ec);
            case Context::kAddressList:
                addresses_.emplace_back();
                return Push(Context::kAddress);
            case Context::kAddress:
                return BeginAddressValue(ec);
            case Context::kIDObject:
                return BeginOidValue();
        }
        return true;
    }

    bool on_object_end(std::size_t, ec_t&) { return EndContainer(); }

    bool on_array_begin(ec_t& ec) {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        switch (Current()) {
            case Context::kTop:
                return Mismatch(kNotAnObject, ec);
            case Context::kUser:
                if (pending_ == Field::kAddresses) {
                    addresses_.clear();
                    return Push(Context::kAddressList);
                }
                return BeginUserValue(Kind::kArray, ec);
            case Context::kAddressList:
                return Mismatch(kAddressNotAnObject, ec);
            case Context::kAddress:
                return BeginAddressValue(ec);
            case Context::kIDObject:
                return BeginOidValue();
        }
        return true;
    }

    bool on_array_end(std::size_t, ec_t&) { return EndContainer(); }

    bool on_key_part(boost::json::string_view s, std::size_t, ec_t&) {
        if (skip_ == 0) {
            buf_.append(s.data(), s.size());
        }
        return true;
    }

    bool on_key(boost::json::string_view s, std::size_t, ec_t&) {
        if (skip_ > 0) {
            return true;
        }
        buf_.append(s.data(), s.size());
        // Keys are only compared with our ASCII keys. Bytes that are not valid UTF-8 can match none
        // of them, before or after turning into U+FFFD, so the key is compared as it came.
        std::string_view key = buf_;
        switch (Current()) {
            case Context::kUser:
                pending_ = Lookup(keys_, key);
                if (pending_ == Field::kID) {
                    ids_.emplace_back().member = member_;
                }
                ++member_;
                break;
            case Context::kAddress:
                pending_ = Lookup(kAddressKeys, key);
                break;
            case Context::kIDObject:
                pendingOid_ = key == "$oid";
                break;
            default:
                break;
        }
        buf_.clear();
        return true;
    }

    bool on_string_part(boost::json::string_view s, std::size_t, ec_t&) {
        if (skip_ == 0) {
            buf_.append(s.data(), s.size());
        }
        return true;
    }

    bool on_string(boost::json::string_view s, std::size_t, ec_t& ec) {
        if (skip_ > 0) {
            return true;
        }
        buf_.append(s.data(), s.size());
        std::string text = TakeText();
        switch (Current()) {
            case Context::kTop:
                return Mismatch(kNotAnObject, ec);
            case Context::kUser:
                if (pending_ == Field::kID) {
                    ids_.back().kind = IDValue::Kind::kString;
                    ids_.back().text = std::move(text);
                    return true;
                }
                [[fallthrough]];
            case Context::kAddress:
                if (std::string* field = TextField(pending_)) {
                    *field = std::move(text);
                    return true;
                }
                return pending_ == Field::kNone || Mismatch(kWrongType, ec);
            case Context::kAddressList:
                return Mismatch(kAddressNotAnObject, ec);
            case Context::kIDObject:
                if (pendingOid_) {
                    ids_.back().oidIsString = true;
                    ids_.back().text = std::move(text);
                }
                return true;
        }
        return true;
    }

    bool on_number_part(boost::json::string_view, ec_t&) { return true; }
    bool on_int64(std::int64_t, boost::json::string_view, ec_t& ec) { return Scalar(ec); }
    bool on_uint64(std::uint64_t, boost::json::string_view, ec_t& ec) { return Scalar(ec); }
    bool on_double(double, boost::json::string_view, ec_t& ec) { return Scalar(ec); }

    bool on_bool(bool b, ec_t& ec) {
        if (skip_ == 0 && (Current() == Context::kUser || Current() == Context::kAddress)) {
            if (bool* flag = FlagField(pending_)) {
                *flag = b;
                return true;
            }
        }
        return Scalar(ec);
    }

    bool on_null(ec_t&) {
        if (skip_ > 0) {
            return true;
        }
        switch (Current()) {
            case Context::kUser:
                if (pending_ == Field::kAddresses) {
                    user_.DeliveryAddresses.reset();
                } else if (pending_ == Field::kID) {
                    ids_.back().kind = IDValue::Kind::kNull;
                }
                return true;  // any other field keeps its value
            case Context::kAddressList:
                addresses_.emplace_back();
                return true;  // a blank address
            case Context::kIDObject:
                if (pendingOid_) {
                    ids_.back().oidIsString = false;
                }
                return true;
            case Context::kTop:      // a bare null reads as an empty record
            case Context::kAddress:  // the field keeps its value
                return true;
        }
        return true;
    }

    bool on_comment_part(boost::json::string_view, ec_t&) { return true; }
    bool on_comment(boost::json::string_view, ec_t&) { return true; }

    User& user() { return user_; }
    const std::vector<IDValue>& ids() const { return ids_; }
    const std::string& mismatch() const { return mismatch_; }

 private:
    enum class Kind { kObject, kArray };

    Context Current() const { return depth_ == 0 ? Context::kTop : stack_[depth_ - 1]; }

    bool Push(Context c) {
        stack_[depth_++] = c;  // at most four levels: top, user, address list, address
        return true;
    }

    bool EndContainer() {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        Context ended = stack_[--depth_];
        if (ended == Context::kAddressList) {
            user_.DeliveryAddresses = std::move(addresses_);
            addresses_ = {};
        }
        pending_ = Field::kNone;
        return true;
    }

    // A member value of the user object that is an object or an array.
    bool BeginUserValue(Kind kind, ec_t& ec) {
        if (pending_ == Field::kID) {
            if (kind == Kind::kObject) {
                ids_.back().kind = IDValue::Kind::kObject;
                pendingOid_ = false;
                return Push(Context::kIDObject);
            }
            skip_ = 1;  // kOther; the raw-text rule may still accept it
            return true;
        }
        if (pending_ == Field::kNone) {
            skip_ = 1;
            return true;
        }
        return Mismatch(kWrongType, ec);
    }

    bool BeginAddressValue(ec_t& ec) {
        if (pending_ == Field::kNone) {
            skip_ = 1;
            return true;
        }
        return Mismatch(kWrongType, ec);
    }

    bool BeginOidValue() {
        if (pendingOid_) {
            ids_.back().oidIsString = false;
        }
        skip_ = 1;
        return true;
    }

    // A number, boolean or null where the field cannot take it (booleans for flags and nulls are
    // handled before this).
    bool Scalar(ec_t& ec) {
        if (skip_ > 0) {
            return true;
        }
        switch (Current()) {
            case Context::kTop:
                return Mismatch(kNotAnObject, ec);
            case Context::kUser:
                if (pending_ == Field::kID) {
                    return true;  // kOther
                }
                [[fallthrough]];
            case Context::kAddress:
                return pending_ == Field::kNone || Mismatch(kWrongType, ec);
            case Context::kAddressList:
                return Mismatch(kAddressNotAnObject, ec);
            case Context::kIDObject:
                if (pendingOid_) {
                    ids_.back().oidIsString = false;
                }
                return true;
        }
        return true;
    }

    bool Mismatch(std::string_view what, ec_t& ec) {
        mismatch_ = what;
        ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
        return false;
    }

    // The accumulated key or string, with each byte that is not valid UTF-8 turned into U+FFFD.
    std::string TakeText() {
        std::string out;
        if (json::IsValidUtf8(buf_)) {
            out.swap(buf_);
        } else {
            out.reserve(buf_.size() + 8);
            json::AppendValidUtf8(out, buf_);
        }
        buf_.clear();
        return out;
    }

    std::string* TextField(Field f) {
        DeliveryAddress* a = addresses_.empty() ? nullptr : &addresses_.back();
        switch (f) {
            case Field::kUsername:
                return &user_.Username;
            case Field::kEmail:
                return &user_.Email;
            case Field::kPassword:
                return &user_.Password;
            case Field::kPhoneNumber:
                return &user_.PhoneNumber;
            case Field::kRecipientName:
                return &a->RecipientName;
            case Field::kContactNumber:
                return &a->ContactNumber;
            case Field::kAddressLine:
                return &a->AddressLine;
            case Field::kWard:
                return &a->Ward;
            case Field::kDistrict:
                return &a->District;
            case Field::kProvince:
                return &a->Province;
            case Field::kCountry:
                return &a->Country;
            default:
                return nullptr;
        }
    }

    bool* FlagField(Field f) {
        switch (f) {
            case Field::kIsAdmin:
                return &user_.IsAdmin;
            case Field::kIsDefault:
                return &addresses_.back().IsDefault;
            default:
                return nullptr;
        }
    }

    std::span<const KeyEntry> keys_;
    User user_;
    std::vector<DeliveryAddress> addresses_;  // the list being read
    std::vector<IDValue> ids_;
    std::string buf_;
    std::string mismatch_;
    std::array<Context, 4> stack_{};
    std::size_t depth_ = 0;
    std::size_t skip_ = 0;  // > 0 while inside a value that is skipped whole
    std::size_t member_ = 0;
    Field pending_ = Field::kNone;
    bool pendingOid_ = false;
};

// Rewrites two forms of well-formed JSON that the parser refuses: the \u escape of a lone UTF-16
// surrogate inside a string becomes \ufffd (the escape decodes to U+FFFD), and a number exponent
// too large for the parser's int becomes zeros (number values are never used: a number is skipped
// or a type mismatch, and a raw `_id` is taken from the original body). The rewrite keeps every
// byte offset, so raw value spans can still be taken from the original body. Returns nothing when
// there is nothing to rewrite.
std::optional<std::string> RewriteForParser(std::string_view body) {
    auto hex4 = [&](std::size_t at) -> int {
        if (at + 4 > body.size()) {
            return -1;
        }
        int v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            char c = body[k];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) {
                return -1;
            }
            v = v * 16 + d;
        }
        return v;
    };
    std::optional<std::string> out;
    auto rewrite = [&](std::size_t at, std::string_view with) {
        if (!out) {
            out.emplace(body);
        }
        out->replace(at, with.size(), with);
    };
    auto isDigit = [](char d) { return d >= '0' && d <= '9'; };
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '"') {
            inString = !inString;
            continue;
        }
        if (!inString) {
            // An exponent: "e" or "E" right after a digit ("true" and "false" end in "e" too).
            if ((c == 'e' || c == 'E') && i > 0 && isDigit(body[i - 1])) {
                std::size_t start = i + 1;
                if (start < body.size() && (body[start] == '+' || body[start] == '-')) {
                    ++start;
                }
                std::size_t end = start;
                while (end < body.size() && isDigit(body[end])) {
                    ++end;
                }
                std::size_t significant = start;
                while (significant < end && body[significant] == '0') {
                    ++significant;
                }
                if (end - significant > kMaxExponentDigits) {
                    rewrite(start, std::string(end - start, '0'));
                }
                i = end - 1;
            }
            continue;
        }
        if (c != '\\' || i + 1 >= body.size()) {
            continue;
        }
        if (body[i + 1] != 'u') {
            ++i;  // a two-character escape, possibly \\ or \"
            continue;
        }
        int u = hex4(i + 2);
        if (u < 0) {
            ++i;  // malformed; the parser refuses it
            continue;
        }
        bool lone = false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            int low = i + 7 < body.size() && body[i + 6] == '\\' && body[i + 7] == 'u' ? hex4(i + 8) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 11;  // a proper pair
                continue;
            }
            lone = true;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            lone = true;
        }
        if (lone) {
            rewrite(i + 2, "fffd");
        }
        i += 5;
    }
    return out;
}

std::size_t SkipSpace(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) {
        ++i;
    }
    return i;
}

// `i` at the opening quote; gives the position after the closing one.
std::size_t SkipString(std::string_view t, std::size_t i) {
    for (++i; i < t.size() && t[i] != '"'; ++i) {
        if (t[i] == '\\') {
            ++i;
        }
    }
    return i + 1;
}

// Gives the position after the JSON value starting at `i`. Iterative, so depth costs no stack.
std::size_t SkipValue(std::string_view t, std::size_t i) {
    if (i >= t.size()) {
        return i;
    }
    if (t[i] == '"') {
        return SkipString(t, i);
    }
    if (t[i] != '{' && t[i] != '[') {
        while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
               t[i] != '\n' && t[i] != '\r') {
            ++i;
        }
        return i;
    }
    std::size_t depth = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '"') {
            i = SkipString(t, i);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return i;
}

// The raw text of each member value of the top-level object, in order. Only called on a body the
// parser has accepted, so the scan needs no error handling beyond staying in bounds.
std::vector<std::string_view> MemberValueSpans(std::string_view t) {
    std::vector<std::string_view> spans;
    std::size_t i = SkipSpace(t, 0) + 1;  // past '{'
    while (true) {
        i = SkipSpace(t, i);
        if (i >= t.size() || t[i] != '"') {
            break;
        }
        i = SkipSpace(t, SkipString(t, i)) + 1;  // past ':'
        i = SkipSpace(t, i);
        std::size_t start = std::min(i, t.size());
        i = std::min(SkipValue(t, i), t.size());
        spans.push_back(t.substr(start, i - start));
        i = SkipSpace(t, i);
        if (i >= t.size() || t[i] != ',') {
            break;
        }
        ++i;
    }
    return spans;
}

// The `_id` rules, in their order: the raw text "null" keeps the identifier; a raw text of exactly
// 12 bytes is the identifier itself; otherwise a string, or an object's `$oid` string, must be
// empty (the all-zero identifier) or 24 hexadecimal digits.
errs::Status ApplyID(const IDValue& v, std::string_view raw, ObjectID& id) {
    if (raw == "null") {
        return {};
    }
    if (raw.size() == id.bytes.size()) {
        std::copy(raw.begin(), raw.end(), id.bytes.begin());
        return {};
    }
    bool isText = v.kind == IDValue::Kind::kString || (v.kind == IDValue::Kind::kObject && v.oidIsString);
    if (!isText) {
        return errs::Fail(std::string(kNotAnID));
    }
    if (v.text.empty()) {
        id = ObjectID{};
        return {};
    }
    auto parsed = ObjectIDFromHex(v.text);
    if (!parsed) {
        return errs::Fail(std::move(parsed.error()));
    }
    id = *parsed;
    return {};
}

errs::Result<User> Parse(std::string_view body, bool loginOnly) {
    std::optional<std::string> fixed = RewriteForParser(body);
    std::string_view text = fixed ? std::string_view(*fixed) : body;

    boost::json::parse_options opt;
    opt.max_depth = kMaxDepth;
    opt.allow_invalid_utf8 = true;  // such bytes become U+FFFD in the handler
    boost::json::basic_parser<UserHandler> parser(opt, loginOnly);
    boost::system::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        const std::string& mismatch = parser.handler().mismatch();
        if (!mismatch.empty()) {
            return errs::Fail(mismatch);
        }
        return errs::Fail(std::string(kSyntaxPrefix) + ec.message());
    }
    if (used != text.size()) {
        return errs::Fail(std::string(kTrailingData));
    }
    User& user = parser.handler().user();
    const std::vector<IDValue>& ids = parser.handler().ids();
    if (!ids.empty()) {
        std::vector<std::string_view> spans = MemberValueSpans(body);
        for (const IDValue& v : ids) {
            std::string_view raw = v.member < spans.size() ? spans[v.member] : std::string_view();
            if (auto st = ApplyID(v, raw, user.ID); !st) {
                return errs::Fail(std::move(st.error()));
            }
        }
    }
    return std::move(user);
}

}  // namespace

errs::Result<User> ReadUserJson(std::string_view body) { return Parse(body, false); }

errs::Result<LoginRequest> ReadLoginJson(std::string_view body) {
    auto user = Parse(body, true);
    if (!user) {
        return errs::Fail(std::move(user.error()));
    }
    return LoginRequest{.Email = std::move(user->Email), .Password = std::move(user->Password)};
}

}  // namespace models
