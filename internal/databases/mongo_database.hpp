#pragma once
// MongoDB: the process's one connection to the database server (two libmongoc client pools on
// one URI: the driver's defaults, and the same bounded to 10 s for operations with a deadline).
//  - Connect: builds the pools from the URI alone and pings `admin` within 10 s.
//  - NewMongoDB / Instance: the process-wide handle made by Connect, stored once.
//  - Disconnect: closes the pools; a second call is fatal ("client is disconnected").
//  - Client: a client leased from a pool for one operation, returned on destruction.
//  - ErrorFrom: a driver error as errs::Error (server selection and duplicate keys recognisable).

#include <mongoc/mongoc.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/configs/dev/config.hpp"
#include "pkg/errs/errs.hpp"

namespace databases {

namespace errors {
// Connect: the URI failed to parse (followed by the reason), or parsed but broke the rules on
// options (followed by the driver's message).
inline constexpr std::string_view kParsingURI = "error parsing uri: ";
inline constexpr std::string_view kValidatingURI = "error validating uri: ";
inline constexpr std::string_view kBadScheme = R"(scheme must be "mongodb://" or "mongodb+srv://")";
// Server selection failures: "server selection error: <cause>, current topology: { <servers> }"
// (the second argument is the list of servers followed by a blank, or empty).
inline constexpr std::string_view kServerSelection = "server selection error: {}, current topology: {{ {}}}";
// The cause when a deadline of our own (the 10 s of Connect and of bounded operations) ran out.
inline constexpr std::string_view kDeadlineExceeded = "context deadline exceeded";
// Close on a closed handle.
inline constexpr std::string_view kClientDisconnected = "client is disconnected";
// Log lines of Disconnect.
inline constexpr std::string_view kDisconnectFailed = "Failed to disconnect from MongoDB: {}";
inline constexpr std::string_view kDisconnected = "Disconnected from MongoDB!";
}  // namespace errors

// Longest wait of Connect (server selection of the ping) and of operations on AcquireBounded().
inline constexpr int kBoundedTimeoutMS = 10000;

// A pooled client, held for the length of one operation.
class Client {
 public:
    Client(mongoc_client_pool_t* pool, mongoc_client_t* client) : pool_(pool), client_(client) {}
    ~Client();
    Client(Client&& other) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client& operator=(Client&&) = delete;

    // nullptr when the handle was already closed: the operation must fail.
    mongoc_client_t* get() const { return client_; }

 private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* client_;
};

class MongoDB {
 public:
    ~MongoDB();
    MongoDB(const MongoDB&) = delete;
    MongoDB& operator=(const MongoDB&) = delete;

    // The name of the configured database.
    const std::string& Database() const { return database_; }

    // A client of the main pool: the driver's defaults (30 s server selection, 100 connections).
    Client Acquire() const;
    // A client of the second pool, whose URI bounds server selection and socket reads by 10 s:
    // libmongoc has no per-call deadline, so operations with one run here.
    Client AcquireBounded() const;

    // Closes both pools; ends the process through the fatal log line when already closed.
    void Disconnect();

    // Closes both pools and reports what happened instead of ending the process.
    errs::Status Close();

 private:
    friend errs::Result<std::unique_ptr<MongoDB>> Connect(const config::MongoConfig& cfg);
    MongoDB() = default;

    mongoc_client_pool_t* pool_ = nullptr;
    mongoc_client_pool_t* boundedPool_ = nullptr;
    std::string database_;
    bool closed_ = false;
};

// A driver error as our error: server selection failures (kind kServerSelection) read
// "server selection error: <driver's reason>, current topology: { <driver's list of servers and
// their last errors> }"; a duplicate key (11000) keeps the driver's message with kind kDuplicateKey;
// anything else is the driver's message.
errs::Error ErrorFrom(const bson_error_t& error);

// As above, with the cause of a server selection failure given: kDeadlineExceeded for operations
// on AcquireBounded(), whose server selection timeout is the deadline.
errs::Error ErrorFrom(const bson_error_t& error, std::string_view selectionCause);

// Builds the pools from cfg.URI and pings `admin`; connect and ping share one 10 s deadline.
errs::Result<std::unique_ptr<MongoDB>> Connect(const config::MongoConfig& cfg);

// Connects once and stores the handle process-wide; later calls return the stored handle.
errs::Result<MongoDB*> NewMongoDB(const config::MongoConfig& cfg);

// The stored handle, or nullptr before a successful NewMongoDB.
MongoDB* Instance();

}  // namespace databases
