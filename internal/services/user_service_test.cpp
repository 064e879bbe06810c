/*
 * Tests the account service against FakeRepository, an in-memory map that answers as the
 * repository does and lets a test inject errors or run a hook inside Create and Delete to stage a
 * race. UserServiceTest builds one fake and one service over it for each test. Stored puts an
 * already hashed account straight into the map without going through Register. The tests pin exact
 * error texts, what reaches the repository, and the bcrypt rules: the 72-byte limit, refusal of
 * NUL bytes, which stored hash forms ComparePassword accepts, and that new hashes use the plain
 * algorithm.
 */
#include "internal/services/user_service.hpp"

#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "internal/services/bcrypt.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An in-memory UserRepository that answers as the real one does, with errors to inject.
class FakeRepository final : public repositories::UserRepository {
 public:
    // Keys are ObjectID::Hex of the parsed id, and each look-up parses its argument the same way,
    // so an upper-case hex id finds the same entry.
    std::map<std::string, models::User> users;  // by lowercase hex id
    // Set one of these to make the matching method fail with that error; lookupError serves both
    // GetByID and GetUserByEmail.
    std::optional<errs::Error> lookupError, createError, updateError, deleteError;
    // Runs just before Delete or Create does its work (to stage a race).
    std::function<void()> beforeDelete, beforeCreate;
    // creates is bumped before the hook and before the error check, so it counts failed inserts
    // too.
    int creates = 0;
    std::vector<std::string> deletedIDs;
    std::vector<models::User> updates;
    std::vector<std::pair<models::ObjectID, std::string>> passwordUpdates;

    // The hook runs after counting and before the injected error, so a rival record it stores
    // stays stored even when this insert then fails.
    errs::Status Create(models::User entity) override {
        ++creates;
        if (beforeCreate) {
            beforeCreate();
        }
        if (createError) {
            return errs::Fail(*createError);
        }
        users[entity.ID.Hex()] = entity;
        return {};
    }
    // The id is recorded as passed, before anything can fail. After that it answers as the
    // repository does: a malformed hex gives the parse error and an absent id gives NoDocuments.
    errs::Status Delete(std::string_view id) override {
        deletedIDs.emplace_back(id);
        if (beforeDelete) {
            beforeDelete();
        }
        if (deleteError) {
            return errs::Fail(*deleteError);
        }
        auto oid = models::ObjectIDFromHex(id);
        if (!oid) {
            return errs::Fail(oid.error());
        }
        if (users.erase(oid->Hex()) == 0) {
            return errs::Fail(repositories::NoDocuments());
        }
        return {};
    }
    errs::Result<std::optional<models::User>> GetByID(std::string_view id) override {
        if (lookupError) {
            return errs::Fail(*lookupError);
        }
        auto oid = models::ObjectIDFromHex(id);
        if (!oid) {
            return errs::Fail(oid.error());
        }
        auto it = users.find(oid->Hex());
        if (it == users.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    errs::Result<std::optional<models::User>> GetUserByEmail(std::string_view email) override {
        if (lookupError) {
            return errs::Fail(*lookupError);
        }
        for (const auto& [id, u] : users) {
            if (u.Email == email) {
                return u;
            }
        }
        return std::nullopt;
    }
    // Name search is not exercised here; it always answers with an empty list.
    errs::Result<std::vector<models::User>> GetUsersByName(std::string_view) override { return {}; }
    // The record is logged before the injected error is checked, so tests see what the service
    // passed even when the update fails. The stored record is never changed; only the id's
    // presence is checked.
    errs::Status Update(models::User entity) override {
        updates.push_back(entity);
        if (updateError) {
            return errs::Fail(*updateError);
        }
        if (!users.contains(entity.ID.Hex())) {
            return errs::Fail(repositories::NoDocuments());
        }
        return {};
    }
    // Writes the new hash into the stored record, so a later look-up sees it.
    errs::Status UpdatePassword(const models::ObjectID& id, std::string_view hash) override {
        passwordUpdates.emplace_back(id, std::string(hash));
        users.at(id.Hex()).Password = hash;
        return {};
    }
    errs::Status EnsureIndexes() override { return {}; }
};

class UserServiceTest : public ::testing::Test {
 protected:
    UserServiceTest()
        : repo_(std::make_shared<FakeRepository>()), service_(services::NewUserService(repo_)) {}

    models::User NewUser(std::string email, std::string password) {
        models::User u;
        u.Username = "Ann";
        u.Email = std::move(email);
        u.Password = std::move(password);
        u.PhoneNumber = "0123";
        return u;
    }

    // Stores a user directly, as registered earlier.
    models::User Stored(std::string email) {
        // Cost 4 keeps test hashing fast; ComparePassword reads the cost from the stored text.
        models::User u = NewUser(std::move(email), services::HashPassword("secret", 4).value());
        u.ID = models::NewObjectID();
        repo_->users[u.ID.Hex()] = u;
        return u;
    }

    // A success reads as "<no error>", so an unexpected success shows up as a mismatched message
    // instead of reaching error() on a value.
    std::string MessageOf(const errs::Status& s) { return s ? "<no error>" : s.error().message; }

    std::shared_ptr<FakeRepository> repo_;
    std::unique_ptr<services::UserService> service_;
};

TEST_F(UserServiceTest, RegisterStoresAFreshIDAndABcryptHash) {
    models::User u = NewUser("ann@example.com", "s3cret pass");
    ASSERT_TRUE(service_->Register(u).has_value());

    // Register writes the new id and the hash back into the caller's record. The pattern wants
    // minor "a", cost 10, and 53 characters: 22 of salt and 31 of hash value.
    EXPECT_FALSE(u.ID.IsZero());
    EXPECT_TRUE(std::regex_match(u.Password, std::regex(R"(\$2a\$10\$[./A-Za-z0-9]{53})"))) << u.Password;
    ASSERT_EQ(repo_->users.size(), 1u);
    EXPECT_EQ(repo_->users.begin()->second, u);  // the caller's record is what was stored
    EXPECT_TRUE(service_->ComparePassword(u.Password, "s3cret pass").has_value());
    // Changing only the case of the last letter must fail, with the plain invalid-password text.
    EXPECT_EQ(MessageOf(service_->ComparePassword(u.Password, "s3cret pasS")), "invalid password");
}

TEST_F(UserServiceTest, RegisterRefusesAStoredEmailAndLeavesTheRecord) {
    Stored("ann@example.com");
    models::User u = NewUser("ann@example.com", "plain");
    EXPECT_EQ(MessageOf(service_->Register(u)), "email already in use");
    // A refused registration leaves the record untouched and never calls Create.
    EXPECT_TRUE(u.ID.IsZero());
    EXPECT_EQ(u.Password, "plain");
    EXPECT_EQ(repo_->creates, 0);

    // Exact match only: another letter case is another e-mail.
    models::User other = NewUser("Ann@example.com", "plain");
    EXPECT_TRUE(service_->Register(other).has_value());
}

TEST_F(UserServiceTest, RegisterPasswordLengthBoundary) {
    struct Case {
        std::string_view name;
        std::string password;
        bool ok;
    };
    // Bcrypt uses at most 72 bytes of key. A password one byte longer, or one holding a NUL, must
    // make hashing fail instead of being hashed in shortened form.
    const Case kCases[] = {
        {"72 bytes", std::string(72, 'p'), true},
        {"73 bytes", std::string(73, 'p'), false},
        {"72 bytes of two-byte characters", std::string(36, 'x') + std::string(18, 'y') + "\xC3\xA9\xC3\xA9",
         true},
        // Fault: libxcrypt stops at the NUL, so "abc\0xyz" would be hashed as "abc".
        {"NUL byte", std::string("abc\0xyz", 7), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same e-mail, so the store is emptied first; otherwise the e-mail
        // would already be in use after the first success.
        repo_->users.clear();
        models::User u = NewUser("a@b.c", c.password);
        auto result = service_->Register(u);
        if (c.ok) {
            EXPECT_TRUE(result.has_value()) << MessageOf(result);
            EXPECT_TRUE(service_->ComparePassword(u.Password, c.password).has_value());
        } else {
            EXPECT_EQ(MessageOf(result), "failed to hash password");
            EXPECT_TRUE(repo_->users.empty());
            // The service sets the id before it hashes, so a failed hash leaves the new id in
            // place but the plain password unchanged.
            EXPECT_FALSE(u.ID.IsZero());  // the id was already set
            EXPECT_EQ(u.Password, c.password);
        }
    }
}

TEST_F(UserServiceTest, RegisterPassesRepositoryErrorsUnchanged) {
    // The error comes out with both its text and its kind unchanged, and Create is never reached.
    repo_->lookupError = errs::Error{"server selection error: x", errs::Kind::kServerSelection};
    models::User u = NewUser("a@b.c", "pw");
    auto result = service_->Register(u);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "server selection error: x");
    EXPECT_TRUE(result.error().Is(errs::Kind::kServerSelection));
    EXPECT_EQ(repo_->creates, 0);

    repo_->lookupError.reset();
    repo_->createError =
        errs::Error{"E11000 duplicate key error collection: db.users", errs::Kind::kDuplicateKey};
    models::User v = NewUser("a@b.c", "pw");
    // A duplicate key that is not the e-mail (nobody holds it) stays the driver's error.
    EXPECT_EQ(MessageOf(service_->Register(v)), "E11000 duplicate key error collection: db.users");
}

// Fault: two registrations of one e-mail both pass the look-up; the loser must read as a conflict.
TEST_F(UserServiceTest, RegisterLosingTheRaceOnTheEmailIndexIsEmailInUse) {
    // The hook stores a rival with the same e-mail on the first call only, and createError then
    // fails this insert with a duplicate key. Unlike the earlier duplicate-key case, someone now
    // holds the e-mail, and that turns the same driver error into the conflict text.
    repo_->beforeCreate = [&] {
        // Another registration of the same e-mail lands between the look-up and the insert.
        if (repo_->users.empty()) {
            Stored("race@example.com");
        }
    };
    repo_->createError =
        errs::Error{"E11000 duplicate key error collection: db.users", errs::Kind::kDuplicateKey};
    models::User u = NewUser("race@example.com", "pw");
    EXPECT_EQ(MessageOf(service_->Register(u)), "email already in use");
}

TEST_F(UserServiceTest, LoginReturnsWhatTheRepositoryFound) {
    models::User ann = Stored("ann@example.com");
    auto found = service_->Login("ann@example.com");
    ASSERT_TRUE(found.has_value());
    // A found record comes back whole, a missing e-mail is a success holding nullopt, and a
    // look-up error passes through unchanged.
    EXPECT_EQ(*found, ann);

    auto missing = service_->Login("nobody@example.com");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    repo_->lookupError = errs::Error{"boom"};
    auto failed = service_->Login("ann@example.com");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "boom");
}

TEST(ComparePassword, ReadsStoredHashForms) {
    // The fake is never used: a comparison works only on the stored text.
    auto service = services::NewUserService(std::make_shared<FakeRepository>());
    // Hashes made by another bcrypt implementation (Python's bcrypt 3.2.2); the $2y$ text is its $2b$
    // output with the minor letter changed, which is how other tools write the same hash.
    constexpr std::string_view kB = "$2b$10$4XMp1IVW2eCxIcoq5DhEBe5vIP6nNcFoTK1Bmjvgker2XNuKbZaKG";
    constexpr std::string_view kBPassword = "correct horse battery staple";
    constexpr std::string_view kY = "$2y$05$njYdH8XNwxoQBZjyV7LPvOr.gI3ln/4ctcXsFLPWTlmoYAkdBL0He";
    constexpr std::string_view kYPassword = "p\xC3\xA4ssw\xC3\xB6rd-\xC3\xBF";
    constexpr std::string_view kA72 = "$2a$04$/GlnyEG4ZGEKO4DUmHP4FOCbI4Ci1HSEHTJZYkXR2/q8k1CGHGS1e";  // 72 x
    const std::string x72(72, 'x');

    // Copies the hash and replaces n characters starting at position at; an empty replacement
    // deletes them, as in the no-minor-letter case.
    auto with = [](std::string_view hash, std::size_t at, std::string_view repl, std::size_t n = 1) {
        std::string s(hash);
        s.replace(at, n, repl);
        return s;
    };
    struct Case {
        std::string_view name;
        std::string stored;
        std::string password;
        bool match;
    };
    // In the 60-character text, position 0 is "$", 1 is the major digit, 2 the minor letter, 4 and
    // 5 the cost digits, 7 to 28 the salt and 29 to 59 the hash value, and the cases edit these
    // one at a time. Costs 03 and 32 lie just outside the accepted range. Position 40 is set to A,
    // or to B when it already holds A, so the hash always changes.
    const Case kCases[] = {
        {"minor b", std::string(kB), std::string(kBPassword), true},
        {"minor y, 8-bit password, cost 05", std::string(kY), std::string(kYPassword), true},
        {"minor a, 72-byte password, cost 04", std::string(kA72), x72, true},
        {"wrong password", std::string(kB), "correct horse battery stapler", false},
        {"empty password", std::string(kB), "", false},
        // libxcrypt refuses these minors itself; any letter computes like b.
        {"unknown minor letter", with(kB, 2, "q"), std::string(kBPassword), true},
        {"upper-case minor letter", with(kB, 2, "B"), std::string(kBPassword), true},
        {"no minor letter", with(kB, 2, ""), std::string(kBPassword), true},
        {"minor x read as b", with(kY, 2, "x"), std::string(kYPassword), true},
        // Fault: libxcrypt's "$2a$" alters the key for some passwords holding 0xff, so a standard
        // "$2a$" hash of such a password (this one from Python's bcrypt) would never match.
        {"minor a, password holding 0xff", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e",
         "\xff\xff\xa3", true},
        // Checks only the first 72 bytes would let this through; over-long passwords are refused.
        {"73-byte password whose first 72 bytes match", std::string(kA72), x72 + "x", false},
        {"NUL after a matching prefix", std::string(kA72), x72.substr(0, 40) + std::string(1, '\0'), false},
        {"empty stored text", "", std::string(kBPassword), false},
        {"58 bytes", std::string(kB.substr(0, 58)), std::string(kBPassword), false},
        {"hash value one character short", std::string(kB.substr(0, 59)), std::string(kBPassword), false},
        {"trailing character", std::string(kB) + ".", std::string(kBPassword), false},
        {"no leading $", with(kB, 0, "x"), std::string(kBPassword), false},
        {"major version 3", with(kB, 1, "3"), std::string(kBPassword), false},
        {"major version 1", with(kB, 1, "1"), std::string(kBPassword), false},
        {"cost 03", with(kA72, 4, "03", 2), x72, false},
        {"cost 32", with(kB, 4, "32", 2), std::string(kBPassword), false},
        {"cost not digits", with(kB, 4, "1a", 2), std::string(kBPassword), false},
        {"cost one digit", with(kB, 4, "9", 2), std::string(kBPassword), false},
        {"salt outside the alphabet", with(kB, 10, "+"), std::string(kBPassword), false},
        {"hash value changed", with(kB, 40, kB[40] == 'A' ? "B" : "A"), std::string(kBPassword), false},
        // Fault: a setting that does not start with "$2" makes libxcrypt fall back to DES.
        {"DES-looking text", std::string(60, 'a'), "aaaaaaaa", false},
    };
    // Each refusal, whatever its cause (a malformed text or a wrong password), must read exactly
    // "invalid password".
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = service->ComparePassword(c.stored, c.password);
        EXPECT_EQ(result.has_value(), c.match);
        if (!result) {
            EXPECT_EQ(result.error().message, "invalid password");
        }
    }
}

// Fault: hashes made with libxcrypt's "$2a$" variant differ from every other bcrypt for some
// passwords holding 0xff; a new hash must be the plain algorithm, which libxcrypt calls "$2b$".
TEST(HashPassword, ComputesThePlainAlgorithmUnderTheMinorA) {
    // The test recomputes the hash with libxcrypt under "$2b$" and the same salt, then compares
    // everything after the prefix. Equal salt and hash value show that a hash labelled "$2a$" was
    // computed by the plain algorithm.
    const std::string password = "\xff\xff\xa3";
    auto hash = services::HashPassword(password, 4);
    ASSERT_TRUE(hash.has_value());
    ASSERT_TRUE(hash->starts_with("$2a$04$"));
    const std::string setting = "$2b$04$" + hash->substr(7, 22);
    // crypt_rn writes into this zeroed area and returns null on failure.
    crypt_data area{};
    const char* plain = crypt_rn(password.c_str(), setting.c_str(), &area, sizeof area);
    ASSERT_NE(plain, nullptr);
    // Position 7 onward covers the salt and the hash value, skipping the differing minor letter.
    EXPECT_EQ(hash->substr(7), std::string(plain).substr(7));
}

TEST(HashPassword, FreshSaltEveryTime) {
    auto a = services::HashPassword("same password");
    auto b = services::HashPassword("same password");
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    // Positions 7 to 28 are the salt: two hashes of one password must differ there, yet both must
    // check.
    EXPECT_NE(a->substr(7, 22), b->substr(7, 22));
    EXPECT_TRUE(services::CheckPassword(*a, "same password"));
    EXPECT_TRUE(services::CheckPassword(*b, "same password"));
}

TEST_F(UserServiceTest, DeleteAccountErrors) {
    models::User ann = Stored("ann@example.com");
    const std::string hex = ann.ID.Hex();
    // The upper-cased id shows that look-ups accept either case, while messages quote the id
    // exactly as the caller gave it.
    std::string upper = hex;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }

    // A malformed id and an unknown valid id both read as not found, with the cause appended, and
    // neither reaches Delete.
    EXPECT_EQ(MessageOf(service_->DeleteAccount("abc")),
              "user with ID abc not found: the provided hex string is not a valid ObjectID");
    EXPECT_EQ(MessageOf(service_->DeleteAccount("ffffffffffffffffffffffff")),
              "user with ID ffffffffffffffffffffffff not found: mongo: no documents in result");
    EXPECT_TRUE(repo_->deletedIDs.empty());

    // The found record's id goes to Delete in lowercase; the message quotes the id as given.
    EXPECT_TRUE(service_->DeleteAccount(upper).has_value());
    EXPECT_EQ(repo_->deletedIDs, std::vector<std::string>{hex});
    EXPECT_EQ(MessageOf(service_->DeleteAccount(upper)),
              "user with ID " + upper + " not found: mongo: no documents in result");

    // A failing look-up is also reported as not found, with the repository's text as the cause.
    repo_->lookupError = errs::Error{"connection reset"};
    EXPECT_EQ(MessageOf(service_->DeleteAccount(hex)),
              "user with ID " + hex + " not found: connection reset");
}

TEST_F(UserServiceTest, DeleteAccountOfAUserGoneBeforeTheDeletionIsNotANotFound) {
    models::User ann = Stored("ann@example.com");
    // The store is emptied between the service's look-up and the delete, so Delete answers
    // NoDocuments after the look-up found the user. That must read as a failed deletion, not as
    // not found.
    repo_->beforeDelete = [&] { repo_->users.clear(); };
    auto result = service_->DeleteAccount(ann.ID.Hex());
    EXPECT_EQ(MessageOf(result),
              "failed to delete user with ID " + ann.ID.Hex() + ": mongo: no documents in result");
    EXPECT_THAT(MessageOf(result), Not(HasSubstr("not found")));
}

TEST_F(UserServiceTest, UpdateErrorsAndWhatReachesTheRepository) {
    models::User ann = Stored("ann@example.com");
    models::User change = ann;
    change.Password = "new plain password";
    change.Username = "Anna";

    // Update passes the record on unchanged, and it still holds the plain password; the caller's
    // copy is not hashed either.
    EXPECT_TRUE(service_->Update(change).has_value());
    ASSERT_EQ(repo_->updates.size(), 1u);
    EXPECT_EQ(repo_->updates.back(), change);  // the record goes to the repository as given
    EXPECT_EQ(change.Password, "new plain password");

    models::User stranger = change;
    stranger.ID = models::NewObjectID();
    // An unknown id, a zero id and a failing look-up all give "user not found", while a failing
    // write has its own text.
    EXPECT_EQ(MessageOf(service_->Update(stranger)), "user not found");
    models::User noID = change;
    noID.ID = models::ObjectID{};
    EXPECT_EQ(MessageOf(service_->Update(noID)), "user not found");

    repo_->updateError = errs::Error{"write failed"};
    EXPECT_EQ(MessageOf(service_->Update(change)), "failed to update user information");
    repo_->lookupError = errs::Error{"lookup failed"};
    EXPECT_EQ(MessageOf(service_->Update(change)), "user not found");
}

TEST_F(UserServiceTest, ChangePassword) {
    models::User ann = Stored("ann@example.com");  // password "secret"
    const std::string id = ann.ID.Hex();

    // A wrong current password, a new password over 72 bytes and an unknown id each fail before
    // UpdatePassword is called.
    EXPECT_EQ(MessageOf(service_->ChangePassword(id, "wrong", "next")), "invalid password");
    EXPECT_EQ(MessageOf(service_->ChangePassword(id, "secret", std::string(73, 'n'))),
              "failed to hash password");
    EXPECT_EQ(MessageOf(service_->ChangePassword(models::NewObjectID().Hex(), "secret", "next")),
              "user not found");
    EXPECT_TRUE(repo_->passwordUpdates.empty());

    ASSERT_TRUE(service_->ChangePassword(id, "secret", "next").has_value());
    ASSERT_EQ(repo_->passwordUpdates.size(), 1u);
    // The new hash is sent for the stored id, and it must match the new password and not the old
    // one.
    EXPECT_EQ(repo_->passwordUpdates[0].first, ann.ID);
    EXPECT_TRUE(service_->ComparePassword(repo_->passwordUpdates[0].second, "next").has_value());
    EXPECT_FALSE(service_->ComparePassword(repo_->passwordUpdates[0].second, "secret").has_value());
}

TEST_F(UserServiceTest, ForgotPasswordIsUnavailable) {
    Stored("ann@example.com");
    // The answer is "unavailable" even for an e-mail that is stored.
    EXPECT_EQ(MessageOf(service_->ForgotPassword("ann@example.com")), "password reset is not available");
}

}  // namespace
