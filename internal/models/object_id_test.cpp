/*
 * Checks the identifier layout (time, per-process value, counter), uniqueness across threads,
 * lowercase hex output with a round trip, and the texts ObjectIDFromHex accepts or refuses with
 * their exact error messages.
 */
#include "internal/models/object_id.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Designated initializers name only the fields a case sets; the others are meant to stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace models {
namespace {

// Reads count bytes starting at from as one big-endian number, e.g. bytes 09 0A 0B give 0x090A0B.
std::uint32_t BigEndian(const ObjectID& id, std::size_t from, std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        v = (v << 8) | id.bytes[i];
    }
    return v;
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(NewObjectID, LayoutIsTimeRandomCounter) {
    // Reading the clock before and after brackets the second stored in a, even across a second
    // boundary.
    std::int64_t before = NowSeconds();
    ObjectID a = NewObjectID();
    ObjectID b = NewObjectID();
    std::int64_t after = NowSeconds();

    // Bytes 0-3: the creation second, big-endian.
    EXPECT_GE(BigEndian(a, 0, 4), before);
    EXPECT_LE(BigEndian(a, 0, 4), after);
    // Bytes 4-8: the same per-process value for every identifier.
    EXPECT_TRUE(std::equal(a.bytes.begin() + 4, a.bytes.begin() + 9, b.bytes.begin() + 4));
    // Bytes 9-11: a big-endian counter rising by one (modulo 2^24).
    EXPECT_EQ(BigEndian(b, 9, 3), (BigEndian(a, 9, 3) + 1) & 0xFFFFFF);
    // The time bytes alone make a fresh identifier non-zero.
    EXPECT_FALSE(a.IsZero());
}

// Catches a counter that is not advanced atomically (duplicates under concurrency).
TEST(NewObjectID, DistinctAcrossThreads) {
    // 8 threads of 5000 give 40000 identifiers made within a few seconds, so their uniqueness
    // rests on the counter.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 5000;
    std::vector<std::vector<ObjectID>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own vector, so made needs no lock.
        threads.emplace_back([&made, t] {
            made[t].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) {
                made[t].push_back(NewObjectID());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // A set of hex strings collapses duplicates, so its size must equal the total made.
    std::set<std::string> seen;
    for (const auto& list : made) {
        for (const ObjectID& id : list) {
            seen.insert(id.Hex());
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(ObjectID, HexIsLowercaseAndRoundTrips) {
    ObjectID id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        // Byte i is 0xA0 + 0x11*i truncated to 8 bits: i=0 gives a0, i=5 gives f5, i=6 gives
        // 0x106, which becomes 06, so the expected hex continues 0617 after f5.
        id.bytes[i] = static_cast<std::uint8_t>(0xA0 + i * 0x11);
    }
    EXPECT_EQ(id.Hex(), "a0b1c2d3e4f5061728394a5b");
    EXPECT_EQ(ObjectID{}.Hex(), "000000000000000000000000");
    EXPECT_TRUE(ObjectID{}.IsZero());

    // A freshly made identifier must survive Hex followed by ObjectIDFromHex unchanged.
    ObjectID fresh = NewObjectID();
    auto back = ObjectIDFromHex(fresh.Hex());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, fresh);
}

TEST(ObjectIDFromHex, AcceptsAndRefuses) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view wantHex;    // empty: must fail
        std::string_view wantError;  // for failures
    };
    // A case with an empty wantHex must fail with wantError; the two control-byte cases show that
    // length is tested before the bytes.
    const Case cases[] = {
        {"lowercase", "0123456789abcdef01234567", "0123456789abcdef01234567", ""},
        {"uppercase gives lowercase", "0123456789ABCDEF0123ABCD", "0123456789abcdef0123abcd", ""},
        {"all zero", "000000000000000000000000", "000000000000000000000000", ""},
        {"empty", "", "", "the provided hex string is not a valid ObjectID"},
        {"23 digits", "0123456789abcdef0123456", "", "the provided hex string is not a valid ObjectID"},
        {"25 digits", "0123456789abcdef012345678", "", "the provided hex string is not a valid ObjectID"},
        {"not trimmed", " 0123456789abcdef0123456", "", "encoding error: invalid byte: U+0020 ' '"},
        {"letter g", "0123456789abcdefg1234567", "", "encoding error: invalid byte: U+0067 'g'"},
        {"first bad byte is named", "zz23456789abcdef0123456g", "",
         "encoding error: invalid byte: U+007A 'z'"},
        {"bad second digit of a pair", "0x23456789abcdef01234567", "",
         "encoding error: invalid byte: U+0078 'x'"},
        {"control byte", "\n123456789abcdef012345678", "", "the provided hex string is not a valid ObjectID"},
        {"control byte, 24 long", "\n23456789abcdef012345678", "", "encoding error: invalid byte: U+000A"},
        {"non-ASCII byte",
         "\xC3\xA9"
         "3456789abcdef012345678",
         "", "encoding error: invalid byte: U+00C3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = ObjectIDFromHex(c.text);
        if (c.wantHex.empty()) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, c.wantError);
        } else {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(got->Hex(), c.wantHex);
        }
    }
}

}  // namespace
}  // namespace models
