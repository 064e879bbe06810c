#include "internal/services/bcrypt.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <optional>

namespace services {
namespace {

constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSaltChars = 22;
constexpr std::size_t kHashChars = 31;
// "$2$" + cost + "$" + salt + hash: the shortest readable text (no minor letter).
constexpr std::size_t kMinStoredBytes = 59;
// New hashes are written with minor "a" but computed as libxcrypt's "b" (see ParseStored).
constexpr std::string_view kWrittenAs = "$2a$";
constexpr std::string_view kComputeAs = "$2b$";

bool Refused(std::string_view password) {
    // libxcrypt reads the password as a C string and bcrypt keys with at most 72 bytes, so a longer
    // password, or one holding a NUL, would silently be hashed as a prefix of itself: "abc\0xyz"
    // would open the account of "abc". Neither can be registered, so neither can match.
    return password.size() > kMaxPasswordBytes || password.find('\0') != std::string_view::npos;
}

// crypt_rn's work area is 32 KiB: kept off the stack and wiped after use, as it held the password.
struct CryptArea {
    CryptArea() : data(std::make_unique<crypt_data>()) {}
    ~CryptArea() { OPENSSL_cleanse(data.get(), sizeof(crypt_data)); }
    CryptArea(const CryptArea&) = delete;
    CryptArea& operator=(const CryptArea&) = delete;

    std::unique_ptr<crypt_data> data;
};

// The full hash text for `setting`, or nothing when libxcrypt refuses it.
std::optional<std::string> Crypt(std::string_view password, const std::string& setting) {
    std::string phrase(password);  // NUL-terminated copy
    CryptArea area;
    const char* out = crypt_rn(phrase.c_str(), setting.c_str(), area.data.get(), sizeof(crypt_data));
    OPENSSL_cleanse(phrase.data(), phrase.size());
    if (out == nullptr || out[0] == '*') {
        return std::nullopt;
    }
    return std::string(out);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Stored {
    std::string setting;  // what libxcrypt is given to recompute the hash
    std::string_view hash;
};

// Reads "$2[minor]$NN$<salt><hash>" without libxcrypt: it rejects minors other than a, b, x, y
// (and the bare "$2$") and, worse, falls back to DES for a setting that does not start with "$2".
std::optional<Stored> ParseStored(std::string_view s) {
    if (s.size() < kMinStoredBytes || s[0] != '$' || s[1] != '2') {
        return std::nullopt;
    }
    std::size_t i = 2;
    if (IsLetter(s[i])) {
        ++i;
    }
    if (s.size() < i + 4 + kSaltChars || s[i] != '$' || !IsDigit(s[i + 1]) || !IsDigit(s[i + 2]) ||
        s[i + 3] != '$') {
        return std::nullopt;
    }
    int cost = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
    if (cost < 4 || cost > 31) {
        return std::nullopt;
    }
    std::string_view salt = s.substr(i + 4, kSaltChars);
    if (salt.find_first_not_of(kAlphabet) != std::string_view::npos) {
        return std::nullopt;
    }
    // Every minor letter, and none, computes the plain algorithm, which is libxcrypt's "b": its "a"
    // alters the key of some passwords holding 0xff, and "x" reproduces a historic sign-extension
    // bug, where every other bcrypt computes "a", "b" and "y" alike.
    std::string setting(kComputeAs);
    setting.append(s.substr(i + 1, 2));
    setting += '$';
    setting.append(salt);
    return Stored{std::move(setting), s.substr(i + 4 + kSaltChars)};
}

}  // namespace

errs::Result<std::string> HashPassword(std::string_view password, int cost) {
    if (Refused(password)) {
        return errs::Fail("password longer than 72 bytes or holding a NUL byte");
    }
    std::array<unsigned char, 16> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        return errs::Fail("random source failed");
    }
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
    if (crypt_gensalt_rn(kComputeAs.data(), static_cast<unsigned long>(cost),
                         reinterpret_cast<const char*>(salt.data()), static_cast<int>(salt.size()),
                         setting.data(), static_cast<int>(setting.size())) == nullptr) {
        return errs::Fail("bcrypt setting refused");
    }
    auto hash = Crypt(password, std::string(setting.data()));
    if (!hash || hash->size() != 7 + kSaltChars + kHashChars || !hash->starts_with(kComputeAs)) {
        return errs::Fail("bcrypt hashing failed");
    }
    hash->replace(0, kWrittenAs.size(), kWrittenAs);
    return std::move(*hash);
}

bool CheckPassword(std::string_view stored, std::string_view password) {
    if (Refused(password)) {
        return false;
    }
    auto parsed = ParseStored(stored);
    if (!parsed || parsed->hash.size() != kHashChars) {
        return false;
    }
    auto computed = Crypt(password, parsed->setting);
    if (!computed || computed->size() != parsed->setting.size() + kHashChars) {
        return false;
    }
    // Only the hash values are compared: libxcrypt writes the salt back in canonical form, so a
    // salt whose last character carries stray low bits still matches, as it decodes the same.
    return CRYPTO_memcmp(computed->data() + parsed->setting.size(), parsed->hash.data(), kHashChars) == 0;
}

}  // namespace services
