/*
 * Turns form pairs and XML bodies into User and LoginRequest values. For forms,
 * UserFormReader::Add files each pair by its key, matched ignoring ASCII case, into a field slot
 * or an indexed address slot; a later value replaces an earlier one, and the first error is kept.
 * Finish then converts the texts and builds an address list only if some address key was seen. For
 * XML, LoadXml pre-scans the body, parses it without entity decoding and requires one root
 * element. The readers then walk the root's direct child elements, decoding their text with
 * AppendXmlText.
 */
#include "internal/models/user_form.hpp"

#include <array>
#include <exception>
#include <optional>

#include <pugixml.hpp>

#include "internal/models/fold.hpp"

namespace models {
namespace {

// ---------------------------------------------------------------------------------------------
// Form bodies

enum class UserField { kID, kUsername, kEmail, kPassword, kPhoneNumber, kIsAdmin, kCount };

// Top-level form keys, matched ignoring ASCII case by UserFieldOf, so "EMAIL" fills Email; address
// keys go through ParseAddressKey instead.
constexpr std::array<std::pair<std::string_view, UserField>, 6> kUserKeys{{
    {"_id", UserField::kID},
    {"username", UserField::kUsername},
    {"email", UserField::kEmail},
    {"password", UserField::kPassword},
    {"phone_number", UserField::kPhoneNumber},
    {"is_admin", UserField::kIsAdmin},
}};

constexpr std::string_view kAddressesKey = "delivery_addresses";

// Address field names in declaration order; kNoName is the slot of a key that names no field.
constexpr std::array<std::string_view, 8> kAddressFields{
    "RecipientName", "ContactNumber", "AddressLine", "Ward", "District", "Province", "Country", "IsDefault",
};
// Position of "IsDefault" in kAddressFields: the one address field parsed as a flag instead of
// copied as text.
constexpr std::size_t kIsDefault = 7;
// Equals 8, so an address slot has nine entries; the last holds the value of a key that gives an
// index but no field name.
constexpr std::size_t kNoName = kAddressFields.size();

// The first case-insensitive match wins; a key matching none goes on to address parsing in Add.
std::optional<UserField> UserFieldOf(std::string_view key) {
    for (const auto& [name, field] : kUserKeys) {
        if (EqualFoldAscii(key, name)) {
            return field;
        }
    }
    return std::nullopt;
}

// Empty reads false, and "on" reads true, as a checkbox sends. Only the listed spellings match, so
// "TRUE" passes and "tRUE" fails.
errs::Result<bool> FormBool(std::string_view v) {
    if (v.empty() || v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
        return false;
    }
    if (v == "on" || v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") {
        return true;
    }
    return errs::Fail(std::string(errors::kFormNotBoolean));
}

struct AddressKey {
    std::size_t index;
    std::size_t field;  // index into kAddressFields, or kNoName
};

// nullopt: not an address key, or one to ignore. Fails for an index above the bound; the index is
// never converted before its length is known, so no digit string can overflow or allocate.
errs::Result<std::optional<AddressKey>> ParseAddressKey(std::string_view key) {
    // Needs a dot after a prefix equal to delivery_addresses ignoring ASCII case; a bare
    // "delivery_addresses" key has no dot and is ignored.
    std::size_t dot = key.find('.');
    if (dot == std::string_view::npos || !EqualFoldAscii(key.substr(0, dot), kAddressesKey)) {
        return std::nullopt;
    }
    std::string_view rest = key.substr(dot + 1);
    std::size_t nameDot = rest.find('.');
    std::string_view digits = rest.substr(0, nameDot);
    std::string_view name = nameDot == std::string_view::npos ? std::string_view{} : rest.substr(nameDot + 1);
    // An empty or non-digit index, as in "delivery_addresses.x.ward", makes the key one to ignore
    // rather than an error.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t field = kNoName;
    // The name is checked before the index, so "delivery_addresses.99999.bogus" is ignored while
    // "delivery_addresses.99999.ward" fails as too large.
    if (!name.empty()) {
        for (field = 0; field < kAddressFields.size(); ++field) {
            if (EqualFoldAscii(name, kAddressFields[field])) {
                break;
            }
        }
        if (field == kAddressFields.size()) {
            return std::nullopt;
        }
    }
    // Leading zeros are dropped, keeping at least one digit, so "007" reads as 7 and "000" as 0
    // without counting against the length limit.
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    std::size_t index = 0;
    // More than three significant digits fails before conversion, so at most 999 is ever computed
    // and no digit run can overflow.
    if (digits.size() > 3) {
        return errs::Fail(std::string(errors::kFormIndexTooLarge));
    }
    for (char c : digits) {
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    if (index > kMaxFormAddressIndex) {
        return errs::Fail(std::string(errors::kFormIndexTooLarge));
    }
    return AddressKey{index, field};
}

// Only for the seven text fields (field below kIsDefault); callers handle IsDefault and kNoName
// themselves.
std::string* AddressText(DeliveryAddress& a, std::size_t field) {
    std::array<std::string*, 7> texts{&a.RecipientName, &a.ContactNumber, &a.AddressLine, &a.Ward,
                                      &a.District,      &a.Province,      &a.Country};
    return texts[field];
}

// Ties the slot sizes declared in the header to the tables here, so adding an address or user
// field without resizing the reader's arrays fails to compile.
static_assert(UserFormReader::kAddressSlotSize == kAddressFields.size() + 1);
static_assert(UserFormReader::kUserFieldCount == static_cast<std::size_t>(UserField::kCount));

errs::Result<std::vector<DeliveryAddress>> BuildAddresses(
    const std::vector<UserFormReader::AddressSlot>& slots) {
    // One address per slot, including slots created only to reach a higher index: sending only
    // index 2 gives three addresses, the first two blank.
    std::vector<DeliveryAddress> list(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        for (std::size_t f = 0; f < kAddressFields.size(); ++f) {
            const std::optional<std::string>& v = slots[i][f];
            if (!v) {
                continue;
            }
            // The first bad flag, in address order and then field order, decides the error
            // returned.
            if (f == kIsDefault) {
                auto b = FormBool(*v);
                if (!b) {
                    return errs::Fail(std::move(b.error()));
                }
                list[i].IsDefault = *b;
            } else {
                *AddressText(list[i], f) = *v;
            }
        }
        // A key with an index but no field name, such as "delivery_addresses.0", is accepted only
        // with an empty value; any text there fails.
        if (const std::optional<std::string>& v = slots[i][kNoName]; v && !v->empty()) {
            return errs::Fail(std::string(errors::kFormIndexWithValue));
        }
    }
    return list;
}

// ---------------------------------------------------------------------------------------------
// XML bodies

bool StartsWithAt(std::string_view s, std::size_t i, std::string_view prefix) {
    // substr clamps the count at the end, so a prefix longer than what remains simply compares
    // unequal.
    return s.substr(i, prefix.size()) == prefix;
}

// Counts nodes and nesting without building anything, so a body of a million tiny elements is
// refused before the tree would cost tens of megabytes. Declarations (<!DOCTYPE, <!ENTITY) and
// text outside the root are refused here too; the rest of well-formedness is left to the parser.
errs::Status PreScanXml(std::string_view body) {
    // nodes totals comments, CDATA sections, processing instructions, start tags and attributes;
    // depth counts the elements currently open.
    std::size_t nodes = 0;
    std::size_t depth = 0;
    auto fail = [](std::string_view text) { return errs::Fail(std::string(text)); };
    auto skipPast = [&](std::size_t from, std::string_view end) -> std::optional<std::size_t> {
        std::size_t at = body.find(end, from);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        return at + end.size();
    };
    // Outside the root element only white space may stand (and a byte order mark at the start);
    // the parser itself drops such text silently.
    auto textOutsideRoot = [&](std::size_t from, std::size_t to) {
        std::string_view text = body.substr(from, to - from);
        // A UTF-8 byte order mark is allowed only at the very start of the body.
        if (from == 0 && text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
        }
        return depth == 0 && text.find_first_not_of(" \t\r\n") != std::string_view::npos;
    };
    std::size_t i = 0;
    for (;;) {
        std::size_t lt = body.find('<', i);
        // The text before each '<', and the tail after the last one, is checked, with depth
        // showing whether it lies inside the root.
        if (textOutsideRoot(i, lt == std::string_view::npos ? body.size() : lt)) {
            return fail(errors::kXmlMalformed);
        }
        if (lt == std::string_view::npos) {
            break;
        }
        i = lt;
        std::optional<std::size_t> next;
        if (StartsWithAt(body, i, "<!--")) {
            next = skipPast(i + 4, "-->");
            ++nodes;
        } else if (StartsWithAt(body, i, "<![CDATA[")) {
            next = skipPast(i + 9, "]]>");
            ++nodes;
        } else if (StartsWithAt(body, i, "<!")) {
            // Any other "<!" construct, such as <!DOCTYPE or <!ENTITY, is refused outright, before
            // the parser could see it.
            return fail(errors::kXmlDeclaration);
        } else if (StartsWithAt(body, i, "<?")) {
            // Covers the XML declaration too, which counts as a node like any processing
            // instruction.
            next = skipPast(i + 2, "?>");
            ++nodes;
        } else if (StartsWithAt(body, i, "</")) {
            next = skipPast(i + 2, ">");
            // A stray end tag at depth 0 does not wrap around; matching end tags to start tags is
            // left to the parser.
            depth = depth > 0 ? depth - 1 : 0;
        } else {
            // A start tag: attributes are counted by their "=" outside quoted values.
            ++nodes;
            // Walks to the closing '>' outside quotes, so a '>' or '=' inside an attribute value
            // is not taken as markup. For <a x="1" y='=2'/> this adds 3 nodes: the tag and two
            // attributes.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < body.size(); ++j) {
                char c = body[j];
                if (quote != 0) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++nodes;
                } else if (c == '>') {
                    break;
                }
            }
            if (j == body.size()) {
                return fail(errors::kXmlMalformed);
            }
            // A tag ending in "/>" opens nothing; any other start tag deepens the nesting, and
            // passing kMaxXmlDepth fails before the node limit is checked.
            if (body[j - 1] != '/' && ++depth > kMaxXmlDepth) {
                return fail(errors::kXmlTooLarge);
            }
            next = j + 1;
        }
        // An unterminated comment, CDATA section, processing instruction or end tag leaves next
        // empty.
        if (!next) {
            return fail(errors::kXmlMalformed);
        }
        // Checked after each construct, so the scan stops as soon as the count passes kMaxXmlNodes
        // rather than at the end.
        if (nodes > kMaxXmlNodes) {
            return fail(errors::kXmlTooLarge);
        }
        i = *next;
    }
    return {};
}

// Callers pass only values IsXmlChar accepts, at most 0x10FFFF, so four bytes always suffice. For
// example, 0xE9 becomes 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A character XML allows: #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF].
bool IsXmlChar(std::uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// &#NNN; or &#xHHH; (the text between "&#" and ";").
std::optional<std::uint32_t> CharReference(std::string_view ref) {
    // Only a lowercase 'x' selects hexadecimal, so "#x41" and "#65" both give 65, while "#X41" is
    // refused.
    int base = 10;
    if (!ref.empty() && ref.front() == 'x') {
        base = 16;
        ref.remove_prefix(1);
    }
    // At most 8 digits: 8 hex digits still fit in 32 bits and 8 decimal digits stay below 10^8, so
    // the sum below cannot overflow.
    if (ref.empty() || ref.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t cp = 0;
    for (char c : ref) {
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        }
        if (d < 0) {
            return std::nullopt;
        }
        cp = cp * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    // Refuses references to characters XML forbids, such as &#0; or a surrogate like &#xD800;.
    if (!IsXmlChar(cp)) {
        return std::nullopt;
    }
    return cp;
}

// Decodes the predefined entities and character references of raw element text; no other
// reference exists without a DTD, so any other is refused rather than left in the value.
errs::Status AppendXmlText(std::string& out, std::string_view raw) {
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t amp = raw.find('&', i);
        // With no '&' left the count is npos, so the rest of raw is appended.
        out.append(raw.substr(i, amp == std::string_view::npos ? amp : amp - i));
        if (amp == std::string_view::npos) {
            break;
        }
        // An '&' without a later ';' fails. Everything up to the next ';' is taken as the
        // reference name, so "a & b;" fails as an unknown reference.
        std::size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) {
            return errs::Fail(std::string(errors::kXmlBadReference));
        }
        std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "lt") {
            out.push_back('<');
        } else if (name == "gt") {
            out.push_back('>');
        } else if (name == "amp") {
            out.push_back('&');
        } else if (name == "apos") {
            out.push_back('\'');
        } else if (name == "quot") {
            out.push_back('"');
        } else if (!name.empty() && name.front() == '#') {
            auto cp = CharReference(name.substr(1));
            if (!cp) {
                return errs::Fail(std::string(errors::kXmlBadReference));
            }
            AppendUtf8(out, *cp);
        } else {
            return errs::Fail(std::string(errors::kXmlBadReference));
        }
        i = semi + 1;
    }
    return {};
}

// The text and CDATA directly inside `element`, in document order.
errs::Result<std::string> ElementText(const pugi::xml_node& element) {
    // Text of nested elements is skipped, so <Email>a<b>x</b>c</Email> gives "ac". Entities in
    // plain text are decoded here, while CDATA is taken verbatim.
    std::string out;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata) {
            if (auto ok = AppendXmlText(out, child.value()); !ok) {
                return errs::Fail(std::move(ok.error()));
            }
        } else if (child.type() == pugi::node_cdata) {
            out.append(child.value());
        }
    }
    return out;
}

// Surrounding white space is trimmed, and an empty or blank value reads false. Otherwise only the
// exact spellings true, 1, false and 0 are accepted, a narrower set than FormBool's.
errs::Result<bool> XmlBool(std::string_view v) {
    constexpr std::string_view kSpace = " \t\r\n";
    std::size_t first = v.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return false;
    }
    v = v.substr(first, v.find_last_not_of(kSpace) - first + 1);
    if (v == "true" || v == "1") {
        return true;
    }
    if (v == "false" || v == "0") {
        return false;
    }
    return errs::Fail(std::string(errors::kXmlNotBoolean));
}

// Parses a pre-scanned body. Entities are decoded by AppendXmlText, not by the parser, and no
// DOCTYPE node is kept (the pre-scan has refused them anyway).
errs::Status LoadXml(pugi::xml_document& doc, std::string_view body) {
    // The pre-scan runs first, so oversized bodies and bodies with declarations are refused before
    // pugixml builds a tree.
    if (auto scanned = PreScanXml(body); !scanned) {
        return scanned;
    }
    // parse_escapes is left out so references reach AppendXmlText raw. parse_ws_pcdata keeps
    // white-space-only text, so a value of only spaces is not lost, and parse_eol normalises line
    // breaks.
    constexpr unsigned kOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata;
    pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), kOptions, pugi::encoding_utf8);
    if (!parsed) {
        return errs::Fail(std::string(errors::kXmlMalformed));
    }
    // Checked again on the parsed tree: the document must hold exactly one element, with only
    // white space as text beside it.
    std::size_t roots = 0;
    for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            ++roots;
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            // Only white space may stand outside the root element.
            if (std::string_view(child.value()).find_first_not_of(" \t\r\n") != std::string_view::npos) {
                return errs::Fail(std::string(errors::kXmlMalformed));
            }
        }
    }
    if (roots != 1) {
        return errs::Fail(std::string(errors::kXmlMalformed));
    }
    return {};
}

// Element names must match the field names exactly, unlike the case-insensitive form keys. Unknown
// children are skipped, and a repeated field keeps its last value.
errs::Result<DeliveryAddress> ReadAddressXml(const pugi::xml_node& element) {
    DeliveryAddress a;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        std::string_view name = child.name();
        std::size_t field = 0;
        while (field < kAddressFields.size() && kAddressFields[field] != name) {
            ++field;
        }
        if (field == kAddressFields.size()) {
            continue;
        }
        auto text = ElementText(child);
        if (!text) {
            return errs::Fail(std::move(text.error()));
        }
        if (field == kIsDefault) {
            auto b = XmlBool(*text);
            if (!b) {
                return errs::Fail(std::move(b.error()));
            }
            a.IsDefault = *b;
        } else {
            *AddressText(a, field) = std::move(*text);
        }
    }
    return a;
}

errs::Status ReadUserElement(User& user, const pugi::xml_node& child) {
    std::string_view name = child.name();
    // Each DeliveryAddresses element appends one address, creating the list on the first, so the
    // list stays absent when no such element appears.
    if (name == "DeliveryAddresses") {
        auto address = ReadAddressXml(child);
        if (!address) {
            return errs::Fail(std::move(address.error()));
        }
        if (!user.DeliveryAddresses) {
            user.DeliveryAddresses.emplace();
        }
        user.DeliveryAddresses->push_back(std::move(*address));
        return {};
    }
    std::string* text = name == "Username"      ? &user.Username
                        : name == "Email"       ? &user.Email
                        : name == "Password"    ? &user.Password
                        : name == "PhoneNumber" ? &user.PhoneNumber
                                                : nullptr;
    // Unknown elements are skipped before their text is decoded, so a bad reference inside one
    // does not fail the body.
    if (text == nullptr && name != "ID" && name != "IsAdmin") {
        return {};
    }
    auto value = ElementText(child);
    if (!value) {
        return errs::Fail(std::move(value.error()));
    }
    if (text != nullptr) {
        *text = std::move(*value);
    } else if (name == "ID") {
        // The ID text is handed to ObjectIDFromHex untrimmed.
        auto id = ObjectIDFromHex(*value);
        if (!id) {
            return errs::Fail(std::move(id.error()));
        }
        user.ID = *id;
    } else {
        auto b = XmlBool(*value);
        if (!b) {
            return errs::Fail(std::move(b.error()));
        }
        user.IsAdmin = *b;
    }
    return {};
}

}  // namespace

// Once an error is recorded, every later pair is ignored and Finish reports that error.
void UserFormReader::Add(std::string_view key, std::string_view value) {
    if (error_) {
        return;
    }
    if (auto field = UserFieldOf(key)) {
        // A repeated top-level key overwrites, so the last value sent wins; an empty value still
        // counts as given.
        fields_[static_cast<std::size_t>(*field)] = value;
        return;
    }
    auto address = ParseAddressKey(key);
    if (!address) {
        error_ = std::move(address.error());
        return;
    }
    // Keys that are neither user fields nor valid address keys are dropped silently.
    if (!*address) {
        return;
    }
    const AddressKey& k = **address;
    // Set even when the value is empty, so any valid address key makes Finish produce a present
    // list.
    anyAddress_ = true;
    if (addresses_.size() <= k.index) {
        addresses_.resize(k.index + 1);
    }
    addresses_[k.index][k.field] = value;
}

// Fields never sent keep their default User values. ID and IsAdmin are parsed only when their key
// was present, and any parse failure is returned before the address list is built.
errs::Result<User> UserFormReader::Finish() const {
    if (error_) {
        return errs::Fail(*error_);
    }
    User user;
    auto textOf = [&](UserField f) -> const std::optional<std::string>& {
        return fields_[static_cast<std::size_t>(f)];
    };
    if (const auto& id = textOf(UserField::kID)) {
        auto parsed = ObjectIDFromHex(*id);
        if (!parsed) {
            return errs::Fail(std::move(parsed.error()));
        }
        user.ID = *parsed;
    }
    // Text fields are copied exactly as sent, without trimming.
    for (auto [field, target] :
         {std::pair{UserField::kUsername, &user.Username}, std::pair{UserField::kEmail, &user.Email},
          std::pair{UserField::kPassword, &user.Password},
          std::pair{UserField::kPhoneNumber, &user.PhoneNumber}}) {
        if (const auto& v = textOf(field)) {
            *target = *v;
        }
    }
    if (const auto& v = textOf(UserField::kIsAdmin)) {
        auto b = FormBool(*v);
        if (!b) {
            return errs::Fail(std::move(b.error()));
        }
        user.IsAdmin = *b;
    }
    // Without any address key the list stays absent; with one, it has at least one entry, because
    // Add resized the slots.
    if (anyAddress_) {
        auto list = BuildAddresses(addresses_);
        if (!list) {
            return errs::Fail(std::move(list.error()));
        }
        user.DeliveryAddresses = std::move(*list);
    }
    return user;
}

// Keys are matched ignoring ASCII case, a later value wins, and other keys are ignored; nothing
// here can fail.
void LoginFormReader::Add(std::string_view key, std::string_view value) {
    if (EqualFoldAscii(key, "email")) {
        login_.Email = value;
    } else if (EqualFoldAscii(key, "password")) {
        login_.Password = value;
    }
}

errs::Result<LoginRequest> LoginFormReader::Finish() const { return login_; }

// Pairs are fed in order, so a later duplicate key replaces an earlier one.
errs::Result<User> ReadUserForm(const FormPairs& pairs) {
    UserFormReader reader;
    for (const auto& [key, value] : pairs) {
        reader.Add(key, value);
    }
    return reader.Finish();
}

errs::Result<LoginRequest> ReadLoginForm(const FormPairs& pairs) {
    LoginFormReader reader;
    for (const auto& [key, value] : pairs) {
        reader.Add(key, value);
    }
    return reader.Finish();
}

// Only the root's direct child elements are read, whatever the root is named, and the first
// failing child ends the read.
errs::Result<User> ReadUserXml(std::string_view body) {
    try {
        pugi::xml_document doc;
        if (auto loaded = LoadXml(doc, body); !loaded) {
            return errs::Fail(std::move(loaded.error()));
        }
        User user;
        for (pugi::xml_node child : doc.document_element().children()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            if (auto ok = ReadUserElement(user, child); !ok) {
                return errs::Fail(std::move(ok.error()));
            }
        }
        return user;
    } catch (const std::exception& e) {
        return errs::Fail(e.what());
    }
}

errs::Result<LoginRequest> ReadLoginXml(std::string_view body) {
    try {
        pugi::xml_document doc;
        if (auto loaded = LoadXml(doc, body); !loaded) {
            return errs::Fail(std::move(loaded.error()));
        }
        LoginRequest login;
        for (pugi::xml_node child : doc.document_element().children()) {
            std::string_view name = child.name();
            // Non-element children and unknown names yield no target and are skipped without
            // decoding their text.
            std::string* target = child.type() != pugi::node_element ? nullptr
                                  : name == "Email"                  ? &login.Email
                                  : name == "Password"               ? &login.Password
                                                                     : nullptr;
            if (target == nullptr) {
                continue;
            }
            auto text = ElementText(child);
            if (!text) {
                return errs::Fail(std::move(text.error()));
            }
            *target = std::move(*text);
        }
        return login;
    } catch (const std::exception& e) {
        return errs::Fail(e.what());
    }
}

}  // namespace models
