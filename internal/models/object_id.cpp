/*
 * Creates, prints and parses 12-byte identifiers. NewObjectID combines the current second with
 * per-process state made once on first use: five random bytes shared by every identifier and an
 * atomic counter seeded with 24 random bits. Hex and WriteHex render lowercase digits, and
 * ObjectIDFromHex parses them back.
 */
#include "internal/models/object_id.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

namespace models {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct ProcessState {
    std::array<std::uint8_t, 5> random{};
    // Advanced with a relaxed fetch_add: only distinct values matter, not ordering with other
    // memory.
    std::atomic<std::uint32_t> counter{0};
};

void FillRandom(std::uint8_t* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) == 1) {
        return;
    }
    // OpenSSL without entropy is unusual; the OS source still gives unpredictable ids.
    std::random_device rd;
    // Each rd() call yields an unsigned int, and only its low byte is kept.
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(rd());
    }
}

ProcessState& State() {
    // The function-local static is initialised once, even under concurrent first calls, so all
    // callers share one state.
    static ProcessState* state = [] {
        auto* s = new ProcessState;  // never freed: ids may be made during static destruction
        FillRandom(s->random.data(), s->random.size());
        std::uint8_t start[3];
        FillRandom(start, sizeof start);
        // Three random bytes form the 24-bit start, e.g. 0x12, 0x34, 0x56 gives 0x123456.
        s->counter.store((std::uint32_t{start[0]} << 16) | (std::uint32_t{start[1]} << 8) | start[2]);
        return s;
    }();
    return *state;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string InvalidHexByteMessage(unsigned char byte) {
    char buf[16];
    // Printable ASCII bytes are also shown quoted, so 'g' gives "U+0067 'g'" and a newline only
    // "U+000A"; the raw byte value is printed, so a non-ASCII lead byte 0xC3 gives "U+00C3".
    int n = byte >= 0x20 && byte < 0x7F ? std::snprintf(buf, sizeof buf, "U+%04X '%c'", byte, byte)
                                        : std::snprintf(buf, sizeof buf, "U+%04X", byte);
    std::string out(errors::kInvalidHexBytePrefix);
    out.append(buf, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

bool ObjectID::IsZero() const {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string ObjectID::Hex() const {
    std::string out(24, '0');
    WriteHex(out.data());
    return out;
}

void ObjectID::WriteHex(char* out) const {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
    }
}

ObjectID NewObjectID() {
    ProcessState& state = State();
    ObjectID id;
    // Truncated to 32 bits before the big-endian split into bytes 0-3.
    auto seconds = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    id.bytes[0] = static_cast<std::uint8_t>(seconds >> 24);
    id.bytes[1] = static_cast<std::uint8_t>(seconds >> 16);
    id.bytes[2] = static_cast<std::uint8_t>(seconds >> 8);
    id.bytes[3] = static_cast<std::uint8_t>(seconds);
    std::copy(state.random.begin(), state.random.end(), id.bytes.begin() + 4);
    // Only the low 24 bits are used, so the wrap-around of the 32-bit counter is harmless.
    std::uint32_t count = state.counter.fetch_add(1, std::memory_order_relaxed);
    // A counter of 0x01ABCDEF fills bytes 9-11 with AB CD EF.
    id.bytes[9] = static_cast<std::uint8_t>(count >> 16);
    id.bytes[10] = static_cast<std::uint8_t>(count >> 8);
    id.bytes[11] = static_cast<std::uint8_t>(count);
    return id;
}

errs::Result<ObjectID> ObjectIDFromHex(std::string_view text) {
    // Length is checked before content, so a 25-byte text with a bad byte reports the length
    // error.
    if (text.size() != 24) {
        return errs::Fail(std::string(errors::kInvalidObjectID));
    }
    ObjectID id;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int v = HexValue(text[i]);
        if (v < 0) {
            return errs::Fail(InvalidHexByteMessage(static_cast<unsigned char>(text[i])));
        }
        // Two digits per byte: for "a0", byte 0 becomes 0x0A, then (0x0A << 4) | 0 = 0xA0.
        id.bytes[i / 2] = static_cast<std::uint8_t>((id.bytes[i / 2] << 4) | v);
    }
    return id;
}
}  // namespace models
