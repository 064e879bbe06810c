/*
 * Checks the MongoDB layer at three levels. ErrorFrom is fed hand-built driver errors. Connect is
 * given bad URIs and an unreachable loopback port, and is timed against the 10 s bound. Everything
 * from MongoTest on needs a live server named by TEST_MONGO_URI and is skipped without one. Each
 * suite run works in a fresh database that is dropped at teardown. NewMongoDB stores its handle
 * for the life of the process, so only one test may call it and expect Instance() to start out
 * null.
 */
#include "internal/databases/mongo_database.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace databases {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Empty when the variable is unset; MongoTest::SetUp treats empty as the signal to skip.
std::string TestURI() {
    const char* uri = std::getenv("TEST_MONGO_URI");
    return uri == nullptr ? "" : uri;
}

// A loopback port with nothing listening: bound once, then released.
int ClosedPort() {
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads it back.
    // Closing the socket leaves that port with no listener, so Connect there must wait for server
    // selection to time out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // On any socket failure the tests fall back to port 1.
        return 1;
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// snprintf cuts an overlong message to fit the fixed buffer and always ends it with a NUL, like
// the driver's own messages.
bson_error_t DriverError(uint32_t domain, uint32_t code, const char* message) {
    bson_error_t e{};
    e.domain = domain;
    e.code = code;
    std::snprintf(e.message, sizeof(e.message), "%s", message);
    return e;
}

TEST(ErrorFromTest, MapsDriverErrors) {
    struct Case {
        std::string name;
        bson_error_t error;
        std::string_view cause;
        std::string message;
        errs::Kind kind;
    };
    // ErrorFrom splits this at the first ": [". The reason is the text before it; the servers are
    // "[a down] [b down]" plus a blank, giving "current topology: { [a down] [b down] }".
    const char* selection =
        "No suitable servers found: `serverselectiontimeoutms` timed out: [a down] [b down]";
    const std::vector<Case> cases = {
        {"selection, driver's reason",
         DriverError(MONGOC_ERROR_SERVER_SELECTION, 13053, selection),
         {},
         "server selection error: No suitable servers found: `serverselectiontimeoutms` timed out, "
         "current topology: { [a down] [b down] }",
         errs::Kind::kServerSelection},
        {"selection, our deadline", DriverError(MONGOC_ERROR_SERVER_SELECTION, 13053, selection),
         errors::kDeadlineExceeded,
         "server selection error: context deadline exceeded, current topology: { [a down] [b down] }",
         errs::Kind::kServerSelection},
        {"selection without server list",
         DriverError(MONGOC_ERROR_SERVER_SELECTION, 13053, "no servers"),
         {},
         "server selection error: no servers, current topology: { }",
         errs::Kind::kServerSelection},
        {"duplicate key",
         DriverError(MONGOC_ERROR_SERVER, 11000, "E11000 duplicate key error"),
         {},
         "E11000 duplicate key error",
         errs::Kind::kDuplicateKey},
        {"other server error",
         DriverError(MONGOC_ERROR_SERVER, 2, "bad value"),
         {},
         "bad value",
         errs::Kind::kPlain},
        {"network error",
         DriverError(MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "socket error"),
         {},
         "socket error",
         errs::Kind::kPlain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty cause goes through the one-argument overload, so both overloads are covered.
        const errs::Error e = c.cause.empty() ? ErrorFrom(c.error) : ErrorFrom(c.error, c.cause);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.kind, c.kind);
    }
}

// URIs that fail before any server is contacted, by stage.
TEST(ConnectTest, RejectsBadURIs) {
    struct Case {
        std::string name;
        std::string uri;
        std::string text;
        bool prefixOnly;
    };
    const std::string badScheme = R"(error parsing uri: scheme must be "mongodb://" or "mongodb+srv://")";
    const std::vector<Case> cases = {
        {"empty", "", badScheme, false},
        {"other scheme", "http://127.0.0.1:27017/", badScheme, false},
        {"scheme in capitals", "MONGODB://127.0.0.1/", badScheme, false},
        {"unescaped slash in credentials", "mongodb://user:pa/ss@127.0.0.1/", "error parsing uri: ", true},
        {"unescaped colon in password", "mongodb://user:pa:ss@127.0.0.1/", "error parsing uri: ", true},
        {"options without slash", "mongodb://127.0.0.1?maxPoolSize=5", "error parsing uri: ", true},
        {"bad port", "mongodb://127.0.0.1:99999/", "error parsing uri: ", true},
        {"option value of the wrong type", "mongodb://127.0.0.1/?maxPoolSize=many",
         R"(error validating uri: Unsupported value for "maxpoolsize": "many")", false},
        {"options in conflict", "mongodb://127.0.0.1:1,127.0.0.1:2/?directConnection=true",
         "error validating uri: ", true},
        {"bad read preference", "mongodb://127.0.0.1/?readPreference=nearest-ish",
         "error validating uri: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = Connect({c.uri, "db"});
        ASSERT_FALSE(db.has_value());
        // Also requires text after the prefix, so the driver's reason must actually be appended.
        if (c.prefixOnly) {
            EXPECT_THAT(db.error().message, StartsWith(c.text));
            EXPECT_GT(db.error().message.size(), c.text.size());
        } else {
            EXPECT_EQ(db.error().message, c.text);
        }
        // No URI failure is classed as server selection or duplicate key.
        EXPECT_EQ(db.error().kind, errs::Kind::kPlain);
    }
}

// Catches a connect that waits out the driver's 30 s default instead of the 10 s deadline.
TEST(ConnectTest, UnreachableServerFailsAtTheDeadline) {
    const auto start = std::chrono::steady_clock::now();
    // With no serverSelectionTimeoutMS in the URI, Bound sets 10000 on the bounded pool. The
    // ping's failure is then put down to kDeadlineExceeded, followed by the driver's bracketed
    // server list.
    auto db = Connect({"mongodb://127.0.0.1:" + std::to_string(ClosedPort()) + "/", "db"});
    const double seconds = SecondsSince(start);

    ASSERT_FALSE(db.has_value());
    EXPECT_THAT(db.error().message,
                StartsWith("server selection error: context deadline exceeded, current topology: { ["));
    EXPECT_EQ(db.error().kind, errs::Kind::kServerSelection);
    // At least close to the 10 s bound and well under the driver's 30 s default.
    EXPECT_GE(seconds, 9.0);
    EXPECT_LT(seconds, 20.0);
}

// Catches a bound that overrides a tighter server selection timeout of the URI's own.
TEST(ConnectTest, TighterTimeoutOfTheURIIsKept) {
    const auto start = std::chrono::steady_clock::now();
    // 300 is above 0 and below 10000, so Tighter holds: Bound keeps it, and the cause stays empty,
    // so the driver's own reason is reported.
    auto db = Connect(
        {"mongodb://127.0.0.1:" + std::to_string(ClosedPort()) + "/?serverSelectionTimeoutMS=300", "db"});
    const double seconds = SecondsSince(start);

    ASSERT_FALSE(db.has_value());
    EXPECT_THAT(db.error().message, StartsWith("server selection error: No suitable servers found"));
    EXPECT_LT(seconds, 5.0);
}

// Catches the driver's default log handler printing to standard output.
TEST(ConnectTest, DriverWritesNothingToTheConsole) {
    // The threadsafe style re-executes the test binary for the child instead of forking as is,
    // because earlier tests in this process may already have started driver threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        // Flushes first so stdout text buffered before the redirect is not later written into
        // stderr.
        std::fflush(stdout);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);  // whatever reaches stdout shows in the checked stream
        // An unknown option makes libmongoc warn; a bad one makes it log an error.
        (void)Connect({"mongodb://127.0.0.1:1/?noSuchOption=1&serverSelectionTimeoutMS=100", "db"});
        (void)Connect({"mongodb://127.0.0.1/?maxPoolSize=many", "db"});
        // Exits before gtest can print anything, so any output in the checked stream can only come
        // from the driver.
        std::exit(0);
    };
    // The matcher applies to the child's stderr, which after dup2 also carries everything sent to
    // stdout.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), testing::IsEmpty());
}

// Against the test database (TEST_MONGO_URI); each suite works in a database of its own.
class MongoTest : public testing::Test {
 protected:
    // The pid and the steady clock make the name differ between runs, including runs in parallel,
    // against one server.
    static void SetUpTestSuite() {
        database_ = "databases_test_" + std::to_string(::getpid()) + "_" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }

    // Connects afresh because the test handles are gone by now. If that connect fails, the
    // database is silently left behind.
    static void TearDownTestSuite() {
        if (TestURI().empty()) {
            return;
        }
        auto db = Connect({TestURI(), database_});
        if (db) {
            Client client = (*db)->Acquire();
            mongoc_database_t* handle = mongoc_client_get_database(client.get(), database_.c_str());
            // The drop's result is not checked; teardown must not fail the suite.
            mongoc_database_drop_with_opts(handle, nullptr, nullptr);
            mongoc_database_destroy(handle);
        }
    }

    void SetUp() override {
        if (TestURI().empty()) {
            GTEST_SKIP() << "TEST_MONGO_URI is not set";
        }
    }

    static inline std::string database_;
};

// Writes through a leased client, reads through the bounded one.
TEST_F(MongoTest, ConnectsAndLeasesClients) {
    auto db = Connect({TestURI(), database_});
    ASSERT_TRUE(db.has_value()) << db.error().message;
    EXPECT_EQ((*db)->Database(), database_);

    {
        Client client = (*db)->Acquire();
        ASSERT_NE(client.get(), nullptr);
        mongoc_collection_t* coll = mongoc_client_get_collection(client.get(), database_.c_str(), "probe");
        bson_t doc = BSON_INITIALIZER;
        BSON_APPEND_UTF8(&doc, "name", "one");
        bson_error_t error;
        EXPECT_TRUE(mongoc_collection_insert_one(coll, &doc, nullptr, nullptr, &error)) << error.message;
        bson_destroy(&doc);
        mongoc_collection_destroy(coll);
    }
    {
        Client client = (*db)->AcquireBounded();
        // The move constructor nulls both pointers of the source, so only moved's destructor
        // pushes the client back into the pool.
        Client moved = std::move(client);  // the lease follows the move and is returned once
        ASSERT_EQ(client.get(), nullptr);
        mongoc_collection_t* coll = mongoc_client_get_collection(moved.get(), database_.c_str(), "probe");
        bson_t filter = BSON_INITIALIZER;
        bson_error_t error;
        // Exactly 1: the suite's database is new, and only the block above writes to "probe".
        EXPECT_EQ(mongoc_collection_count_documents(coll, &filter, nullptr, nullptr, nullptr, &error), 1)
            << error.message;
        bson_destroy(&filter);
        mongoc_collection_destroy(coll);
    }
}

// The database name is not checked: the ping runs on `admin`.
TEST_F(MongoTest, AnyDatabaseNameConnects) {
    // The empty name is accepted too: Connect stores cfg.Database without looking at it.
    for (const std::string name : {"", "no_such_database_anywhere"}) {
        SCOPED_TRACE(name);
        auto db = Connect({TestURI(), name});
        ASSERT_TRUE(db.has_value()) << db.error().message;
        EXPECT_EQ((*db)->Database(), name);
    }
}

// The server's refusal of the credentials comes back as the driver's text, at once.
TEST_F(MongoTest, RefusedCredentialsAreTheDriversText) {
    const std::string uri = TestURI();
    const auto hosts = uri.find("://") + 3;
    const auto at = uri.find('@', hosts);
    const std::string withUser =
        uri.substr(0, hosts) + "nobody:wrong@" + uri.substr(at == std::string::npos ? hosts : at + 1);

    auto db = Connect({withUser, database_});

    ASSERT_FALSE(db.has_value());
    EXPECT_FALSE(db.error().message.empty());
    // The refusal is neither a server selection failure nor one of the "error parsing/validating
    // uri" stages, so ErrorFrom passes the driver's text through as kPlain.
    EXPECT_THAT(db.error().message, testing::Not(StartsWith("server selection error")));
    EXPECT_THAT(db.error().message, testing::Not(StartsWith("error ")));
    EXPECT_EQ(db.error().kind, errs::Kind::kPlain);
}

TEST_F(MongoTest, CloseTwiceFailsTheSecondTime) {
    auto db = Connect({TestURI(), database_});
    ASSERT_TRUE(db.has_value()) << db.error().message;

    // The first Close destroys both pools and marks the handle closed.
    EXPECT_TRUE((*db)->Close().has_value());
    auto again = (*db)->Close();

    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "client is disconnected");
    // Acquire checks closed_ first and returns Client(nullptr, nullptr) without touching the
    // destroyed pool.
    EXPECT_EQ((*db)->Acquire().get(), nullptr);  // a closed handle leases nothing
}

// One successful Disconnect logs one line; the second ends the process with the fatal line.
TEST_F(MongoTest, SecondDisconnectIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        auto db = Connect({TestURI(), database_});
        // Exit code 3 keeps a failed connect from passing as the expected code 1.
        if (!db) {
            std::exit(3);
        }
        (*db)->Disconnect();
        (*db)->Disconnect();
        std::exit(0);
    };
    // The first Disconnect logs "Disconnected from MongoDB!". The second gets kClientDisconnected
    // from Close, and logging::Fatal ends the child with code 1. Both timestamped lines are
    // expected on stderr.
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                      "Disconnected from MongoDB!\n"
                                      "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                      "Failed to disconnect from MongoDB: client is disconnected\n"));
}

// The process-wide handle: absent until a success, then the same one whatever the arguments.
TEST_F(MongoTest, NewMongoDBStoresTheFirstHandle) {
    // Holds only if nothing earlier in this process stored a handle; Stored() is never reset.
    EXPECT_EQ(Instance(), nullptr);
    // The empty URI fails at the scheme check, before any server is contacted.
    EXPECT_FALSE(NewMongoDB({"", database_}).has_value());
    EXPECT_EQ(Instance(), nullptr);  // a failed connect stores nothing

    auto first = NewMongoDB({TestURI(), database_});
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(Instance(), *first);

    // Would take 10 s if it contacted the closed port; returns the stored handle instead.
    const auto start = std::chrono::steady_clock::now();
    // Stored() is already set, so NewMongoDB returns before calling Connect. The URI and the name
    // "other" are never used, which is why Database() still reads the first name.
    auto second = NewMongoDB({"mongodb://127.0.0.1:" + std::to_string(ClosedPort()) + "/", "other"});
    EXPECT_LT(SecondsSince(start), 1.0);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    EXPECT_EQ((*second)->Database(), database_);
}

}  // namespace
}  // namespace databases
