/*
 * Exercises a UserRepository against a live server named by TEST_MONGO_URI, checking results both
 * through the repository and through raw driver reads of the stored document. One connection is
 * opened per suite, in a database named from the process id and a clock reading, and
 * TearDownTestSuite drops that database. Before each test, SetUp drops the `users` collection and
 * builds a fresh repository, or skips the test when no URI is set. RawJSON, Count and InsertRaw
 * use only the driver, so the assertions do not rest on the code under test. The table-driven
 * cases use SCOPED_TRACE so that a failure names its case.
 */
#include "internal/repositories/user_repository.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "internal/models/user_bson.hpp"

namespace {

using models::User;

// Component tests against a real server: TEST_MONGO_URI names it; every suite works in a database
// of its own, dropped at the end, and every test starts from an empty `users` collection.
class UserRepositoryTest : public ::testing::Test {
 protected:
    // Leaving db_ null is what makes SetUp skip every test; a failed ASSERT here only returns from
    // this function, so db_ also stays null then.
    static void SetUpTestSuite() {
        const char* uri = std::getenv("TEST_MONGO_URI");
        if (uri == nullptr || *uri == '\0') {
            return;
        }
        auto db = databases::Connect(config::MongoConfig{uri, NewDatabaseName("repo")});
        ASSERT_TRUE(db.has_value()) << db.error().message;
        db_ = std::move(*db);
    }

    static void TearDownTestSuite() {
        if (db_) {
            // The drop needs a client from db_, so the handle is released only after the per-suite
            // database is gone.
            RunOnDatabase([](mongoc_database_t* d) { mongoc_database_drop(d, nullptr); });
            db_.reset();
        }
    }

    void SetUp() override {
        if (!db_) {
            GTEST_SKIP() << "TEST_MONGO_URI is not set";
        }
        // Dropping the collection, rather than deleting its documents, also removes indexes, so
        // the unique e-mail index built in one test cannot turn a later test's shared e-mails into
        // duplicate-key failures.
        RunOnCollection([](mongoc_collection_t* c) { mongoc_collection_drop(c, nullptr); });
        repo_ = repositories::NewUserRepository(*db_);
    }

    static std::string NewDatabaseName(std::string_view what) {
        // The pid and the last six digits of a steady-clock count keep runs apart; for example,
        // pid 4242 and count 987654321 give "accounts_repo_4242_654321".
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return "accounts_" + std::string(what) + "_" + std::to_string(::getpid()) + "_" +
               std::to_string(now % 1000000);
    }

    template <class F>
    static void RunOnDatabase(F f) {
        // Each helper acquires its own client for the callback and destroys the database or
        // collection handle before that client leaves scope at the closing brace.
        databases::Client client = db_->Acquire();
        mongoc_database_t* d = mongoc_client_get_database(client.get(), db_->Database().c_str());
        f(d);
        mongoc_database_destroy(d);
    }

    template <class F>
    static void RunOnCollection(F f) {
        databases::Client client = db_->Acquire();
        mongoc_collection_t* c = mongoc_client_get_collection(client.get(), db_->Database().c_str(), "users");
        f(c);
        mongoc_collection_destroy(c);
    }

    // The stored document as relaxed extended JSON, read with the driver alone; "" when absent.
    static std::string RawJSON(const models::ObjectID& id) {
        // Only the first cursor result is read, since _id is unique; comparing two RawJSON texts
        // compares the whole stored document, field order included.
        std::string json;
        RunOnCollection([&](mongoc_collection_t* c) {
            models::BsonDocument filter;
            models::AppendObjectID(filter.get(), "_id", id);
            mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(c, filter.get(), nullptr, nullptr);
            const bson_t* doc = nullptr;
            if (mongoc_cursor_next(cursor, &doc)) {
                char* text = bson_as_relaxed_extended_json(doc, nullptr);
                json = text;
                bson_free(text);
            }
            mongoc_cursor_destroy(cursor);
        });
        return json;
    }

    static std::int64_t Count() {
        std::int64_t n = 0;
        RunOnCollection([&](mongoc_collection_t* c) {
            bson_t empty = BSON_INITIALIZER;
            // An empty filter counts every document, and the trailing nulls take default options;
            // on a driver error the call gives -1, which fails any count check.
            n = mongoc_collection_count_documents(c, &empty, nullptr, nullptr, nullptr, nullptr);
        });
        return n;
    }

    static void InsertRaw(const char* json) {
        RunOnCollection([&](mongoc_collection_t* c) {
            bson_error_t error;
            // A length of -1 reads the JSON up to its NUL; a failing ASSERT returns only from the
            // lambda, but it still fails the test.
            bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(json), -1, &error);
            ASSERT_NE(doc, nullptr) << error.message;
            ASSERT_TRUE(mongoc_collection_insert_one(c, doc, nullptr, nullptr, &error)) << error.message;
            bson_destroy(doc);
        });
    }

    // Every field is set, including a one-element address list, so equality and raw-JSON checks
    // see non-default values; two Samples differ in their fresh ID and in the e-mail given.
    static User Sample(std::string email) {
        User u;
        u.ID = models::NewObjectID();
        u.Username = "Ann";
        u.Email = std::move(email);
        u.Password = "$2a$10$hash";
        u.PhoneNumber = "0123";
        u.DeliveryAddresses = std::vector<models::DeliveryAddress>(1);
        u.DeliveryAddresses->front().RecipientName = "Ann";
        u.DeliveryAddresses->front().IsDefault = true;
        return u;
    }

    // The cast to unsigned char keeps toupper defined for bytes above 0x7f; the result shows that
    // upper-case hex still names the same ObjectID.
    static std::string Upper(std::string s) {
        for (char& c : s) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return s;
    }

    // Static so that one connection serves the whole suite; repo_ is rebuilt from it for each
    // test.
    static inline std::unique_ptr<databases::MongoDB> db_;
    std::unique_ptr<repositories::UserRepository> repo_;
};

TEST_F(UserRepositoryTest, CreateThenReadByIDAndEmail) {
    User ann = Sample("ann@example.com");
    ASSERT_TRUE(repo_->Create(ann).has_value());

    struct Case {
        std::string_view name;
        std::function<errs::Result<std::optional<User>>()> read;
        bool found;
    };
    // All cases read the one stored user: hex ids are accepted in either case, but the e-mail must
    // match exactly, so a letter-case change, a trailing blank or "" gives absence, not an error.
    const Case kCases[] = {
        {"by id", [&] { return repo_->GetByID(ann.ID.Hex()); }, true},
        {"by upper-case id", [&] { return repo_->GetByID(Upper(ann.ID.Hex())); }, true},
        {"by unknown id", [&] { return repo_->GetByID("ffffffffffffffffffffffff"); }, false},
        {"by e-mail", [&] { return repo_->GetUserByEmail("ann@example.com"); }, true},
        {"e-mail in another letter case", [&] { return repo_->GetUserByEmail("Ann@example.com"); }, false},
        {"e-mail with a trailing blank", [&] { return repo_->GetUserByEmail("ann@example.com "); }, false},
        {"empty e-mail", [&] { return repo_->GetUserByEmail(""); }, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = c.read();
        // The outer Result must succeed in every case, because absence is an empty optional rather
        // than an error.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        ASSERT_EQ(result->has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(**result, ann);
        }
    }
}

TEST_F(UserRepositoryTest, MalformedIDsFailBeforeTheServer) {
    ASSERT_TRUE(repo_->Create(Sample("ann@example.com")).has_value());
    struct Case {
        std::string_view name;
        std::string_view id;
        bool wrongLength;
    };
    // The three wrong lengths must give the models' exact message; for the 24-character case with
    // a non-hex digit, the read and the delete only have to agree.
    const Case kCases[] = {
        {"empty", "", true},
        {"23 digits", "ffffffffffffffffffffff0", true},
        {"25 digits", "ffffffffffffffffffffff000", true},
        {"24 characters with a g", "fffffffffffffffffffffffg", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto read = repo_->GetByID(c.id);
        auto removed = repo_->Delete(c.id);
        ASSERT_FALSE(read.has_value());
        ASSERT_FALSE(removed.has_value());
        // Equal texts show that GetByID and Delete reject the id the same way, and the
        // no-documents kind shows the rejection is not a miss.
        EXPECT_EQ(read.error().message, removed.error().message);
        EXPECT_FALSE(read.error().Is(errs::Kind::kNoDocuments));
        if (c.wrongLength) {
            EXPECT_EQ(read.error().message, "the provided hex string is not a valid ObjectID");
        }
    }
    // The stored user survives every malformed Delete.
    EXPECT_EQ(Count(), 1);
}

TEST_F(UserRepositoryTest, EmptyEmailIsLookedUpLikeAnyOther) {
    // Unlike the "empty e-mail" case above, a user stored with "" is found by an exact match on
    // "".
    User blank = Sample("");
    ASSERT_TRUE(repo_->Create(blank).has_value());
    auto found = repo_->GetUserByEmail("");
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->ID, blank.ID);
}

TEST_F(UserRepositoryTest, UndecodableDocumentIsAnErrorNotAbsence) {
    // username holds a subdocument, so this document cannot decode into a User; both reads must
    // report an error, not absence.
    InsertRaw(
        R"({"_id": {"$oid": "aaaaaaaaaaaaaaaaaaaaaaaa"}, "email": "odd@example.com", "username": {"x": 1}})");
    auto byID = repo_->GetByID("aaaaaaaaaaaaaaaaaaaaaaaa");
    auto byEmail = repo_->GetUserByEmail("odd@example.com");
    EXPECT_FALSE(byID.has_value());
    EXPECT_FALSE(byEmail.has_value());
}

TEST_F(UserRepositoryTest, CreateWithAStoredIDIsADuplicateKeyAndChangesNothing) {
    User ann = Sample("ann@example.com");
    ASSERT_TRUE(repo_->Create(ann).has_value());
    // Taken before the second Create, so any partial overwrite of the stored document would show
    // up as a difference.
    std::string before = RawJSON(ann.ID);

    // Same _id with a different e-mail: no unique e-mail index exists in this test, so the only
    // possible conflict is on _id.
    User copy = ann;
    copy.Email = "other@example.com";
    auto again = repo_->Create(copy);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().Is(errs::Kind::kDuplicateKey)) << again.error().message;
    EXPECT_EQ(RawJSON(ann.ID), before);
    EXPECT_EQ(Count(), 1);
}

TEST_F(UserRepositoryTest, UpdateSetsOnlyWhatTheRecordCarries) {
    // Sample's single address rendered as relaxed JSON: every text is empty except recipient_name,
    // and is_default is true.
    constexpr std::string_view kStoredAddresses =
        R"("delivery_addresses" : [ { "recipient_name" : "Ann", "contact_number" : "", "address_line" : "", )"
        R"("ward" : "", "district" : "", "province" : "", "country" : "", "is_default" : true } ])";
    struct Case {
        std::string_view name;
        std::function<void(User&)> stored;  // changes to the stored record before the update
        std::function<void(User&)> change;  // the record handed to Update, made from the stored one
        std::vector<std::string> expect;    // fragments of the stored document afterwards
    };
    const Case kCases[] = {
        {"empty texts and an absent list: only is_admin",
         [](User&) {},
         [](User& u) {
             u.Username.clear();
             u.Email.clear();
             u.PhoneNumber.clear();
             u.Password = "ignored";
             // Resetting the list makes it absent, so Update leaves the stored list alone, unlike
             // the present but empty list in a later case, which writes [].
             u.DeliveryAddresses.reset();
             u.IsAdmin = true;
         },
         {R"("username" : "Ann", "email" : "ann@example.com", "password" : "$2a$10$hash", "phone_number" : "0123", )"
          R"("is_admin" : true, )" +
          std::string(kStoredAddresses)}},
        {"texts replaced, password and _id never written",
         [](User&) {},
         [](User& u) {
             u.Username = "Anna";
             u.Email = "anna@example.com";
             u.PhoneNumber = "999";
             u.Password = "plain";
         },
         {R"("username" : "Anna", "email" : "anna@example.com", "password" : "$2a$10$hash", "phone_number" : "999")"}},
        {"is_admin always written, also false",
         [](User& u) { u.IsAdmin = true; },
         [](User& u) { u.IsAdmin = false; },
         {R"("is_admin" : false)"}},
        {"present empty list writes []",
         [](User&) {},
         [](User& u) { u.DeliveryAddresses.emplace(); },
         {R"("delivery_addresses" : [  ])"}},
        {"absent list leaves a stored null",
         [](User& u) { u.DeliveryAddresses.reset(); },
         [](User& u) { u.DeliveryAddresses.reset(); },
         {R"("delivery_addresses" : null)"}},
        {"list replaced",
         [](User&) {},
         [](User& u) {
             // Two default addresses replace the single stored one; the first expected fragment
             // sees element 0's empty recipient_name.
             u.DeliveryAddresses = std::vector<models::DeliveryAddress>(2);
             (*u.DeliveryAddresses)[1].Ward = "W";
         },
         {R"("delivery_addresses" : [ { "recipient_name" : "", )", R"("ward" : "W")"}},
        {"values equal to the stored ones", [](User&) {}, [](User&) {}, {std::string(kStoredAddresses)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case stores a fresh Sample with the same e-mail, which is allowed because this test
        // builds no unique index.
        User stored = Sample("ann@example.com");
        c.stored(stored);
        ASSERT_TRUE(repo_->Create(stored).has_value());
        // The update record starts as a copy of the stored one, so only what `change` alters
        // differs, and the shared _id makes the update match.
        User change = stored;
        c.change(change);
        auto updated = repo_->Update(change);
        ASSERT_TRUE(updated.has_value()) << updated.error().message;
        std::string json = RawJSON(stored.ID);
        // Checks that the _id text is still present in the stored document.
        EXPECT_NE(json.find(R"("_id" : { "$oid" : ")" + stored.ID.Hex()), std::string::npos) << json;
        for (const std::string& fragment : c.expect) {
            EXPECT_NE(json.find(fragment), std::string::npos) << "missing " << fragment << "\nin " << json;
        }
    }
}

TEST_F(UserRepositoryTest, WritesThatMatchNothingGiveTheNoDocumentsError) {
    // ghost is never stored, so each write matches nothing, and Count afterwards shows that none
    // of them inserted it.
    User ghost = Sample("ghost@example.com");
    struct Case {
        std::string_view name;
        std::function<errs::Status()> write;
    };
    const Case kCases[] = {
        {"Update", [&] { return repo_->Update(ghost); }},
        {"UpdatePassword", [&] { return repo_->UpdatePassword(ghost.ID, "h"); }},
        {"Delete", [&] { return repo_->Delete(ghost.ID.Hex()); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = c.write();
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().Is(errs::Kind::kNoDocuments));
        EXPECT_EQ(result.error().message, "mongo: no documents in result");
    }
    EXPECT_EQ(Count(), 0);  // no upsert
}

TEST_F(UserRepositoryTest, DeleteTwice) {
    User ann = Sample("ann@example.com");
    User bob = Sample("bob@example.com");
    ASSERT_TRUE(repo_->Create(ann).has_value());
    ASSERT_TRUE(repo_->Create(bob).has_value());

    // An upper-case id deletes the same user, so the lower-case Delete that follows finds nothing.
    EXPECT_TRUE(repo_->Delete(Upper(ann.ID.Hex())).has_value());
    auto second = repo_->Delete(ann.ID.Hex());
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().Is(errs::Kind::kNoDocuments));
    // RawJSON gives "" when the document is absent; bob still being present shows that Delete
    // removed only the matched id.
    EXPECT_EQ(RawJSON(ann.ID), "");
    EXPECT_NE(RawJSON(bob.ID), "");
}

TEST_F(UserRepositoryTest, UpdatePasswordWritesThePasswordAlone) {
    User ann = Sample("ann@example.com");
    ASSERT_TRUE(repo_->Create(ann).has_value());
    ASSERT_TRUE(repo_->UpdatePassword(ann.ID, "$2a$10$new").has_value());
    auto found = repo_->GetByID(ann.ID.Hex());
    ASSERT_TRUE(found.has_value() && found->has_value());
    // Comparing the whole record shows that every field other than Password is unchanged.
    User expected = ann;
    expected.Password = "$2a$10$new";
    EXPECT_EQ(**found, expected);
}

TEST_F(UserRepositoryTest, GetUsersByNameMatchesExactly) {
    User bob1 = Sample("b1@example.com");
    User bob2 = Sample("b2@example.com");
    User lower = Sample("b3@example.com");
    bob1.Username = bob2.Username = "Bob";
    lower.Username = "bob";
    // lower differs from bob1 and bob2 only in letter case, so an exact match on "Bob" returns two
    // users, and the prefix "Bo" returns none.
    for (const User& u : {bob1, bob2, lower}) {
        ASSERT_TRUE(repo_->Create(u).has_value());
    }
    auto found = repo_->GetUsersByName("Bob");
    ASSERT_TRUE(found.has_value()) << found.error().message;
    ASSERT_EQ(found->size(), 2u);
    // The order of results is not relied on; each element is only checked not to be lower.
    EXPECT_NE((*found)[0].ID, lower.ID);
    EXPECT_NE((*found)[1].ID, lower.ID);
    auto none = repo_->GetUsersByName("Bo");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(UserRepositoryTest, EnsureIndexesMakesEmailUniqueAndIsIdempotent) {
    ASSERT_TRUE(repo_->EnsureIndexes().has_value());
    // The second call on an existing index must also succeed.
    ASSERT_TRUE(repo_->EnsureIndexes().has_value());
    ASSERT_TRUE(repo_->Create(Sample("ann@example.com")).has_value());
    auto second = repo_->Create(Sample("ann@example.com"));
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().Is(errs::Kind::kDuplicateKey)) << second.error().message;
    // The index compares e-mails exactly, so a different letter case is a distinct key.
    EXPECT_TRUE(repo_->Create(Sample("Ann@example.com")).has_value());
}

TEST_F(UserRepositoryTest, EnsureIndexesOverDuplicatesSaysSo) {
    // Both users are stored before any index exists, so building the unique index afterwards must
    // fail.
    ASSERT_TRUE(repo_->Create(Sample("twice@example.com")).has_value());
    ASSERT_TRUE(repo_->Create(Sample("twice@example.com")).has_value());
    auto result = repo_->EnsureIndexes();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with(repositories::errors::kDuplicateEmails))
        << result.error().message;
    EXPECT_EQ(Count(), 2);  // the data is left alone
}

TEST_F(UserRepositoryTest, OperationsOnAClosedHandleFail) {
    // A second handle on the suite's database is closed while the repository still refers to it,
    // leaving db_ open for the other tests.
    auto other = databases::Connect(config::MongoConfig{std::getenv("TEST_MONGO_URI"), db_->Database()});
    ASSERT_TRUE(other.has_value()) << other.error().message;
    auto repo = repositories::NewUserRepository(**other);
    ASSERT_TRUE((*other)->Close().has_value());
    auto read = repo->GetUserByEmail("ann@example.com");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "client is disconnected");
    EXPECT_FALSE(repo->Create(Sample("ann@example.com")).has_value());
}

}  // namespace
