#include "internal/databases/mongo_database.hpp"

#include <fmt/format.h>

#include <utility>

#include "pkg/logging/logging.hpp"

namespace databases {
namespace {

constexpr std::string_view kSchemeMongo = "mongodb://";
constexpr std::string_view kSchemeSrv = "mongodb+srv://";
constexpr std::string_view kNulInURI = "the URI contains a NUL character";
constexpr int kMaxPoolSize = 100;

// libmongoc's default log handler prints to standard output; nothing of the driver may reach the
// console, so its log is discarded before anything else of it runs.
void InitDriver() {
    static const bool done = [] {
        mongoc_log_set_handler([](mongoc_log_level_t, const char*, const char*, void*) {}, nullptr);
        mongoc_init();
        return true;
    }();
    (void)done;
}

struct UriDeleter {
    void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;

struct PoolDeleter {
    void operator()(mongoc_client_pool_t* pool) const { mongoc_client_pool_destroy(pool); }
};
using PoolPtr = std::unique_ptr<mongoc_client_pool_t, PoolDeleter>;

UriPtr TryParse(const std::string& uri, bson_error_t* error) {
    return UriPtr(mongoc_uri_new_with_error(uri.c_str(), error));
}

// libmongoc reports every URI failure alike (one domain, one code), so the stage is told apart by
// the URI itself: when the URI still parses once its query string (everything from the first '?'
// after the host list's '/') is cut off, the options are at fault, and the failure is one of
// validation; otherwise the scheme, credentials, hosts or database name are, and it is one of
// parsing.
bool OptionsAtFault(std::string_view uri) {
    const auto schemeEnd = uri.find("://");
    const auto slash = uri.find('/', schemeEnd + 3);
    if (slash == std::string_view::npos) {
        return false;
    }
    const auto query = uri.find('?', slash);
    if (query == std::string_view::npos) {
        return false;
    }
    bson_error_t ignored;
    return TryParse(std::string(uri.substr(0, query)), &ignored) != nullptr;
}

errs::Result<UriPtr> ParseURI(const std::string& uri) {
    if (!uri.starts_with(kSchemeMongo) && !uri.starts_with(kSchemeSrv)) {
        return errs::Fail(std::string(errors::kParsingURI) + std::string(errors::kBadScheme));
    }
    if (uri.find('\0') != std::string::npos) {
        return errs::Fail(std::string(errors::kParsingURI) + std::string(kNulInURI));
    }
    bson_error_t error;
    UriPtr parsed = TryParse(uri, &error);
    if (!parsed) {
        const std::string_view stage = OptionsAtFault(uri) ? errors::kValidatingURI : errors::kParsingURI;
        return errs::Fail(std::string(stage) + error.message);
    }
    return parsed;
}

bool Tighter(const mongoc_uri_t* uri, const char* option) {
    const int32_t current = mongoc_uri_get_option_as_int32(uri, option, 0);
    return current > 0 && current < kBoundedTimeoutMS;
}

// A URI's own value is kept when it is already tighter than the bound.
void Bound(mongoc_uri_t* uri, const char* option) {
    if (!Tighter(uri, option)) {
        mongoc_uri_set_option_as_int32(uri, option, kBoundedTimeoutMS);
    }
}

errs::Result<PoolPtr> NewPool(const mongoc_uri_t* uri) {
    bson_error_t error;
    PoolPtr pool(mongoc_client_pool_new_with_error(uri, &error));
    if (!pool) {
        // Only what the URI names outside itself fails here (the SRV record of mongodb+srv://).
        return errs::Fail(std::string(errors::kParsingURI) + error.message);
    }
    mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
    return pool;
}

// selectionCause: what a server selection failure is put down to (empty: the driver's reason).
errs::Status Ping(const Client& client, std::string_view selectionCause) {
    bson_t command = BSON_INITIALIZER;
    BSON_APPEND_INT32(&command, "ping", 1);
    bson_error_t error;
    // The client's read preference is the URI's, primary unless the URI names another.
    const bool ok = mongoc_client_command_simple(client.get(), "admin", &command,
                                                 mongoc_client_get_read_prefs(client.get()), nullptr, &error);
    bson_destroy(&command);
    if (!ok) {
        return errs::Fail(ErrorFrom(error, selectionCause));
    }
    return {};
}

std::unique_ptr<MongoDB>& Stored() {
    static std::unique_ptr<MongoDB> stored;
    return stored;
}

}  // namespace

Client::~Client() {
    if (client_ != nullptr) {
        mongoc_client_pool_push(pool_, client_);
    }
}

Client::Client(Client&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), client_(std::exchange(other.client_, nullptr)) {}

MongoDB::~MongoDB() {
    if (!closed_) {
        mongoc_client_pool_destroy(boundedPool_);
        mongoc_client_pool_destroy(pool_);
    }
}

Client MongoDB::Acquire() const {
    return closed_ ? Client(nullptr, nullptr) : Client(pool_, mongoc_client_pool_pop(pool_));
}

Client MongoDB::AcquireBounded() const {
    return closed_ ? Client(nullptr, nullptr) : Client(boundedPool_, mongoc_client_pool_pop(boundedPool_));
}

errs::Status MongoDB::Close() {
    if (closed_) {
        return errs::Fail(std::string(errors::kClientDisconnected));
    }
    // Destroying a pool ends the server sessions it holds and stops its monitoring.
    mongoc_client_pool_destroy(boundedPool_);
    mongoc_client_pool_destroy(pool_);
    boundedPool_ = nullptr;
    pool_ = nullptr;
    closed_ = true;
    return {};
}

void MongoDB::Disconnect() {
    if (auto closed = Close(); !closed) {
        logging::Fatal(fmt::runtime(errors::kDisconnectFailed), closed.error().message);
    }
    logging::Println(errors::kDisconnected);
}

errs::Error ErrorFrom(const bson_error_t& error) { return ErrorFrom(error, {}); }

errs::Error ErrorFrom(const bson_error_t& error, std::string_view selectionCause) {
    const std::string_view message = error.message;
    if (error.domain == MONGOC_ERROR_SERVER_SELECTION) {
        // libmongoc's text is "<reason>: [<server> <last error>] ...": the reason is the cause, the
        // bracketed list the servers it knows.
        const auto list = message.find(": [");
        std::string_view reason = list == std::string_view::npos ? message : message.substr(0, list);
        const std::string servers =
            list == std::string_view::npos ? "" : std::string(message.substr(list + 2)) + " ";
        if (!selectionCause.empty()) {
            reason = selectionCause;
        }
        return {fmt::format(fmt::runtime(errors::kServerSelection), reason, servers),
                errs::Kind::kServerSelection};
    }
    constexpr uint32_t kDuplicateKey = 11000;
    if (error.code == kDuplicateKey) {
        return {std::string(message), errs::Kind::kDuplicateKey};
    }
    return {std::string(message), errs::Kind::kPlain};
}

errs::Result<std::unique_ptr<MongoDB>> Connect(const config::MongoConfig& cfg) {
    InitDriver();
    auto uri = ParseURI(cfg.URI);
    if (!uri) {
        return errs::Fail(std::move(uri.error()));
    }

    UriPtr mainUri(mongoc_uri_copy(uri->get()));
    if (!mongoc_uri_has_option(mainUri.get(), MONGOC_URI_MAXPOOLSIZE)) {
        mongoc_uri_set_option_as_int32(mainUri.get(), MONGOC_URI_MAXPOOLSIZE, kMaxPoolSize);
    }
    UriPtr boundedUri(mongoc_uri_copy(mainUri.get()));
    Bound(boundedUri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS);
    Bound(boundedUri.get(), MONGOC_URI_SOCKETTIMEOUTMS);

    auto pool = NewPool(mainUri.get());
    if (!pool) {
        return errs::Fail(std::move(pool.error()));
    }
    auto boundedPool = NewPool(boundedUri.get());
    if (!boundedPool) {
        return errs::Fail(std::move(boundedPool.error()));
    }

    // The ping runs on the bounded pool, so its server selection timeout is the deadline of the
    // whole connect: building the pools above contacts no server. A tighter timeout of the URI's
    // own runs out first, and is then the driver's to explain.
    const std::string_view cause = Tighter(uri->get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS)
                                       ? std::string_view()
                                       : errors::kDeadlineExceeded;
    {
        Client client(boundedPool->get(), mongoc_client_pool_pop(boundedPool->get()));
        if (auto pinged = Ping(client, cause); !pinged) {
            return errs::Fail(std::move(pinged.error()));
        }
    }

    std::unique_ptr<MongoDB> db(new MongoDB());
    db->pool_ = pool->release();
    db->boundedPool_ = boundedPool->release();
    db->database_ = cfg.Database;
    return db;
}

errs::Result<MongoDB*> NewMongoDB(const config::MongoConfig& cfg) {
    auto& stored = Stored();
    if (stored) {
        return stored.get();
    }
    auto db = Connect(cfg);
    if (!db) {
        return errs::Fail(std::move(db.error()));
    }
    stored = std::move(*db);
    return stored.get();
}

MongoDB* Instance() { return Stored().get(); }

}  // namespace databases
