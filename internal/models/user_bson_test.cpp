/*
 * Checks the stored BSON form of a User from both sides. UserToBson output is compared as
 * canonical extended JSON, UserFromBson is fed documents that FromJson builds from relaxed JSON,
 * and round trips tie the two together. Separate cases pin the error text for wrong element types,
 * the corrupt-document error for damaged bytes, and that BsonDocument moves hand over both inline
 * and heap buffers.
 */
#include "internal/models/user_bson.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Designated initializers name only the fields a case sets; the others are meant to stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace models {
namespace {

// Canonical form spells every type out, so the expected strings below also check types such as the
// $oid of _id. The string libbson returns is released with bson_free.
std::string CanonicalJson(const bson_t* doc) {
    char* s = bson_as_canonical_extended_json(doc, nullptr);
    std::string out(s);
    bson_free(s);
    return out;
}

BsonDocument FromJson(std::string_view json) {
    BsonDocument doc;
    bson_error_t error;
    // bson_init_from_json initializes its target itself, so the bson_t set up by the BsonDocument
    // constructor is destroyed first rather than initialized twice.
    bson_destroy(doc.get());
    if (!bson_init_from_json(doc.get(), json.data(), static_cast<ssize_t>(json.size()), &error)) {
        ADD_FAILURE() << "bad test document: " << error.message;
        // After a failed parse the document is re-initialized empty, so the returned BsonDocument
        // still owns a valid bson_t for its destructor.
        bson_init(doc.get());
    }
    return doc;
}

// The same identifier appears as the $oid expected in the full-record case.
ObjectID SampleID() { return *ObjectIDFromHex("65a1b2c3d4e5f60718293a4b"); }

// Each text carries the tag, so two addresses made with different tags differ in every text field
// except Country.
DeliveryAddress SampleAddress(std::string_view tag, bool isDefault) {
    std::string t(tag);
    return DeliveryAddress{.RecipientName = "Name " + t,
                           .ContactNumber = "090" + t,
                           .AddressLine = "1 Road " + t,
                           .Ward = "Ward " + t,
                           .District = "District " + t,
                           .Province = "Province " + t,
                           .Country = "VN",
                           .IsDefault = isDefault};
}

User SampleUser() {
    // Every field is non-empty and the list has two addresses, only the first marked default.
    return User{.ID = SampleID(),
                .Username = "alice",
                .Email = "alice@example.com",
                .Password = "$2a$10$hash",
                .PhoneNumber = "0901234567",
                .IsAdmin = true,
                .DeliveryAddresses = std::vector{SampleAddress("1", true), SampleAddress("2", false)}};
}

TEST(UserToBson, StoredFormHasEveryElementInOrder) {
    struct Case {
        std::string_view name;
        User user;
        std::string_view want;
    };
    // Expected strings use libbson's canonical spacing, including the two spaces of an empty
    // array. An absent list is written as null and a present empty one as an empty array. Each
    // address is written with all eight keys, even when its texts are empty.
    const Case cases[] = {
        {"empty record: every element written, list null", User{},
         R"({ "_id" : { "$oid" : "000000000000000000000000" }, "username" : "", "email" : "", )"
         R"("password" : "", "phone_number" : "", "is_admin" : false, "delivery_addresses" : null })"},
        {"present, empty list", User{.DeliveryAddresses = std::vector<DeliveryAddress>{}},
         R"({ "_id" : { "$oid" : "000000000000000000000000" }, "username" : "", "email" : "", )"
         R"("password" : "", "phone_number" : "", "is_admin" : false, "delivery_addresses" : [  ] })"},
        {"full record",
         User{.ID = SampleID(),
              .Username = "alice",
              .Email = "a@x",
              .Password = "h",
              .PhoneNumber = "1",
              .IsAdmin = true,
              .DeliveryAddresses = std::vector{DeliveryAddress{.Ward = "w", .IsDefault = true}}},
         R"({ "_id" : { "$oid" : "65a1b2c3d4e5f60718293a4b" }, "username" : "alice", "email" : "a@x", )"
         R"("password" : "h", "phone_number" : "1", "is_admin" : true, "delivery_addresses" : [ { )"
         R"("recipient_name" : "", "contact_number" : "", "address_line" : "", "ward" : "w", )"
         R"("district" : "", "province" : "", "country" : "", "is_default" : true } ] })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BsonDocument doc = UserToBson(c.user);
        EXPECT_EQ(CanonicalJson(doc.get()), c.want);
    }
}

TEST(UserToBson, ArrayKeysCountFromZero) {
    BsonDocument doc = UserToBson(SampleUser());
    bson_iter_t it;
    bson_iter_t arr;
    // Stored arrays need element keys counting from zero; joining the keys with ';' checks both
    // their values and their order.
    ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "delivery_addresses"));
    ASSERT_TRUE(bson_iter_recurse(&it, &arr));
    std::string keys;
    while (bson_iter_next(&arr)) {
        keys += bson_iter_key(&arr);
        keys += ';';
        EXPECT_EQ(bson_iter_type(&arr), BSON_TYPE_DOCUMENT);
    }
    EXPECT_EQ(keys, "0;1;");
}

// Catches texts cut at an embedded NUL or a multi-byte character.
TEST(UserToBson, TextsKeptByteForByte) {
    // The username holds an embedded NUL (its length of 3 is given explicitly), and the email ends
    // in a lone 0xFF byte, which is not valid UTF-8.
    User u{.Username = std::string("a\0b", 3), .Email = "\u00e9\xFF"};
    auto back = UserFromBson(UserToBson(u).get());
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->Username, u.Username);
    EXPECT_EQ(back->Email, u.Email);
}

TEST(UserBson, RoundTripKeepsTheThreeListStates) {
    struct Case {
        std::string_view name;
        User user;
    };
    // reset gives an absent list, which round-trips through null; emplace gives a present empty
    // list, which round-trips through an empty array.
    User absent = SampleUser();
    absent.DeliveryAddresses.reset();
    User empty = SampleUser();
    empty.DeliveryAddresses.emplace();
    const Case cases[] = {
        {"absent list", absent},
        {"present, empty list", empty},
        {"two addresses", SampleUser()},
        {"empty record", User{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BsonDocument doc = UserToBson(c.user);
        auto back = UserFromBson(doc.get());
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, c.user);
    }
}

TEST(UserFromBson, ReadingRules) {
    struct Case {
        std::string_view name;
        std::string_view doc;
        User want;
    };
    // Documents come from relaxed JSON, so a plain number such as 1 becomes a 32-bit integer, and
    // duplicate keys stay as separate elements in document order. The Kelvin-sign key lowers to a
    // name no field has and is skipped. The last case shows capitalised keys, unknown keys, later
    // duplicates and a null element handled inside the list as at the top level.
    const Case cases[] = {
        {"missing elements keep empty values", R"({"username":"bob"})", User{.Username = "bob"}},
        {"missing is_admin reads false", R"({"email":"e","delivery_addresses":[]})",
         User{.Email = "e", .DeliveryAddresses = std::vector<DeliveryAddress>{}}},
        {"unknown element dropped",
         R"({"nickname":"x","created":{"$date":"2024-01-01T00:00:00Z"},"email":"e"})", User{.Email = "e"}},
        {"capitalised key fills the lower-case field", R"({"Email":"e","USERNAME":"u","Is_Admin":true})",
         User{.Username = "u", .Email = "e", .IsAdmin = true}},
        {"Kelvin sign lowers to k", "{\"\u212Aey\":1,\"phone_number\":\"p\"}", User{.PhoneNumber = "p"}},
        {"dotted capital I lowers to i", "{\"\u0130s_admin\":true}", User{.IsAdmin = true}},
        {"later duplicate wins", R"({"email":"first","email":"second"})", User{.Email = "second"}},
        {"later duplicate wins across letter case", R"({"email":"first","EMAIL":"second"})",
         User{.Email = "second"}},
        {"null list is absent", R"({"delivery_addresses":null})", User{}},
        {"undefined list is absent", R"({"delivery_addresses":{"$undefined":true}})", User{}},
        {"later null list wins over an array", R"({"delivery_addresses":[{}],"delivery_addresses":null})",
         User{}},
        {"null text reads empty", R"({"username":null})", User{}},
        {"numeric flag: not zero is true", R"({"is_admin":1})", User{.IsAdmin = true}},
        {"numeric flag: zero is false", R"({"is_admin":{"$numberLong":"0"}})", User{}},
        {"symbol is text", R"({"username":{"$symbol":"sym"}})", User{.Username = "sym"}},
        {"null _id is the zero id", R"({"_id":null})", User{}},
        {"addresses by the same rules",
         R"({"delivery_addresses":[{"Ward":"w","extra":5,"country":"a","country":"b","is_default":true},null]})",
         User{.DeliveryAddresses =
                  std::vector{DeliveryAddress{.Ward = "w", .Country = "b", .IsDefault = true},
                              DeliveryAddress{}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BsonDocument doc = FromJson(c.doc);
        auto got = UserFromBson(doc.get());
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.want);
    }
}

// Catches a reader that silently drops a value of the wrong type instead of failing.
TEST(UserFromBson, WrongTypeIsDecodingError) {
    struct Case {
        std::string_view name;
        std::string_view doc;
        std::string_view wantError;
    };
    // Each message names the full key path, with array positions as numbers, e.g.
    // delivery_addresses.1.Ward for the second address. The last case shows that elements decoded
    // before the bad one do not hide the error.
    const Case cases[] = {
        {"document in a text field", R"({"username":{"a":1}})",
         "error decoding key username: cannot decode embedded document into a string type"},
        {"number in a text field", R"({"email":5})",
         "error decoding key email: cannot decode 32-bit integer into a string type"},
        {"string in a flag", R"({"is_admin":"true"})",
         "error decoding key is_admin: cannot decode string into a boolean type"},
        {"string _id", R"({"_id":"65a1b2c3d4e5f60718293a4b"})",
         "error decoding key _id: cannot decode string into an ObjectID"},
        {"document list", R"({"delivery_addresses":{"0":{}}})",
         "error decoding key delivery_addresses: cannot decode embedded document into a slice"},
        {"string element in the list", R"({"delivery_addresses":["x"]})",
         "error decoding key delivery_addresses.0: cannot decode string into a struct"},
        {"wrong type inside an address", R"({"delivery_addresses":[{},{"Ward":[]}]})",
         "error decoding key delivery_addresses.1.Ward: cannot decode array into a string type"},
        {"wrong type after good elements", R"({"username":"u","email":"e","password":true})",
         "error decoding key password: cannot decode boolean into a string type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BsonDocument doc = FromJson(c.doc);
        auto got = UserFromBson(doc.get());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, c.wantError);
    }
}

// Catches reading past the end of a damaged document.
TEST(UserFromBson, CorruptDocumentFails) {
    BsonDocument good = UserToBson(SampleUser());
    // Copies the encoded bytes so they can be damaged without touching the owned document.
    std::string bytes(reinterpret_cast<const char*>(bson_get_data(good.get())), good.get()->len);
    // Claim a longer string than the document holds in the first text element.
    std::size_t at = bytes.find("username");
    ASSERT_NE(at, std::string::npos);
    // The key is followed by its NUL at at+8 and its four-byte little-endian string length at
    // at+9. For "alice" that length is 6; setting its two low bytes to 0x7f makes it 32639, far
    // past the end of the document.
    bytes[at + 9] = '\x7f';
    bytes[at + 10] = '\x7f';
    bson_t broken;
    // bson_init_static only checks the outer length and the trailing zero, so the damage inside
    // must be caught by UserFromBson itself.
    ASSERT_TRUE(bson_init_static(&broken, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    auto got = UserFromBson(&broken);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, errors::kCorruptDocument);
}

// Catches a move that leaves the heap buffer shared or the moved-from document unusable.
TEST(BsonDocument, MovesKeepContent) {
    // A 4096-byte username pushes the encoded document past bson_t's inline storage onto the heap,
    // while an empty User stays inline, so both move paths of BsonDocument are exercised.
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "heap buffer" : "inline buffer");
        User u = SampleUser();
        if (large) {
            u.Username.assign(4096, 'x');  // past bson_t's inline storage
        } else {
            u = User{};
        }
        BsonDocument a = UserToBson(u);
        BsonDocument b(std::move(a));
        BsonDocument c;
        c = std::move(b);
        auto back = UserFromBson(c.get());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, u);
        // Moved-from documents are empty and still usable.
        EXPECT_EQ(a.get()->len, 5u);
        // a was checked above to have the 5-byte length of an empty document (a 4-byte length plus
        // the terminating zero). Appending to the moved-from b shows it owns a writable buffer
        // that is not shared with c.
        bson_append_int32(b.get(), "k", -1, 1);
        EXPECT_TRUE(bson_has_field(b.get(), "k"));
    }
}

}  // namespace
}  // namespace models
