#pragma once
// MongoDB: the process's one connection to the database server (a libmongoc client pool).
//  - Connect: builds the pool from the URI alone and pings `admin` within 10 s.
//  - NewMongoDB / Instance: the process-wide handle made by Connect, stored once.
//  - Disconnect: closes the pool; a second call is fatal ("client is disconnected").
//  - Client: a client leased from a pool for one operation, returned on destruction.

#include <mongoc/mongoc.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/configs/dev/config.hpp"
#include "pkg/errs/errs.hpp"

namespace databases {

// A pooled client, held for the length of one operation.
class Client {
public:
    Client(mongoc_client_pool_t* pool, mongoc_client_t* client) : pool_(pool), client_(client) {}
    ~Client();
    Client(Client&& other) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client& operator=(Client&&) = delete;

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

// Builds the pools from cfg.URI and pings `admin`; connect and ping share one 10 s deadline.
errs::Result<std::unique_ptr<MongoDB>> Connect(const config::MongoConfig& cfg);

// Connects once and stores the handle process-wide; later calls return the stored handle.
errs::Result<MongoDB*> NewMongoDB(const config::MongoConfig& cfg);

// The stored handle, or nullptr before a successful NewMongoDB.
MongoDB* Instance();

}  // namespace databases
