/*
 * Runs the account service against a live MongoDB server named by TEST_MONGO_URI, and skips each
 * test when that variable is unset or empty. Each process gets its own database, named after its
 * pid, and TearDown drops it, so runs on one server do not share accounts. One test starts six
 * registrations of one e-mail at once through a latch and counts how each one ends. The other
 * takes one account through register, update, login and delete.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "internal/databases/mongo_database.hpp"
#include "internal/repositories/user_repository.hpp"
#include "internal/services/user_service.hpp"

namespace {

// The account service over the real repository and server (TEST_MONGO_URI), in a database of its
// own that is dropped at the end.
class UserServiceComponentTest : public ::testing::Test {
 protected:
    void SetUp() override {
        const char* uri = std::getenv("TEST_MONGO_URI");
        if (uri == nullptr || *uri == '\0') {
            GTEST_SKIP() << "TEST_MONGO_URI is not set";
        }
        std::string name = "accounts_service_" + std::to_string(::getpid());
        auto db = databases::Connect(config::MongoConfig{uri, name});
        ASSERT_TRUE(db.has_value()) << db.error().message;
        db_ = std::move(*db);
        repo_ = repositories::NewUserRepository(*db_);
        service_ = services::NewUserService(repo_);
    }

    void TearDown() override {
        // A skipped SetUp leaves db_ null, and a failed Connect stops before assigning it, so
        // there is nothing to drop.
        if (!db_) {
            return;
        }
        // The client is held while the drop runs; the drop's result is not checked, so cleanup
        // never fails a test.
        databases::Client client = db_->Acquire();
        mongoc_database_t* d = mongoc_client_get_database(client.get(), db_->Database().c_str());
        mongoc_database_drop(d, nullptr);
        mongoc_database_destroy(d);
    }

    std::unique_ptr<databases::MongoDB> db_;
    std::shared_ptr<repositories::UserRepository> repo_;
    std::unique_ptr<services::UserService> service_;
};

// Fault: the look-up and the insert of Register are two steps, so without the unique index every
// registration that looks up before the first insert lands creates an account of its own.
TEST_F(UserServiceComponentTest, ConcurrentRegistrationsOfOneEmailMakeOneAccount) {
    // The index is created before any thread starts, so every racing insert meets it.
    ASSERT_TRUE(repo_->EnsureIndexes().has_value());
    constexpr int kThreads = 6;
    // Each thread arrives and waits here, so all six call Register at about the same moment and
    // their look-ups overlap the others' inserts.
    std::latch start(kThreads);
    std::atomic<int> created{0}, inUse{0}, other{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            models::User u;
            u.Username = "racer " + std::to_string(i);
            u.Email = "race@example.com";
            u.Password = "pw";
            start.arrive_and_wait();
            auto result = service_->Register(u);
            if (result) {
                ++created;
            } else if (result.error().message == services::errors::kEmailInUse) {
                ++inUse;
            } else {
                ++other;
            }
        });
    }
    // Destroying each jthread joins it, so every counter is final before it is read below.
    threads.clear();  // joins

    EXPECT_EQ(created.load(), 1);
    // Of six threads, exactly one creates the account and five get the e-mail conflict; any other
    // error means the race ended some other way.
    EXPECT_EQ(inUse.load(), kThreads - 1);
    EXPECT_EQ(other.load(), 0);
    // The one stored record must carry a bcrypt hash of "pw", which shows that the winner's record
    // was stored whole.
    auto stored = service_->Login("race@example.com");
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_TRUE(service_->ComparePassword((*stored)->Password, "pw").has_value());
}

TEST_F(UserServiceComponentTest, RegisterUpdateDeleteRoundTrip) {
    models::User u;
    u.Username = "Ann";
    u.Email = "ann@example.com";
    u.Password = "pw";
    ASSERT_TRUE(service_->Register(u).has_value());

    models::User change = u;
    change.Password = "not hashed";
    change.Username = "Anna";
    ASSERT_TRUE(service_->Update(change).has_value());
    auto stored = service_->Login("ann@example.com");
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->Username, "Anna");
    // u.Password holds the hash that Register wrote back into u, so the stored value must still
    // equal it after an update that carried plain text.
    EXPECT_EQ((*stored)->Password, u.Password);  // an update never writes the password

    ASSERT_TRUE(service_->DeleteAccount(u.ID.Hex()).has_value());
    auto again = service_->DeleteAccount(u.ID.Hex());
    // Deleting the same id twice makes the second call fail, with the not-found text followed by
    // the driver's no-documents text.
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message,
              "user with ID " + u.ID.Hex() + " not found: mongo: no documents in result");
}

}  // namespace
