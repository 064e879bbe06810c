#include "internal/repositories/user_repository.hpp"

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <string>
#include <utility>

#include "internal/models/user_bson.hpp"

namespace repositories {
namespace {

constexpr char kCollection[] = "users";
constexpr char kEmailIndex[] = "email_1";

// A collection handle on a leased client; both go back when the operation ends. Empty when the
// database handle was already closed.
class Collection {
 public:
    Collection(databases::Client client, const std::string& database) : client_(std::move(client)) {
        if (client_.get() != nullptr) {
            coll_ = mongoc_client_get_collection(client_.get(), database.c_str(), kCollection);
        }
    }
    ~Collection() {
        if (coll_ != nullptr) {
            mongoc_collection_destroy(coll_);
        }
    }
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    explicit operator bool() const { return coll_ != nullptr; }
    mongoc_collection_t* get() const { return coll_; }

 private:
    databases::Client client_;  // declared first: destroyed after the collection
    mongoc_collection_t* coll_ = nullptr;
};

errs::Error Disconnected() { return errs::Error{std::string(databases::errors::kClientDisconnected)}; }

// Owns the reply document that libmongoc initialises on every path of a write.
class Reply {
 public:
    Reply() { bson_init(&doc_); }
    ~Reply() { bson_destroy(&doc_); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    bson_t* get() { return &doc_; }

    std::int64_t Count(const char* key) const {
        bson_iter_t it;
        if (bson_iter_init_find(&it, &doc_, key) && BSON_ITER_HOLDS_NUMBER(&it)) {
            return bson_iter_as_int64(&it);
        }
        return 0;
    }

 private:
    bson_t doc_;
};

void AppendText(bson_t* doc, const char* key, std::string_view text) {
    bson_append_utf8(doc, key, -1, text.data(), static_cast<int>(text.size()));
}

models::BsonDocument IDFilter(const models::ObjectID& id) {
    models::BsonDocument filter;
    models::AppendObjectID(filter.get(), "_id", id);
    return filter;
}

// Finds at most `limit` documents (0: all) and decodes each; a decoding failure ends the read.
errs::Result<std::vector<models::User>> Find(const Collection& coll, const bson_t* filter, std::int64_t limit,
                                             std::string_view selectionCause = {}) {
    // A find-one is a find limited to one document in a single batch, so no cursor stays open.
    models::BsonDocument opts;
    if (limit > 0) {
        BSON_APPEND_INT64(opts.get(), "limit", limit);
        BSON_APPEND_BOOL(opts.get(), "singleBatch", true);
    }
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll.get(), filter, opts.get(), nullptr);
    std::vector<models::User> users;
    const bson_t* doc = nullptr;
    errs::Status status;
    while (mongoc_cursor_next(cursor, &doc)) {
        auto user = models::UserFromBson(doc);
        if (!user) {
            status = errs::Fail(std::move(user.error()));
            break;
        }
        users.push_back(std::move(*user));
    }
    bson_error_t error;
    if (status && mongoc_cursor_error(cursor, &error)) {
        status = errs::Fail(selectionCause.empty() ? databases::ErrorFrom(error)
                                                   : databases::ErrorFrom(error, selectionCause));
    }
    mongoc_cursor_destroy(cursor);
    if (!status) {
        return errs::Fail(std::move(status.error()));
    }
    return users;
}

errs::Result<std::optional<models::User>> FindOne(const Collection& coll, const bson_t* filter,
                                                  std::string_view selectionCause = {}) {
    auto found = Find(coll, filter, 1, selectionCause);
    if (!found) {
        return errs::Fail(std::move(found.error()));
    }
    if (found->empty()) {
        return std::nullopt;
    }
    return std::move(found->front());
}

// True when some e-mail is stored more than once, which keeps a unique index from being built.
bool HasDuplicateEmails(const Collection& coll) {
    bson_t* pipeline = BCON_NEW("pipeline", "[",  //
                                "{", "$group", "{", "_id", BCON_UTF8("$email"), "n", "{", "$sum",
                                BCON_INT32(1), "}", "}", "}",                                       //
                                "{", "$match", "{", "n", "{", "$gt", BCON_INT32(1), "}", "}", "}",  //
                                "{", "$limit", BCON_INT32(1), "}", "]");
    mongoc_cursor_t* cursor =
        mongoc_collection_aggregate(coll.get(), MONGOC_QUERY_NONE, pipeline, nullptr, nullptr);
    const bson_t* doc = nullptr;
    bool found = mongoc_cursor_next(cursor, &doc);
    mongoc_cursor_destroy(cursor);
    bson_destroy(pipeline);
    return found;
}

class userRepository final : public UserRepository {
 public:
    explicit userRepository(databases::MongoDB& db) : db_(db), database_(db.Database()) {}

    errs::Status Create(models::User entity) override {
        Collection coll(db_.Acquire(), database_);
        if (!coll) {
            return errs::Fail(Disconnected());
        }
        models::BsonDocument doc = models::UserToBson(entity);
        bson_error_t error;
        if (!mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error)) {
            return errs::Fail(databases::ErrorFrom(error));
        }
        return {};
    }

    errs::Status Delete(std::string_view id) override {
        auto oid = models::ObjectIDFromHex(id);
        if (!oid) {
            return errs::Fail(std::move(oid.error()));
        }
        Collection coll(db_.Acquire(), database_);
        if (!coll) {
            return errs::Fail(Disconnected());
        }
        models::BsonDocument filter = IDFilter(*oid);
        Reply reply;
        bson_error_t error;
        if (!mongoc_collection_delete_one(coll.get(), filter.get(), nullptr, reply.get(), &error)) {
            return errs::Fail(databases::ErrorFrom(error));
        }
        if (reply.Count("deletedCount") == 0) {
            return errs::Fail(NoDocuments());
        }
        return {};
    }

    errs::Result<std::optional<models::User>> GetByID(std::string_view id) override {
        auto oid = models::ObjectIDFromHex(id);
        if (!oid) {
            return errs::Fail(std::move(oid.error()));
        }
        Collection coll(db_.Acquire(), database_);
        if (!coll) {
            return errs::Fail(Disconnected());
        }
        return FindOne(coll, IDFilter(*oid).get());
    }

    errs::Result<std::optional<models::User>> GetUserByEmail(std::string_view email) override {
        // libmongoc has no per-call deadline, so the look-up runs on the bounded pool, whose URI sets
        // the server-selection and socket timeouts to 10 s. Those are the two waits a find can hang
        // in: no reachable server ends in a selection failure after 10 s (reported with the cause
        // "context deadline exceeded"), and a chosen server that goes silent is cut off after 10 s,
        // where the main pool would wait 30 s for a server and without limit for an answer.
        Collection coll(db_.AcquireBounded(), database_);
        if (!coll) {
            return errs::Fail(Disconnected());
        }
        models::BsonDocument filter;
        AppendText(filter.get(), "email", email);
        return FindOne(coll, filter.get(), databases::errors::kDeadlineExceeded);
    }

    errs::Result<std::vector<models::User>> GetUsersByName(std::string_view name) override {
        Collection coll(db_.Acquire(), database_);
        if (!coll) {
            return errs::Fail(Disconnected());
        }
        models::BsonDocument filter;
        AppendText(filter.get(), "username", name);
        return Find(coll, filter.get(), 0);
    }

    errs::Status Update(models::User entity) override {
        // Empty texts and an absent list leave the stored values; is_admin is always written.
        models::BsonDocument update;
        if (!entity.Username.empty()) {
            AppendText(update.get(), "username", entity.Username);
        }
        if (!entity.Email.empty()) {
            AppendText(update.get(), "email", entity.Email);
        }
        if (!entity.PhoneNumber.empty()) {
            AppendText(update.get(), "phone_number", entity.PhoneNumber);
        }
        if (entity.DeliveryAddresses) {
            models::AppendAddresses(update.get(), "delivery_addresses", *entity.DeliveryAddresses);
        }
        BSON_APPEND_BOOL(update.get(), "is_admin", entity.IsAdmin);
        return SetOne(entity.ID, update);
    }

    errs::Status UpdatePassword(const models::ObjectID& id, std::string_view hash) override {
        models::BsonDocument update;
        AppendText(update.get(), "password", hash);
        return SetOne(id, update);
    }

    errs::Status EnsureIndexes() override {
        Collection coll(db_.Acquire(), database_);
        if (!coll) {
            return errs::Fail(Disconnected());
        }
        bson_t* command =
            BCON_NEW("createIndexes", BCON_UTF8(kCollection), "indexes", "[", "{", "key", "{", "email",
                     BCON_INT32(1), "}", "name", BCON_UTF8(kEmailIndex), "unique", BCON_BOOL(true), "}", "]");
        Reply reply;
        bson_error_t error;
        bool ok =
            mongoc_collection_write_command_with_opts(coll.get(), command, nullptr, reply.get(), &error);
        bson_destroy(command);
        if (ok) {
            return {};
        }
        errs::Error cause = databases::ErrorFrom(error);
        // Servers word this failure differently, so the data is asked rather than the message read.
        if (HasDuplicateEmails(coll)) {
            cause.message = std::string(errors::kDuplicateEmails) + ": " + cause.message;
        }
        return errs::Fail(std::move(cause));
    }

 private:
    // update-one {_id: id} with {$set: update}, no upsert; matching nothing is the no-documents error.
    errs::Status SetOne(const models::ObjectID& id, const models::BsonDocument& update) {
        Collection coll(db_.Acquire(), database_);
        if (!coll) {
            return errs::Fail(Disconnected());
        }
        models::BsonDocument filter = IDFilter(id);
        models::BsonDocument query;
        BSON_APPEND_DOCUMENT(query.get(), "$set", update.get());
        Reply reply;
        bson_error_t error;
        if (!mongoc_collection_update_one(coll.get(), filter.get(), query.get(), nullptr, reply.get(),
                                          &error)) {
            return errs::Fail(databases::ErrorFrom(error));
        }
        if (reply.Count("matchedCount") == 0) {
            return errs::Fail(NoDocuments());
        }
        return {};
    }

    databases::MongoDB& db_;
    std::string database_;
};

}  // namespace

errs::Error NoDocuments() { return errs::Error{std::string(errors::kNoDocuments), errs::Kind::kNoDocuments}; }

std::unique_ptr<UserRepository> NewUserRepository(databases::MongoDB& db) {
    return std::make_unique<userRepository>(db);
}

}  // namespace repositories
