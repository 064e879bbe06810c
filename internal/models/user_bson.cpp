/*
 * Converts User records to and from BSON with libbson. UserFromBson walks the top-level elements
 * once and maps each key to a field through the key tables, trying an exact match and then a
 * lower-cased retry. A typed reader then accepts only a fixed set of BSON types; unknown keys are
 * skipped, and the first error stops decoding with a message naming the dotted key path.
 * UserToBson always writes all seven keys, with null for an absent address list, so absent, empty
 * and filled lists survive a round trip.
 */
#include "internal/models/user_bson.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <utility>

namespace models {
namespace {

// The field a stored element fills, found by its key.
enum class UserField { kNone, kID, kUsername, kEmail, kPassword, kPhoneNumber, kIsAdmin, kAddresses };
enum class AddressField {
    kNone,
    kRecipientName,
    kContactNumber,
    kAddressLine,
    kWard,
    kDistrict,
    kProvince,
    kCountry,
    kIsDefault
};

template <class Field, std::size_t N>
Field Find(const std::pair<std::string_view, Field> (&table)[N], std::string_view key) {
    for (const auto& [name, field] : table) {
        if (name == key) {
            return field;
        }
    }
    return Field::kNone;
}

// The encoder writes these same names, so a round trip matches on the first, exact look-up.
constexpr std::pair<std::string_view, UserField> kUserKeys[] = {
    {"_id", UserField::kID},
    {"username", UserField::kUsername},
    {"email", UserField::kEmail},
    {"password", UserField::kPassword},
    {"phone_number", UserField::kPhoneNumber},
    {"is_admin", UserField::kIsAdmin},
    {"delivery_addresses", UserField::kAddresses},
};

constexpr std::pair<std::string_view, AddressField> kAddressKeys[] = {
    {"recipient_name", AddressField::kRecipientName},
    {"contact_number", AddressField::kContactNumber},
    {"address_line", AddressField::kAddressLine},
    {"ward", AddressField::kWard},
    {"district", AddressField::kDistrict},
    {"province", AddressField::kProvince},
    {"country", AddressField::kCountry},
    {"is_default", AddressField::kIsDefault},
};

// The key in lower case, for the second look-up. Our keys are ASCII, so besides A-Z only the two
// characters whose lower case is an ASCII letter matter: U+0130 (to i) and U+212A KELVIN SIGN (to k).
// Any other non-ASCII character cannot lead to one of our keys; it is kept as it is.
std::string LowerKey(std::string_view key) {
    // Example: "EMA" followed by U+0130 and "L" becomes "email"; the index skips the rest of a
    // multi-byte character by adding its length minus one before the loop's own increment.
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (key.substr(i, 2) == "\xC4\xB0") {
            out.push_back('i');
            i += 1;
        } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
            out.push_back('k');
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Exact key first; the lower-cased key only when that fails, so the common case allocates nothing.
template <class Field, std::size_t N>
Field FieldOf(const std::pair<std::string_view, Field> (&table)[N], std::string_view key) {
    // Example: "Email" misses the exact table, then "email" gives kEmail; a key such as "e_mail"
    // misses both and gives kNone.
    Field f = Find(table, key);
    if (f == Field::kNone) {
        f = Find(table, LowerKey(key));
    }
    return f;
}

// These names appear in DecodeError messages after "cannot decode".
std::string_view TypeName(bson_type_t t) {
    switch (t) {
        case BSON_TYPE_DOUBLE:
            return "double";
        case BSON_TYPE_UTF8:
            return "string";
        case BSON_TYPE_DOCUMENT:
            return "embedded document";
        case BSON_TYPE_ARRAY:
            return "array";
        case BSON_TYPE_BINARY:
            return "binary";
        case BSON_TYPE_UNDEFINED:
            return "undefined";
        case BSON_TYPE_OID:
            return "objectID";
        case BSON_TYPE_BOOL:
            return "boolean";
        case BSON_TYPE_DATE_TIME:
            return "datetime";
        case BSON_TYPE_NULL:
            return "null";
        case BSON_TYPE_REGEX:
            return "regex";
        case BSON_TYPE_DBPOINTER:
            return "dbPointer";
        case BSON_TYPE_CODE:
            return "javascript";
        case BSON_TYPE_SYMBOL:
            return "symbol";
        case BSON_TYPE_CODEWSCOPE:
            return "code with scope";
        case BSON_TYPE_INT32:
            return "32-bit integer";
        case BSON_TYPE_TIMESTAMP:
            return "timestamp";
        case BSON_TYPE_INT64:
            return "64-bit integer";
        case BSON_TYPE_DECIMAL128:
            return "128-bit decimal";
        case BSON_TYPE_MAXKEY:
            return "max key";
        case BSON_TYPE_MINKEY:
            return "min key";
        default:
            return "unknown BSON type";
    }
}

// Example: "error decoding key delivery_addresses.0.ward: cannot decode 32-bit integer into a
// string type".
errs::Error DecodeError(std::string_view path, const bson_iter_t& it, std::string_view into) {
    std::string msg = "error decoding key ";
    msg.append(path);
    msg.append(": cannot decode ");
    msg.append(TypeName(bson_iter_type(&it)));
    msg.append(" into ");
    msg.append(into);
    return errs::Error{std::move(msg)};
}

// An empty path, used for the top level, gives the bare kCorruptDocument text without " at ...".
errs::Error CorruptError(std::string_view path) {
    std::string msg(errors::kCorruptDocument);
    if (!path.empty()) {
        msg.append(" at ");
        msg.append(path);
    }
    return errs::Error{std::move(msg)};
}

// Top-level keys stand alone and nested ones join with dots, e.g. "delivery_addresses" and "1"
// give "delivery_addresses.1".
std::string JoinPath(std::string_view prefix, std::string_view key) {
    if (prefix.empty()) {
        return std::string(key);
    }
    std::string out(prefix);
    out.push_back('.');
    out.append(key);
    return out;
}

// A text field takes strings (and the deprecated symbol type, which holds one); null and undefined
// give the empty text.
errs::Status ReadText(const bson_iter_t& it, std::string_view path, std::string& out) {
    switch (bson_iter_type(&it)) {
        case BSON_TYPE_UTF8: {
            std::uint32_t len = 0;
            const char* s = bson_iter_utf8(&it, &len);
            // The length comes from the iterator, so embedded zero bytes are kept.
            out.assign(s, len);
            return {};
        }
        case BSON_TYPE_SYMBOL: {
            std::uint32_t len = 0;
            const char* s = bson_iter_symbol(&it, &len);
            out.assign(s, len);
            return {};
        }
        case BSON_TYPE_NULL:
        case BSON_TYPE_UNDEFINED:
            out.clear();
            return {};
        default:
            // Numbers, booleans, documents and other types are refused with the path and the type
            // found.
            return errs::Fail(DecodeError(path, it, "a string type"));
    }
}

// A flag takes booleans; a number counts as true when it is not zero, since an administrator may
// set the flag by hand as 1. Null and undefined give false.
errs::Status ReadFlag(const bson_iter_t& it, std::string_view path, bool& out) {
    switch (bson_iter_type(&it)) {
        case BSON_TYPE_BOOL:
            out = bson_iter_bool(&it);
            return {};
        case BSON_TYPE_INT32:
            // e.g. 1 and -3 give true and 0 gives false; a double 0.0 also gives false.
            out = bson_iter_int32(&it) != 0;
            return {};
        case BSON_TYPE_INT64:
            out = bson_iter_int64(&it) != 0;
            return {};
        case BSON_TYPE_DOUBLE:
            out = bson_iter_double(&it) != 0;
            return {};
        case BSON_TYPE_NULL:
        case BSON_TYPE_UNDEFINED:
            out = false;
            return {};
        default:
            return errs::Fail(DecodeError(path, it, "a boolean type"));
    }
}

// The identifier takes an ObjectId only; null and undefined give the all-zero identifier.
errs::Status ReadID(const bson_iter_t& it, std::string_view path, ObjectID& out) {
    switch (bson_iter_type(&it)) {
        case BSON_TYPE_OID: {
            const bson_oid_t* oid = bson_iter_oid(&it);
            // Copies the 12 identifier bytes in their stored order.
            std::copy(std::begin(oid->bytes), std::end(oid->bytes), out.bytes.begin());
            return {};
        }
        case BSON_TYPE_NULL:
        case BSON_TYPE_UNDEFINED:
            out = ObjectID{};
            return {};
        default:
            return errs::Fail(DecodeError(path, it, "an ObjectID"));
    }
}

errs::Status CheckDone(const bson_iter_t& it, std::string_view path) {
    // bson_iter_next returns false both at the end and on a malformed element; a non-zero err_off
    // marks the second case, so a loop that stopped early is reported as corrupt.
    if (it.err_off != 0) {
        return errs::Fail(CorruptError(path));
    }
    return {};
}

errs::Status ReadAddress(bson_iter_t& doc, std::string_view path, DeliveryAddress& out) {
    while (bson_iter_next(&doc)) {
        // The stored key, not its lower-cased form, goes into the error path.
        std::string_view key(bson_iter_key(&doc), bson_iter_key_len(&doc));
        AddressField field = FieldOf(kAddressKeys, key);
        if (field == AddressField::kNone) {
            // Unknown keys inside an address are ignored, like those of the record.
            continue;
        }
        std::string sub = JoinPath(path, key);
        errs::Status st;
        switch (field) {
            case AddressField::kRecipientName:
                st = ReadText(doc, sub, out.RecipientName);
                break;
            case AddressField::kContactNumber:
                st = ReadText(doc, sub, out.ContactNumber);
                break;
            case AddressField::kAddressLine:
                st = ReadText(doc, sub, out.AddressLine);
                break;
            case AddressField::kWard:
                st = ReadText(doc, sub, out.Ward);
                break;
            case AddressField::kDistrict:
                st = ReadText(doc, sub, out.District);
                break;
            case AddressField::kProvince:
                st = ReadText(doc, sub, out.Province);
                break;
            case AddressField::kCountry:
                st = ReadText(doc, sub, out.Country);
                break;
            case AddressField::kIsDefault:
                st = ReadFlag(doc, sub, out.IsDefault);
                break;
            case AddressField::kNone:
                break;
        }
        // The first failing field aborts the address with its path; fields read earlier stay in
        // out.
        if (!st) {
            return st;
        }
    }
    return CheckDone(doc, path);
}

// null and undefined give an absent list; an array gives a present list, one address per element.
errs::Status ReadAddresses(const bson_iter_t& it, std::string_view path,
                           std::optional<std::vector<DeliveryAddress>>& out) {
    bson_type_t type = bson_iter_type(&it);
    if (type == BSON_TYPE_NULL || type == BSON_TYPE_UNDEFINED) {
        out.reset();
        return {};
    }
    if (type != BSON_TYPE_ARRAY) {
        // Any type other than an array, null or undefined fails; "a slice" is only the wording of
        // the message.
        return errs::Fail(DecodeError(path, it, "a slice"));
    }
    bson_iter_t arr;
    if (!bson_iter_recurse(&it, &arr)) {
        return errs::Fail(CorruptError(path));
    }
    std::vector<DeliveryAddress> list;
    while (bson_iter_next(&arr)) {
        std::string sub = JoinPath(path, std::string_view(bson_iter_key(&arr), bson_iter_key_len(&arr)));
        // Added before the type check, so a null element still yields a default-valued address and
        // list indices stay aligned with the array's.
        DeliveryAddress& address = list.emplace_back();
        switch (bson_iter_type(&arr)) {
            case BSON_TYPE_DOCUMENT: {
                bson_iter_t doc;
                if (!bson_iter_recurse(&arr, &doc)) {
                    return errs::Fail(CorruptError(sub));
                }
                if (auto st = ReadAddress(doc, sub, address); !st) {
                    return st;
                }
                break;
            }
            case BSON_TYPE_NULL:
            case BSON_TYPE_UNDEFINED:
                break;  // a blank address
            default:
                // An element that is neither a document nor null fails at its own index path, e.g.
                // "delivery_addresses.2".
                return errs::Fail(DecodeError(sub, arr, "a struct"));
        }
    }
    // Checked after the loop, so a truncated array fails instead of giving a short list.
    if (auto st = CheckDone(arr, path); !st) {
        return st;
    }
    // Only a fully decoded array replaces out; on any failure out keeps its earlier value.
    out = std::move(list);
    return {};
}

void AppendText(bson_t* doc, std::string_view key, std::string_view text) {
    // Explicit lengths keep embedded zero bytes in both the key and the text.
    bson_append_utf8(doc, key.data(), static_cast<int>(key.size()), text.data(),
                     static_cast<int>(text.size()));
}

void AppendAddress(bson_t* doc, std::string_view key, const DeliveryAddress& a) {
    bson_t child;
    bson_append_document_begin(doc, key.data(), static_cast<int>(key.size()), &child);
    AppendText(&child, "recipient_name", a.RecipientName);
    AppendText(&child, "contact_number", a.ContactNumber);
    AppendText(&child, "address_line", a.AddressLine);
    AppendText(&child, "ward", a.Ward);
    AppendText(&child, "district", a.District);
    AppendText(&child, "province", a.Province);
    AppendText(&child, "country", a.Country);
    // A length of -1 tells libbson the key is NUL-terminated.
    bson_append_bool(&child, "is_default", -1, a.IsDefault);
    bson_append_document_end(doc, &child);
}

}  // namespace

BsonDocument::BsonDocument() { bson_init(&doc_); }

BsonDocument::~BsonDocument() { bson_destroy(&doc_); }

BsonDocument::BsonDocument(BsonDocument&& other) noexcept {
    // bson_steal moves the buffer (inline or heap) and leaves `other` destroyed; re-initialise it
    // so its destructor stays valid.
    bson_steal(&doc_, &other.doc_);
    bson_init(&other.doc_);
}

BsonDocument& BsonDocument::operator=(BsonDocument&& other) noexcept {
    // Without this check a self-move would destroy doc_ and then steal from the destroyed
    // document.
    if (this != &other) {
        bson_destroy(&doc_);
        bson_steal(&doc_, &other.doc_);
        bson_init(&other.doc_);
    }
    return *this;
}

void AppendObjectID(bson_t* doc, std::string_view key, const ObjectID& id) {
    bson_oid_t oid;
    std::copy(id.bytes.begin(), id.bytes.end(), std::begin(oid.bytes));
    bson_append_oid(doc, key.data(), static_cast<int>(key.size()), &oid);
}

void AppendAddresses(bson_t* doc, std::string_view key, const std::vector<DeliveryAddress>& addresses) {
    bson_t arr;
    bson_append_array_begin(doc, key.data(), static_cast<int>(key.size()), &arr);
    char buf[16];
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Array elements need the keys "0", "1", ... in order; to_chars writes the index without a
        // terminator, so the view is bounded by result.ptr.
        auto result = std::to_chars(buf, buf + sizeof buf, i);
        AppendAddress(&arr, std::string_view(buf, result.ptr), addresses[i]);
    }
    bson_append_array_end(doc, &arr);
}

BsonDocument UserToBson(const User& user) {
    BsonDocument out;
    bson_t* doc = out.get();
    AppendObjectID(doc, "_id", user.ID);
    AppendText(doc, "username", user.Username);
    AppendText(doc, "email", user.Email);
    AppendText(doc, "password", user.Password);
    AppendText(doc, "phone_number", user.PhoneNumber);
    bson_append_bool(doc, "is_admin", -1, user.IsAdmin);
    // An absent list is written as null and an empty one as an empty array; ReadAddresses maps
    // each back to the same state.
    if (user.DeliveryAddresses) {
        AppendAddresses(doc, "delivery_addresses", *user.DeliveryAddresses);
    } else {
        bson_append_null(doc, "delivery_addresses", -1);
    }
    return out;
}

errs::Result<User> UserFromBson(const bson_t* doc) {
    bson_iter_t it;
    // A document the iterator cannot start on is reported as corrupt, with no path.
    if (!bson_iter_init(&it, doc)) {
        return errs::Fail(CorruptError(""));
    }
    User user;
    // A repeated key is read again and overwrites the earlier value.
    while (bson_iter_next(&it)) {
        std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
        errs::Status st;
        switch (FieldOf(kUserKeys, key)) {
            case UserField::kID:
                // The top-level key is its own path, e.g. "_id".
                st = ReadID(it, key, user.ID);
                break;
            case UserField::kUsername:
                st = ReadText(it, key, user.Username);
                break;
            case UserField::kEmail:
                st = ReadText(it, key, user.Email);
                break;
            case UserField::kPassword:
                st = ReadText(it, key, user.Password);
                break;
            case UserField::kPhoneNumber:
                st = ReadText(it, key, user.PhoneNumber);
                break;
            case UserField::kIsAdmin:
                st = ReadFlag(it, key, user.IsAdmin);
                break;
            case UserField::kAddresses:
                st = ReadAddresses(it, key, user.DeliveryAddresses);
                break;
            case UserField::kNone:
                break;  // an element the record lacks is dropped
        }
        if (!st) {
            // The Status error moves into the Result's failure, and the partly filled user is
            // discarded.
            return errs::Fail(std::move(st.error()));
        }
    }
    if (auto st = CheckDone(it, ""); !st) {
        return errs::Fail(std::move(st.error()));
    }
    return user;
}

}  // namespace models
