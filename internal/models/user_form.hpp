#pragma once
// Form and XML forms of request bodies.
//  - ReadUserForm / ReadLoginForm: key/value pairs from a URL-encoded or multipart body, keys
//    already in dotted form (brackets turned into dots by the URL-encoded reader).
//  - UserFormReader / LoginFormReader: the same, fed one pair at a time; they keep only the last
//    value of each field they know, so memory does not grow with the number of pairs.
//  - ReadUserXml / ReadLoginXml: an XML document; element names matched exactly.
//
// Form rules: keys match without regard to letter case (simple case folding); the last value of a
// field counts; is_admin / IsDefault take on 1 t T TRUE true True (true), 0 f F FALSE false False
// (false) or empty (false); _id takes exactly 24 hexadecimal digits. Address keys are
// delivery_addresses.<index>.<FieldName>: the index is decimal digits only (leading zeros allowed);
// a key without an index, with another index text (a sign included), or with an unknown field
// name is ignored. A key that would take effect with an index above kMaxFormAddressIndex makes
// the body unreadable. delivery_addresses.<index> (or with an empty name) grows the list when its
// value is empty and makes the body unreadable otherwise.
//
// XML rules: one root element (its name ignored) whose child elements fill the fields; other
// elements, attributes, comments and processing instructions are ignored. A value is the text
// and CDATA directly inside the element, taken as written: no white space is trimmed, line ends
// become "\n", and only the five predefined entities and character references are decoded (any
// other reference is unreadable). IsAdmin / IsDefault take true, 1, false, 0 or nothing (false),
// with surrounding white space ignored. ID must be exactly 24 hexadecimal digits. Each
// DeliveryAddresses element is one address; without any the list stays absent. A document type
// declaration makes the body unreadable (no entity is ever declared, expanded or fetched), and so
// do more than kMaxXmlNodes nodes or nesting deeper than kMaxXmlDepth, checked before any tree
// is built.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/models/user.hpp"
#include "pkg/errs/errs.hpp"

namespace models {

namespace errors {
inline constexpr std::string_view kFormNotBoolean = "form value is not a boolean";
inline constexpr std::string_view kFormIndexTooLarge = "delivery address index too large";
inline constexpr std::string_view kFormIndexWithValue = "delivery address key without field name has a value";
inline constexpr std::string_view kXmlTooLarge = "XML body has too many nodes or nests too deeply";
inline constexpr std::string_view kXmlDeclaration = "XML body with a document type or other declaration";
inline constexpr std::string_view kXmlMalformed = "malformed XML body";
inline constexpr std::string_view kXmlBadReference = "XML body with an unknown or invalid reference";
inline constexpr std::string_view kXmlNotBoolean = "XML value is not a boolean";
}  // namespace errors

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Highest address index a form key may name; larger ones make the body unreadable.
inline constexpr std::size_t kMaxFormAddressIndex = 99;

// Elements, attributes, CDATA sections, comments and processing instructions of an XML body.
inline constexpr std::size_t kMaxXmlNodes = 1000;
inline constexpr std::size_t kMaxXmlDepth = 32;

class UserFormReader {
 public:
    // Takes one pair; after a pair that makes the body unreadable, the rest are ignored.
    void Add(std::string_view key, std::string_view value);
    // The record, or why the body is unreadable.
    errs::Result<User> Finish() const;

    // The last value of each of the eight address fields, then of the key with an index but no
    // field name.
    static constexpr std::size_t kAddressSlotSize = 9;
    using AddressSlot = std::array<std::optional<std::string>, kAddressSlotSize>;
    // _id, username, email, password, phone_number, is_admin.
    static constexpr std::size_t kUserFieldCount = 6;

 private:
    // The last value of each user field.
    std::array<std::optional<std::string>, kUserFieldCount> fields_;
    // By address index; at most kMaxFormAddressIndex + 1 entries.
    std::vector<AddressSlot> addresses_;
    bool anyAddress_ = false;
    std::optional<errs::Error> error_;
};

class LoginFormReader {
 public:
    void Add(std::string_view key, std::string_view value);
    errs::Result<LoginRequest> Finish() const;

 private:
    LoginRequest login_;
};

errs::Result<User> ReadUserForm(const FormPairs& pairs);
errs::Result<LoginRequest> ReadLoginForm(const FormPairs& pairs);

errs::Result<User> ReadUserXml(std::string_view body);
errs::Result<LoginRequest> ReadLoginXml(std::string_view body);

}  // namespace models
