/*
 * Runs the form and XML readers declared in user_form.hpp through table-driven gtest cases. Each
 * test builds a list of named cases, runs ReadUserForm, ReadLoginForm, ReadUserXml or ReadLoginXml
 * on each one, and compares the Result with an expected record or an expected error message. Form
 * cases pass FormPairs directly, so the readers get keys already in dotted form, while XML cases
 * pass whole bodies as strings. SCOPED_TRACE labels each failure with its case. ASSERT stops a
 * case before a result without a value is dereferenced.
 */
#include "internal/models/user_form.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Expected records are written with designated initializers that name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace models {
namespace {

// One lowercase 24-digit identifier shared by the form and XML cases. The uppercase strings used
// elsewhere in the file are the same digits, so every readable identifier case expects
// IDOf(kHexID).
constexpr std::string_view kHexID = "64b7f0c2a1d4e5f60718293a";

// Gives the expected ObjectID for known-good digits. The call to .value() assumes the conversion
// succeeds, so only readable hex belongs here.
ObjectID IDOf(std::string_view hex) { return ObjectIDFromHex(hex).value(); }

// ---------------------------------------------------------------------------------------------
// Form bodies: user fields

TEST(ReadUserForm, FillsUserFields) {
    // Pairs are kept in order because the last value of a key wins. want is a whole User, so any
    // field a case leaves out of its designated initializer must come out default.
    struct Case {
        std::string_view name;
        FormPairs pairs;
        User want;
    };
    const Case kCases[] = {
        {"every field",
         {{"_id", std::string(kHexID)},
          {"username", "bob"},
          {"email", "b@x.io"},
          {"password", "pw"},
          {"phone_number", "+1 555"},
          {"is_admin", "on"}},
         User{.ID = IDOf(kHexID),
              .Username = "bob",
              .Email = "b@x.io",
              .Password = "pw",
              .PhoneNumber = "+1 555",
              .IsAdmin = true}},
        {"keys in any letter case",
         {{"USERNAME", "a"}, {"Email", "b"}, {"Phone_Number", "c"}, {"_ID", "64B7F0C2A1D4E5F60718293A"}},
         User{.ID = IDOf(kHexID), .Username = "a", .Email = "b", .PhoneNumber = "c"}},
        // Simple case folding: U+017F LONG S folds to "s".
        {"long s matches s",
         {{"u\xC5\xBF"
           "ername",
           "a"},
          {"pa\xC5\xBF\xC5\xBFword", "b"}},
         User{.Username = "a", .Password = "b"}},
        {"last value counts", {{"email", "first"}, {"EMAIL", "second"}}, User{.Email = "second"}},
        // Fault caught: checking every value of a key instead of only the last one.
        {"only the last is_admin is read", {{"is_admin", "yes"}, {"is_admin", "1"}}, User{.IsAdmin = true}},
        {"values taken whole", {{"username", " a, b "}}, User{.Username = " a, b "}},
        {"empty values", {{"username", ""}, {"is_admin", ""}}, User{}},
        {"unknown keys ignored", {{"nickname", "x"}, {"user name", "y"}, {"usernamex", "z"}}, User{}},
        {"no pairs", {}, User{}},
    };
    // got.error() is read only inside the failure message. gtest evaluates that message only when
    // the assertion fails, that is, when got holds no value.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = ReadUserForm(c.pairs);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.want);
    }
}

TEST(ReadUserForm, BooleanWords) {
    struct Case {
        std::string_view value;
        std::optional<bool> want;  // nullopt: unreadable
    };
    // Every word runs through both boolean fields. Near misses are unreadable rather than false: a
    // trailing space, mixed case such as tRUE or On, and other words such as yes, off or 2.
    const Case kCases[] = {
        {"on", true},
        {"1", true},
        {"t", true},
        {"T", true},
        {"TRUE", true},
        {"true", true},
        {"True", true},
        {"0", false},
        {"f", false},
        {"F", false},
        {"FALSE", false},
        {"false", false},
        {"False", false},
        {"", false},
        {"yes", std::nullopt},
        {"off", std::nullopt},
        {"tRUE", std::nullopt},
        {"true ", std::nullopt},
        {"2", std::nullopt},
        {"On", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        // The address key names index 0, so a readable result must hold a list with that entry.
        // value() and at(0) throw otherwise, which turns a missing list into a failure instead of
        // undefined behaviour.
        for (std::string_view key : {"is_admin", "delivery_addresses.0.IsDefault"}) {
            SCOPED_TRACE(key);
            auto got = ReadUserForm({{std::string(key), std::string(c.value)}});
            ASSERT_EQ(got.has_value(), c.want.has_value());
            if (c.want) {
                bool value =
                    key == "is_admin" ? got->IsAdmin : got->DeliveryAddresses.value().at(0).IsDefault;
                EXPECT_EQ(value, *c.want);
            }
        }
    }
}

TEST(ReadUserForm, IdentifierNeedsExactly24HexDigits) {
    struct Case {
        std::string_view name;
        std::string value;
        bool readable;
    };
    // Only exactly 24 digits pass. substr(1) drops the first digit to get 23, and appending a zero
    // gives 25. In the surrounding-space case, one leading space plus 23 digits keeps the length
    // at 24, so that case is refused because of the space, not because of its length.
    const Case kCases[] = {
        {"lowercase", std::string(kHexID), true},
        {"uppercase", "64B7F0C2A1D4E5F60718293A", true},
        // Unlike a JSON body, an empty form _id is an error, not the all-zero identifier.
        {"empty", "", false},
        {"23 digits", std::string(kHexID.substr(1)), false},
        {"25 digits", std::string(kHexID) + "0", false},
        {"a letter g", "64b7f0c2a1d4e5f60718293g", false},
        {"surrounding space", " " + std::string(kHexID.substr(1)), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = ReadUserForm({{"_id", c.value}});
        ASSERT_EQ(got.has_value(), c.readable);
        if (c.readable) {
            // Uppercase and lowercase digits must parse to the same identifier.
            EXPECT_EQ(got->ID, IDOf(kHexID));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Form bodies: delivery addresses

DeliveryAddress Ward(std::string ward) { return DeliveryAddress{.Ward = std::move(ward)}; }

TEST(ReadUserForm, AddressKeys) {
    using List = std::optional<std::vector<DeliveryAddress>>;
    struct Case {
        std::string_view name;
        FormPairs pairs;
        List want;
    };
    // The list is sized by the highest index that takes effect. A lone index 2 therefore yields
    // three entries: two default addresses, then the one with Ward set.
    const Case kCases[] = {
        {"no address keys leave the list absent", {{"username", "a"}}, std::nullopt},
        {"third index only: two blank addresses before it",
         {{"delivery_addresses.2.ward", "W"}},
         List{{{}, {}, Ward("W")}}},
        {"every field, names in any case",
         {{"delivery_addresses.0.RecipientName", "r"},
          {"delivery_addresses.0.CONTACTNUMBER", "c"},
          {"delivery_addresses.0.addressline", "l"},
          {"delivery_addresses.0.Ward", "w"},
          {"delivery_addresses.0.District", "d"},
          {"delivery_addresses.0.Province", "p"},
          {"delivery_addresses.0.Country", "k"},
          {"delivery_addresses.0.IsDefault", "true"}},
         List{{DeliveryAddress{.RecipientName = "r",
                               .ContactNumber = "c",
                               .AddressLine = "l",
                               .Ward = "w",
                               .District = "d",
                               .Province = "p",
                               .Country = "k",
                               .IsDefault = true}}}},
        {"prefix in any case", {{"Delivery_Addresses.0.Ward", "w"}}, List{{Ward("w")}}},
        {"last value per address field",
         {{"delivery_addresses.0.Ward", "a"}, {"delivery_addresses.0.ward", "b"}},
         List{{Ward("b")}}},
        {"leading zeros", {{"delivery_addresses.01.Ward", "w"}}, List{{{}, Ward("w")}}},
        {"highest allowed index",
         {{"delivery_addresses.99.Ward", "w"}},
         [] {
             // Index 99 is kMaxFormAddressIndex, so the list has 100 entries (0 through 99), and
             // only the last one carries a Ward.
             std::vector<DeliveryAddress> l(100);
             l[99].Ward = "w";
             return List{l};
         }()},
        // The JSON key forms are not address field names here.
        {"json-style field name ignored", {{"delivery_addresses.0.recipient_name", "r"}}, std::nullopt},
        {"no index ignored", {{"delivery_addresses", "x"}, {"delivery_addresses.", "x"}}, std::nullopt},
        {"non-numeric index ignored",
         {{"delivery_addresses.x.Ward", "w"}, {"delivery_addresses.1e2.Ward", "w"}},
         std::nullopt},
        {"signed index ignored",
         {{"delivery_addresses.-1.Ward", "w"}, {"delivery_addresses.+1.Ward", "w"}},
         std::nullopt},
        {"unknown field name ignored",
         {{"delivery_addresses.0.Street", "s"}, {"delivery_addresses.0.Ward.x", "s"}},
         std::nullopt},
        {"ignored keys do not grow the list",
         {{"delivery_addresses.5.Street", "s"}, {"delivery_addresses.0.Ward", "w"}},
         List{{Ward("w")}}},
        {"index without name and empty value grows the list", {{"delivery_addresses.1", ""}}, List{{{}, {}}}},
        {"index with empty name grows the list", {{"delivery_addresses.2.", ""}}, List{{{}, {}, {}}}},
        // The bound concerns keys that take effect; an ignored key is ignored whatever its index.
        {"huge index with unknown name ignored", {{"delivery_addresses.100000.Street", "s"}}, std::nullopt},
    };
    // Every case here is readable. want separates an absent list (nullopt) from a present one, so
    // ignored keys must leave DeliveryAddresses unset rather than set it to an empty vector.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = ReadUserForm(c.pairs);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(got->DeliveryAddresses, c.want);
    }
}

// Fault caught: sizing the list from an index named by the client (a request could make the
// process reserve gigabytes, or overflow the index).
TEST(ReadUserForm, RefusesOversizeIndexWithoutAllocating) {
    struct Case {
        std::string_view name;
        std::string key;
        std::string_view error;
    };
    // The indexes run from one above the bound, to one that needs more than 32 bits, to a
    // 400-digit index that fits no built-in integer type. The last case applies the bound to the
    // key without a field name as well, and every case must report kFormIndexTooLarge.
    const Case kCases[] = {
        {"just above the bound", "delivery_addresses.100.Ward", errors::kFormIndexTooLarge},
        {"huge", "delivery_addresses.4294967296000.Ward", errors::kFormIndexTooLarge},
        {"longer than any integer", "delivery_addresses." + std::string(400, '9') + ".Ward",
         errors::kFormIndexTooLarge},
        {"huge without a name", "delivery_addresses.99999999999", errors::kFormIndexTooLarge},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The value is empty, so a key without a field name cannot raise kFormIndexWithValue, and
        // the index bound is the only error these cases can reach.
        auto got = ReadUserForm({{c.key, ""}});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, c.error);
    }
}

TEST(ReadUserForm, IndexWithoutNameAndValueIsUnreadable) {
    // A bare index and an index followed by a dot with nothing after it both count as the key
    // without a field name, so a non-empty value refuses either one.
    for (std::string_view key : {"delivery_addresses.0", "delivery_addresses.3."}) {
        SCOPED_TRACE(key);
        auto got = ReadUserForm({{std::string(key), "x"}});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, errors::kFormIndexWithValue);
    }
    // Only the last value counts here too.
    EXPECT_TRUE(ReadUserForm({{"delivery_addresses.0", "x"}, {"delivery_addresses.0", ""}}).has_value());
}

TEST(ReadLoginForm, ReadsEmailAndPassword) {
    // The uppercase EMAIL comes first, so the later lowercase email wins. The login reader ignores
    // user-only keys, so username and an is_admin value that is not a boolean leave the body
    // readable.
    auto got = ReadLoginForm({{"EMAIL", "old"},
                              {"email", "a@b.c"},
                              {"Password", "p,w"},
                              {"username", "ignored"},
                              {"is_admin", "nope"}});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (LoginRequest{.Email = "a@b.c", .Password = "p,w"}));
}

// ---------------------------------------------------------------------------------------------
// XML bodies

TEST(ReadUserXml, FillsFieldsByExactElementNames) {
    struct Case {
        std::string_view name;
        std::string body;
        User want;
    };
    // The ID element is built once from kHexID and spliced into the every-field body.
    const std::string id = "<ID>" + std::string(kHexID) + "</ID>";
    // Each DeliveryAddresses element becomes one address, in document order. The positional
    // initializer {"r", ..., true} follows the member order of DeliveryAddress. In the
    // other-spellings case, the second DeliveryAddresses element still adds one empty address even
    // though none of its children match.
    const Case kCases[] = {
        {"every field",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<User>\n  " + id +
             "\n  <Username>bob</Username>\n  <Email>b@x.io</Email>\n  <Password>pw</Password>\n"
             "  <PhoneNumber>555</PhoneNumber>\n  <IsAdmin>true</IsAdmin>\n"
             "  <DeliveryAddresses><RecipientName>r</RecipientName><ContactNumber>c</ContactNumber>"
             "<AddressLine>l</AddressLine><Ward>w</Ward><District>d</District><Province>p</Province>"
             "<Country>k</Country><IsDefault>1</IsDefault></DeliveryAddresses>\n"
             "  <DeliveryAddresses><Ward>second</Ward></DeliveryAddresses>\n</User>\n",
         User{.ID = IDOf(kHexID),
              .Username = "bob",
              .Email = "b@x.io",
              .Password = "pw",
              .PhoneNumber = "555",
              .IsAdmin = true,
              .DeliveryAddresses =
                  std::vector<DeliveryAddress>{{"r", "c", "l", "w", "d", "p", "k", true}, Ward("second")}}},
        {"root name and attributes ignored", R"(<anything a="1"><Username x="y">bob</Username></anything>)",
         User{.Username = "bob"}},
        // Fault caught: matching element names without regard to case, or by the JSON keys.
        {"other spellings ignored",
         "<U><username>a</username><USERNAME>b</USERNAME><is_admin>true</is_admin><Is_Admin>1</Is_Admin>"
         "<phone_number>1</phone_number><delivery_addresses><Ward>w</Ward></delivery_addresses>"
         "<DeliveryAddresses><ward>w</ward><recipient_name>r</recipient_name></DeliveryAddresses></U>",
         User{.DeliveryAddresses = std::vector<DeliveryAddress>{{}}}},
        {"no DeliveryAddresses leaves the list absent", "<U><Email>e</Email></U>", User{.Email = "e"}},
        {"later element counts", "<U><Email>a</Email><Email>b</Email></U>", User{.Email = "b"}},
        {"uppercase ID digits", "<U><ID>64B7F0C2A1D4E5F60718293A</ID></U>", User{.ID = IDOf(kHexID)}},
        {"white space kept in texts", "<U><Username>  bob\t</Username><Email>\n</Email></U>",
         User{.Username = "  bob\t", .Email = "\n"}},
        {"line ends normalized", "<U><Username>a\r\nb\rc</Username></U>", User{.Username = "a\nb\nc"}},
        {"predefined entities and character references",
         "<U><Username>&lt;b&gt;&amp;&apos;&quot;</Username><Email>&#233;&#xE9;&#x1F600;</Email></U>",
         User{.Username = "<b>&'\"", .Email = "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"}},
        {"CDATA taken raw", "<U><Username><![CDATA[<a>&amp;]]>!</Username></U>",
         User{.Username = "<a>&amp;!"}},
        {"comments and nested elements skipped", "<U><Username>a<!-- c --><i>x</i>b<?pi x?></Username></U>",
         User{.Username = "ab"}},
        {"empty elements", "<U><Username/><IsAdmin/><IsAdmin></IsAdmin></U>", User{}},
        {"utf-8 byte order mark", "\xEF\xBB\xBF<U><Email>e</Email></U>", User{.Email = "e"}},
    };
    // Every case here must be readable and must equal its whole expected record.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = ReadUserXml(c.body);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.want);
    }
}

TEST(ReadUserXml, Booleans) {
    struct Case {
        std::string_view text;
        std::optional<bool> want;  // nullopt: unreadable
    };
    // XML booleans ignore surrounding white space, so " true\n" reads as true and "  " reads as
    // false. True, yes, on and t are all refused in this reader.
    const Case kCases[] = {
        {"true", true},        {"1", true},          {" true\n", true},   {"false", false},
        {"0", false},          {"", false},          {"  ", false},       {"True", std::nullopt},
        {"yes", std::nullopt}, {"on", std::nullopt}, {"t", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string text(c.text);
        // The same text goes into IsAdmin and into an address IsDefault, each in its own body, so
        // each assertion checks one field.
        auto admin = ReadUserXml("<U><IsAdmin>" + text + "</IsAdmin></U>");
        auto address =
            ReadUserXml("<U><DeliveryAddresses><IsDefault>" + text + "</IsDefault></DeliveryAddresses></U>");
        ASSERT_EQ(admin.has_value(), c.want.has_value());
        ASSERT_EQ(address.has_value(), c.want.has_value());
        if (c.want) {
            EXPECT_EQ(admin->IsAdmin, *c.want);
            EXPECT_EQ(address->DeliveryAddresses.value().at(0).IsDefault, *c.want);
        }
    }
}

TEST(ReadUserXml, RefusesUnreadableBodies) {
    struct Case {
        std::string_view name;
        std::string body;
    };
    // Every body must be refused. The cases cover structure (one root, closed and matching tags,
    // no text after the root), the length and digits of ID, and references: an undeclared entity,
    // a bare ampersand, and character references to NUL, to a surrogate, or beyond the Unicode
    // range.
    const Case kCases[] = {
        {"empty body", ""},
        {"not xml", "username=bob"},
        {"unclosed element", "<U><Email>e</Email>"},
        {"mismatched tags", "<U><Email>e</Mail></U>"},
        {"two root elements", "<U/><V/>"},
        {"text outside the root", "<U/>text"},
        {"ID of 23 digits", "<U><ID>" + std::string(kHexID.substr(1)) + "</ID></U>"},
        {"empty ID", "<U><ID></ID></U>"},
        {"ID with a letter g", "<U><ID>64b7f0c2a1d4e5f60718293g</ID></U>"},
        {"ID with white space", "<U><ID> " + std::string(kHexID) + "</ID></U>"},
        {"undeclared entity", "<U><Username>&xxe;</Username></U>"},
        {"bare ampersand", "<U><Username>a & b</Username></U>"},
        {"character reference to NUL", "<U><Username>&#0;</Username></U>"},
        {"character reference to a surrogate", "<U><Username>&#xD800;</Username></U>"},
        {"character reference too large", "<U><Username>&#x110000;</Username></U>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReadUserXml(c.body).has_value());
    }
}

// Fault caught: a DTD that declares entities (internal ones that multiply, external ones that
// fetch files) being honoured, or its references left in place as text.
TEST(ReadUserXml, RefusesDocumentTypeDeclarations) {
    // The first body nests entities so that text multiplies, the second and third point at
    // external resources, and the last is a bare declaration. All four must give kXmlDeclaration,
    // so even a declaration with no entities is refused.
    const std::string_view kBodies[] = {
        R"(<!DOCTYPE U [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><U><Username>&b;</Username></U>)",
        R"(<?xml version="1.0"?><!DOCTYPE U [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><U><Username>&xxe;</Username></U>)",
        R"(<!DOCTYPE U SYSTEM "http://127.0.0.1:9/u.dtd"><U><Username>bob</Username></U>)",
        R"(<!DOCTYPE U><U><Username>bob</Username></U>)",
    };
    for (std::string_view body : kBodies) {
        SCOPED_TRACE(body);
        auto got = ReadUserXml(body);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, errors::kXmlDeclaration);
    }
}

// Fault caught: building the tree before bounding it (a 4 MiB body of tiny elements costs the
// tree some 70 MB).
TEST(ReadUserXml, BoundsNodesAndDepthBeforeParsing) {
    // Concatenates n copies of s, to build bodies right at and just past the node and depth
    // bounds.
    auto repeat = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            out += s;
        }
        return out;
    };
    // readable false means the body must fail with kXmlTooLarge specifically, not with some other
    // error.
    struct Case {
        std::string_view name;
        std::string body;
        bool readable;
    };
    // The root counts as a node, so a root plus 999 empty children makes 1000 nodes and is
    // readable, while one more child goes past kMaxXmlNodes. Attributes, comments and CDATA
    // sections each count as one node. An '=' inside an attribute value or a '<' inside CDATA does
    // not.
    const Case kCases[] = {
        {"root and 999 elements", "<U>" + repeat("<x/>", kMaxXmlNodes - 1) + "</U>", true},
        {"root and 1000 elements", "<U>" + repeat("<x/>", kMaxXmlNodes) + "</U>", false},
        {"attributes count", "<U " + repeat("a=\"1\" ", kMaxXmlNodes) + "/>", false},
        {"'=' inside attribute values does not count", "<U a=\"" + repeat("=", 5000) + "\"/>", true},
        {"comments count", "<U>" + repeat("<!---->", kMaxXmlNodes) + "</U>", false},
        {"CDATA sections count", "<U>" + repeat("<![CDATA[]]>", kMaxXmlNodes) + "</U>", false},
        {"'<' inside CDATA does not count",
         "<U><Username><![CDATA[" + repeat("<x>", 5000) + "]]></Username></U>", true},
        {"million tiny elements", "<U>" + repeat("<x/>", 1'000'000) + "</U>", false},
        {"depth 32", repeat("<a>", kMaxXmlDepth) + repeat("</a>", kMaxXmlDepth), true},
        {"depth 33", repeat("<a>", kMaxXmlDepth + 1) + repeat("</a>", kMaxXmlDepth + 1), false},
        {"closed siblings do not add depth", "<U>" + repeat("<a><b></b></a>", 300) + "</U>", true},
    };
    // Depth counts open elements: 32 nested a elements pass and 33 fail. The 300 closed sibling
    // pairs keep the depth at 3 (U, a, b) and the node count at 601, so both stay within bounds.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = ReadUserXml(c.body);
        // The streamed message calls got.error() only when got is empty, which guards the case
        // where a body expected to be readable is refused.
        ASSERT_EQ(got.has_value(), c.readable) << (got ? "" : got.error().message);
        if (!c.readable) {
            // Only the pre-scan gives this error: no tree was built.
            EXPECT_EQ(got.error().message, errors::kXmlTooLarge);
        }
    }
}

TEST(ReadLoginXml, ReadsEmailAndPassword) {
    // Element names must match exactly, so the lowercase email element is skipped. IsAdmin and an
    // ID that is not valid hex are not login fields and are ignored, and &amp; in Password decodes
    // to &.
    auto got = ReadLoginXml(
        "<LoginRequest><email>x</email><Email>a@b.c</Email><Password>p&amp;w</Password>"
        "<IsAdmin>nope</IsAdmin><ID>bad</ID></LoginRequest>");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, (LoginRequest{.Email = "a@b.c", .Password = "p&w"}));

    // Both bodies are refused. With the DOCTYPE the body is a declaration, and without it &e; is
    // an undeclared entity.
    EXPECT_FALSE(ReadLoginXml("<!DOCTYPE L [<!ENTITY e \"x\">]><L><Email>&e;</Email></L>").has_value());
    EXPECT_FALSE(ReadLoginXml("<L><Email>&e;</Email></L>").has_value());
}

}  // namespace
}  // namespace models
