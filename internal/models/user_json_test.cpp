/*
 * Table-driven tests of the user JSON code. They check the exact bytes written, including null for
 * an absent list, [] for an empty one, and escaped text. They check writing a record into a writer
 * that is already open, and the reader's rules: null values, duplicate and case-folded keys,
 * skipping unknown keys, the accepted forms of the id, the nesting bound, and the bodies that must
 * fail. Login reading and write-then-read round trips are tested too, and one test reads deeply
 * nested input on a thread with a small stack. The helpers wrap each case in SCOPED_TRACE so that
 * a failure names its case.
 */
#include "internal/models/user_json.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include <pthread.h>

// Designated initializers name only the fields a case sets; the others are meant to stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace models {
namespace {

using namespace std::literals;

// The result is dereferenced without a check, so callers pass only valid hex texts of 24 digits.
ObjectID ID(std::string_view hex) { return *ObjectIDFromHex(hex); }

// The bytes of the text are copied into the id as they are; the twelve-character texts used here
// fill the id, matching the reader's rule of taking a value whose raw JSON text is 12 bytes long.
ObjectID RawID(std::string_view twelve) {
    ObjectID id;
    std::copy(twelve.begin(), twelve.end(), id.bytes.begin());
    return id;
}

// This is what a default User writes: the zero id as 24 zeros, empty strings, false, and null for
// the list. Null is how an absent list is told apart from a present empty list, which is written
// as [].
constexpr std::string_view kEmptyUserJson =
    R"({"_id":"000000000000000000000000","username":"","email":"","password":"","phone_number":"",)"
    R"("is_admin":false,"delivery_addresses":null})";

TEST(UserToJson, ExactBytes) {
    struct Case {
        std::string_view name;
        User user;
        std::string_view want;
    };
    const Case cases[] = {
        {"empty record: all seven keys, absent list null", User{}, kEmptyUserJson},
        {"present, empty list", User{.DeliveryAddresses = std::vector<DeliveryAddress>{}},
         R"({"_id":"000000000000000000000000","username":"","email":"","password":"","phone_number":"",)"
         R"("is_admin":false,"delivery_addresses":[]})"},
        {"full record with two addresses",
         User{.ID = ID("65A1B2C3D4E5F60718293A4B"),
              .Username = "alice",
              .Email = "alice@example.com",
              .Password = "$2a$10$abc",
              .PhoneNumber = "0901",
              .IsAdmin = true,
              .DeliveryAddresses = std::vector{DeliveryAddress{.RecipientName = "A",
                                                               .ContactNumber = "1",
                                                               .AddressLine = "L",
                                                               .Ward = "W",
                                                               .District = "D",
                                                               .Province = "P",
                                                               .Country = "C",
                                                               .IsDefault = true},
                                               DeliveryAddress{}}},
         R"({"_id":"65a1b2c3d4e5f60718293a4b","username":"alice","email":"alice@example.com",)"
         R"("password":"$2a$10$abc","phone_number":"0901","is_admin":true,"delivery_addresses":[)"
         R"({"recipient_name":"A","contact_number":"1","address_line":"L","ward":"W","district":"D",)"
         R"("province":"P","country":"C","is_default":true},)"
         R"({"recipient_name":"","contact_number":"","address_line":"","ward":"","district":"",)"
         R"("province":"","country":"","is_default":false}]})"},
        {"texts escaped by the writing rules", User{.Username = "<b>&", .Email = "\"\\\n\xFF"},
         R"({"_id":"000000000000000000000000","username":"\u003cb\u003e\u0026","email":"\"\\\n\ufffd",)"
         R"("password":"","phone_number":"","is_admin":false,"delivery_addresses":null})"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside this loop iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UserToJson(c.user), c.want);
    }
}

// WriteUser writes only the record value, with no envelope of its own, so it can sit under any
// key. The output must therefore be the standalone bytes placed inside the outer object.
TEST(UserToJson, WritesIntoAnOpenWriter) {
    json::Writer w;
    w.BeginObject();
    w.Key("data");
    WriteUser(w, User{});
    w.Key("userID");
    // The id is written as a string of lowercase hex digits.
    WriteObjectID(w, ID("0123456789abcdef01234567"));
    w.EndObject();
    EXPECT_EQ(w.str(),
              R"({"data":)" + std::string(kEmptyUserJson) + R"(,"userID":"0123456789abcdef01234567"})");
}

struct ReadCase {
    std::string_view name;
    // The body is an owned string so that cases can build it by concatenation, as the nesting
    // cases do.
    std::string body;
    User want;
};

void ExpectReads(std::span<const ReadCase> cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = ReadUserJson(c.body);
        // ASSERT_TRUE returns from this helper, so the first unreadable body stops the remaining
        // cases, and the message shows the reader's error.
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.want);
    }
}

void ExpectUnreadable(std::span<const std::pair<std::string_view, std::string>> cases) {
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        auto got = ReadUserJson(body);
        // gtest evaluates the streamed message only when the check fails, that is, only when got
        // holds a user, so the message prints what was wrongly accepted.
        EXPECT_FALSE(got.has_value()) << UserToJson(*got);
    }
}

TEST(ReadUserJson, Fields) {
    // Among the rules here: null in a field keeps the earlier value, and a null list makes it
    // absent. A later duplicate wins, even when it differs only in letter case. Unknown keys are
    // skipped with values of any shape, including numbers beyond 64 bits or 32-bit exponents.
    // Invalid UTF-8 becomes one U+FFFD per bad byte, and 40 nested arrays are still within the
    // bound.
    const ReadCase cases[] = {
        {"bare null is an empty record", "null", User{}},
        {"null with white space", " \t\r\n null \n", User{}},
        {"empty object", "{}", User{}},
        {"every field",
         R"({"_id":"65a1b2c3d4e5f60718293a4b","username":"u","email":"e","password":"p","phone_number":"1",)"
         R"("is_admin":true,"delivery_addresses":[{"recipient_name":"r","contact_number":"c","address_line":"a",)"
         R"("ward":"w","district":"d","province":"p","country":"VN","is_default":true}]})",
         User{.ID = ID("65a1b2c3d4e5f60718293a4b"),
              .Username = "u",
              .Email = "e",
              .Password = "p",
              .PhoneNumber = "1",
              .IsAdmin = true,
              .DeliveryAddresses = std::vector{DeliveryAddress{.RecipientName = "r",
                                                               .ContactNumber = "c",
                                                               .AddressLine = "a",
                                                               .Ward = "w",
                                                               .District = "d",
                                                               .Province = "p",
                                                               .Country = "VN",
                                                               .IsDefault = true}}}},
        {"missing list stays absent", R"({"username":"u"})", User{.Username = "u"}},
        {"empty list is present", R"({"delivery_addresses":[]})",
         User{.DeliveryAddresses = std::vector<DeliveryAddress>{}}},
        {"null list is absent", R"({"delivery_addresses":null})", User{}},
        {"later null list wins", R"({"delivery_addresses":[{}],"delivery_addresses":null})", User{}},
        {"later list replaces the earlier",
         R"({"delivery_addresses":[{"ward":"a"},{}],"delivery_addresses":[{"country":"b"}]})",
         User{.DeliveryAddresses = std::vector{DeliveryAddress{.Country = "b"}}}},
        {"null element is a blank address", R"({"delivery_addresses":[null,{"ward":"w"}]})",
         User{.DeliveryAddresses = std::vector{DeliveryAddress{}, DeliveryAddress{.Ward = "w"}}}},
        {"null leaves text, flag and id as they were",
         R"({"username":"u","username":null,"is_admin":true,"is_admin":null,)"
         R"("_id":"65a1b2c3d4e5f60718293a4b","_id":null,"delivery_addresses":[{"ward":"w","ward":null}]})",
         User{.ID = ID("65a1b2c3d4e5f60718293a4b"),
              .Username = "u",
              .IsAdmin = true,
              .DeliveryAddresses = std::vector{DeliveryAddress{.Ward = "w"}}}},
        {"later duplicate wins", R"({"email":"a","email":"b","is_admin":true,"is_admin":false})",
         User{.Email = "b"}},
        {"later duplicate wins across letter case", R"({"email":"a","EMAIL":"b","email":"c","Email":"d"})",
         User{.Email = "d"}},
        {"unknown keys skipped with their values",
         R"({"x":{"a":[1,{"b":null,"username":5}],"c":"s"},"y":[[],[{}]],"z":-1.5e300,"w":true,"v":null,)"
         R"("username":"u","delivery_addresses":[{"extra":{"ward":1},"ward":"w"}]})",
         User{.Username = "u", .DeliveryAddresses = std::vector{DeliveryAddress{.Ward = "w"}}}},
        {"numbers beyond 64 bits in skipped values", R"({"big":123456789012345678901234567890,"e":1e999})",
         User{}},
        // Fault caught: the parser refusing exponents beyond its int, which is well-formed JSON.
        {"exponents beyond 32 bits in skipped values",
         R"({"is_admin":true,"e":1e9999999999,"f":[-2.5E-99999999999999,7e+00000000000000000001],"g":"1e9999999999"})",
         User{.IsAdmin = true}},
        {"escapes decoded", R"({"username":"\u00e9\n\"\\\/\t\u0000\ud83d\ude00"})",
         User{.Username = "\u00e9\n\"\\/\t\0\U0001F600"s}},
        {"invalid UTF-8 becomes U+FFFD per byte",
         "{\"username\":\"a\xFF\xFE"
         "b\xE2\x82z\xED\xA0\x80\"}",
         User{.Username = "a\uFFFD\uFFFDb\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD"}},
        {"lone surrogate escapes become U+FFFD", R"({"username":"\ud800|\udc00|\ud800\ud83d\ude00|\uD800x"})",
         User{.Username = "\uFFFD|\uFFFD|\uFFFD\U0001F600|\uFFFDx"}},
        {"an escaped backslash before u is no escape", R"({"username":"\\ud800"})",
         User{.Username = "\\ud800"}},
        {"deep nesting within the bound", R"({"x":)" + std::string(40, '[') + std::string(40, ']') + "}",
         User{}},
    };
    // Each case must parse and compare equal to its expected User.
    ExpectReads(cases);
}

// Keys are matched exactly first, then by simple case folding.
TEST(ReadUserJson, KeyFolding) {
    // Key folding is simple case folding only: the long s (U+017F), whether escaped or raw UTF-8,
    // folds to s. Other non-ASCII letters, near misses and keys with invalid UTF-8 match nothing
    // and are skipped as unknown. The top-level di-long-s-trict key with the number 0 must not
    // fail, because district is not a user key.
    const ReadCase cases[] = {
        {"capitals", R"({"USERNAME":"a"})", User{.Username = "a"}},
        {"capital first letter", R"({"Username":"a"})", User{.Username = "a"}},
        {"mixed case with underscore", R"({"Phone_Number":"1","IS_ADMIN":true,"_ID":""})",
         User{.PhoneNumber = "1", .IsAdmin = true}},
        {"address keys", R"({"Delivery_Addresses":[{"WARD":"w","Is_Default":true}]})",
         User{.DeliveryAddresses = std::vector{DeliveryAddress{.Ward = "w", .IsDefault = true}}}},
        {"long s (escaped) folds to s", R"({"pa\u017f\u017fword":"p","i\u017F_admin":true})",
         User{.Password = "p", .IsAdmin = true}},
        {"long s (raw UTF-8) folds to s",
         "{\"email\":\"e\",\"phone_number\":\"1\",\"di\xC5\xBFtrict\":0,"
         "\"delivery_addre\xC5\xBF\xC5\xBF"
         "es\":[{\"di\xC5\xBFtrict\":\"d\"}]}",
         User{.Email = "e",
              .PhoneNumber = "1",
              .DeliveryAddresses = std::vector{DeliveryAddress{.District = "d"}}}},
        {"Kelvin sign is no s and no plain letter", "{\"\xE2\x84\xAAusername\":5,\"u\xE2\x84\xAA\":5}",
         User{}},
        {"other non-ASCII letters do not fold", "{\"us\u00e9rname\":5,\"\u0130s_admin\":5}", User{}},
        {"near misses are unknown keys", R"({"user name":5,"usernames":5,"username ":5,"":5})", User{}},
        {"keys with invalid UTF-8 match nothing", "{\"user\xFFname\":5}", User{}},
    };
    ExpectReads(cases);
}

TEST(ReadUserJson, IdentifierRules) {
    // The id accepts 24 hex digits in any case, an empty string or null for the zero id, and an
    // object whose string member $oid is read by the same rules. Any value whose raw JSON text is
    // exactly 12 bytes is stored as the id bytes: for example, "abcdefghij" with its two quotes is
    // 12 bytes, and {"$oid":"a"} is also 12 bytes, so the raw rule applies before $oid is looked
    // at.
    const ReadCase cases[] = {
        {"empty string is the zero id", R"({"_id":""})", User{}},
        {"null keeps the zero id", R"({"_id":null})", User{}},
        {"upper case accepted", R"({"_id":"65A1B2C3D4E5F60718293A4B"})",
         User{.ID = ID("65a1b2c3d4e5f60718293a4b")}},
        {"$oid object", R"({"_id":{"$oid":"65a1b2c3d4e5f60718293a4b"}})",
         User{.ID = ID("65a1b2c3d4e5f60718293a4b")}},
        {"$oid object with other members", R"({"_id":{"x":[1],"$oid":"65a1b2c3d4e5f60718293a4b","y":{}}})",
         User{.ID = ID("65a1b2c3d4e5f60718293a4b")}},
        {"later $oid counts", R"({"_id":{"$oid":5,"$oid":"65a1b2c3d4e5f60718293a4b"}})",
         User{.ID = ID("65a1b2c3d4e5f60718293a4b")}},
        {"$oid empty string is the zero id", R"({"_id":{"$oid":""}})", User{}},
        {"white space around the value", "{\"_id\" :\n \"65a1b2c3d4e5f60718293a4b\" , \"email\":\"e\"}",
         User{.ID = ID("65a1b2c3d4e5f60718293a4b"), .Email = "e"}},
        {"12-byte raw text: a 10-character string with its quotes", R"({"_id":"abcdefghij"})",
         User{.ID = RawID("\"abcdefghij\"")}},
        {"12-byte raw text: a number", R"({"_id":123456789012})", User{.ID = RawID("123456789012")}},
        {"12-byte raw text: an object", R"({"_id":{"$oid":"a"}})", User{.ID = RawID(R"({"$oid":"a"})")}},
        {"12-byte raw text: escapes kept as written", R"({"_id":"\u0041bcde"})",
         User{.ID = RawID(R"("\u0041bcde")")}},
        {"12-byte raw text: an array", R"({"_id":[1,2,3,4,56]})", User{.ID = RawID("[1,2,3,4,56]")}},
        {"12-byte raw text: a number with a huge exponent", R"({"_id":1e9999999999})",
         User{.ID = RawID("1e9999999999")}},
        {"later id wins", R"({"_id":"65a1b2c3d4e5f60718293a4b","_id":"000000000000000000000001"})",
         User{.ID = ID("000000000000000000000001")}},
        {"_id after other members and nested values",
         R"({"x":{"_id":"zz","a":["]"]},"_id":"65a1b2c3d4e5f60718293a4b","y":"}"})",
         User{.ID = ID("65a1b2c3d4e5f60718293a4b")}},
        {"folded key _ID", R"({"_ID":"65a1b2c3d4e5f60718293a4b"})",
         User{.ID = ID("65a1b2c3d4e5f60718293a4b")}},
    };
    // Every one of these bodies must be accepted.
    ExpectReads(cases);
}

TEST(ReadUserJson, Unreadable) {
    // 100000 opening brackets go far past the nesting bound, which the case with 40 levels shows
    // is not reached at that depth.
    const std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The failures cover a top level that is not an object or null, data after the value, syntax
    // JSON does not allow, values of the wrong type in known fields, and bad ids. A bad earlier id
    // fails the body even when a good one follows, and deep nesting fails even inside the id.
    const std::pair<std::string_view, std::string> cases[] = {
        {"empty body", ""},
        {"white space only", "  \n"},
        {"array", "[]"},
        {"string", R"("x")"},
        {"number", "1"},
        {"boolean", "true"},
        {"data after the value", R"({"username":"a"} x)"},
        {"two objects", "{}{}"},
        {"two nulls", "null null"},
        {"unterminated object", R"({"username":"a")"},
        {"missing value", R"({"username":})"},
        {"single quotes", "{'username':'a'}"},
        {"trailing comma", R"({"username":"a",})"},
        {"comment", "/*c*/{}"},
        {"invalid UTF-8 outside strings", "{\xFF}"},
        {"string for is_admin", R"({"is_admin":"true"})"},
        {"number for a text field", R"({"username":5})"},
        {"number with a huge exponent for a text field", R"({"username":1e9999999999})"},
        {"huge exponent without digits after the sign", R"({"x":1e+})"},
        {"boolean for a text field", R"({"email":true})"},
        {"object for a text field", R"({"password":{}})"},
        {"array for a text field", R"({"phone_number":[]})"},
        {"number for is_admin", R"({"is_admin":1})"},
        {"object for the list", R"({"delivery_addresses":{}})"},
        {"string for the list", R"({"delivery_addresses":"x"})"},
        {"number in the list", R"({"delivery_addresses":[1]})"},
        {"array in the list", R"({"delivery_addresses":[[]]})"},
        {"number for an address text", R"({"delivery_addresses":[{"ward":1}]})"},
        {"string for is_default", R"({"delivery_addresses":[{"is_default":"true"}]})"},
        {"mismatch after good members", R"({"username":"u","email":"e","password":1})"},
        {"23 hex digits", R"({"_id":"65a1b2c3d4e5f60718293a4"})"},
        {"25 hex digits", R"({"_id":"65a1b2c3d4e5f60718293a4b0"})"},
        {"24 characters with a g", R"({"_id":"65a1b2c3d4e5f60718293a4g"})"},
        {"$oid a number", R"({"_id":{"$oid":65}})"},
        {"$oid not hex", R"({"_id":{"$oid":"xyz"}})"},
        {"later $oid not a string", R"({"_id":{"$oid":"65a1b2c3d4e5f60718293a4b","$oid":null}})"},
        {"object without $oid", R"({"_id":{}})"},
        {"$oid is case-sensitive", R"({"_id":{"$OID":"65a1b2c3d4e5f60718293a4b"}})"},
        {"number id", R"({"_id":12345})"},
        {"boolean id", R"({"_id":true})"},
        {"array id", R"({"_id":[]})"},
        {"a bad id before a good one", R"({"_id":"x","_id":"65a1b2c3d4e5f60718293a4b"})"},
        {"nesting beyond the bound", deep},
        {"nesting beyond the bound in the id",
         R"({"_id":)" + std::string(100, '[') + std::string(100, ']') + "}"},
    };
    // Each body must fail to read.
    ExpectUnreadable(cases);
}

// Runs `fn` on a thread with a 128 KiB stack, as a coroutine or a small worker might have.
void OnSmallStack(void (*fn)()) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A 128 KiB stack is set so that a reader that used one stack frame per nesting level would
    // overflow on the deep inputs below.
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t t;
    // The lambda captures nothing, so it converts to the function pointer pthread_create needs,
    // and the test body travels through the void* argument.
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* f) -> void* {
                      reinterpret_cast<void (*)()>(f)();
                      return nullptr;
                  },
                  reinterpret_cast<void*>(fn)),
              0);
    // Joining waits until the body has run, so its expectations are recorded before the test ends.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// Catches a crash (stack exhaustion) on hostile nesting, on a thread with a small stack.
TEST(ReadUserJson, DeepNestingOnSmallStack) {
    OnSmallStack([] {
        // 1 << 20 is 1048576 unclosed braces. They must be rejected without exhausting the small
        // stack.
        EXPECT_FALSE(ReadUserJson(std::string(1 << 20, '{')).has_value());
        EXPECT_FALSE(ReadUserJson(R"({"x":)" + std::string(1 << 20, '[')).has_value());
        // Going by its name, this is the deepest input that must still be accepted: 62 arrays
        // inside the outer object.
        std::string deepest = R"({"x":)" + std::string(62, '[') + std::string(62, ']') + "}";
        EXPECT_TRUE(ReadUserJson(deepest).has_value());
    });
}

TEST(ReadLoginJson, TwoKeys) {
    struct Case {
        std::string_view name;
        std::string_view body;
        bool readable;
        LoginRequest want;
    };
    // The cases put email before password. Only email and password are known here, so user keys
    // such as _id or is_admin with the wrong type are skipped as unknown. Null keeps the earlier
    // value, while a wrong type for a known key or a body that is not an object fails.
    const Case cases[] = {
        {"both keys", R"({"email":"e","password":"p"})", true, {"e", "p"}},
        {"folded keys", R"({"EMAIL":"e","Pa\u017fsword":"p"})", true, {"e", "p"}},
        {"user keys are unknown here",
         R"({"email":"e","_id":5,"username":[1],"is_admin":"x"})",
         true,
         {"e", ""}},
        {"bare null", "null", true, {}},
        {"later duplicate wins, null keeps", R"({"email":"a","email":"b","email":null})", true, {"b", ""}},
        {"number password", R"({"password":1})", false, {}},
        {"array", "[]", false, {}},
        {"empty body", "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = ReadLoginJson(c.body);
        // ASSERT_EQ stops at the first case whose readability differs, so the value is compared
        // only when reading was expected to succeed.
        ASSERT_EQ(got.has_value(), c.readable);
        if (c.readable) {
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST(UserJson, RoundTripKeepsEveryField) {
    // The full record mixes characters that need escaping: <, >, &, U+2028, quote, backslash,
    // control bytes 0x01 and 0x1f, and a character outside the BMP. Its id comes from NewObjectID,
    // not from a fixed value.
    User full{.ID = NewObjectID(),
              .Username = "<b>&\u2028\"\\",
              .Email = "e@x",
              .Password = "$2a$10$h",
              .PhoneNumber = "\x01\x1f",
              .IsAdmin = true,
              .DeliveryAddresses = std::vector{DeliveryAddress{.RecipientName = "r", .IsDefault = true},
                                               DeliveryAddress{.Country = "\U0001F600"}}};
    User empty{.DeliveryAddresses = std::vector<DeliveryAddress>{}};
    // The two empty records check that an absent list comes back absent and an empty list comes
    // back present and empty.
    const std::pair<std::string_view, User> cases[] = {
        {"full record", full},
        {"empty record, absent list", User{}},
        {"present, empty list", empty},
    };
    for (const auto& [name, user] : cases) {
        SCOPED_TRACE(name);
        // The record is written and then read back; equality shows that every field, and the
        // difference between an absent and an empty list, survives the round trip.
        auto back = ReadUserJson(UserToJson(user));
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, user);
    }
}

}  // namespace
}  // namespace models
