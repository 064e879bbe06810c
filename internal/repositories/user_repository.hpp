#pragma once
// UserRepository: the only code that reads or writes documents of the `users` collection.
//  - Reads give the record, or nothing when no document matches; writes that match nothing give
//    the error of kind errs::Kind::kNoDocuments ("mongo: no documents in result").
//  - Driver errors pass up unchanged; server selection failures read "server selection error: ..."
//    (cause "context deadline exceeded" for GetUserByEmail, whose 10 s bound is the deadline).
//  - An id text that does not read as an ObjectID fails with the models' error; nothing is sent.
//  - After the handle is closed every operation fails with "client is disconnected".
//  - A duplicate key (an _id, or an e-mail once EnsureIndexes ran) has kind errs::Kind::kDuplicateKey.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/databases/mongo_database.hpp"
#include "internal/models/user.hpp"
#include "pkg/errs/errs.hpp"

namespace repositories {

namespace errors {
inline constexpr std::string_view kNoDocuments = "mongo: no documents in result";
// Put ahead of the server's message when EnsureIndexes fails because stored users share an e-mail.
inline constexpr std::string_view kDuplicateEmails =
    "unique index on users.email not created: existing users share an e-mail address";
}  // namespace errors

// The distinguished no-documents error; recognise it with err.Is(errs::Kind::kNoDocuments).
errs::Error NoDocuments();

class UserRepository {
 public:
    virtual ~UserRepository() = default;
    // Inserts the whole record in its stored form.
    virtual errs::Status Create(models::User entity) = 0;
    // Deletes the user with that id text.
    virtual errs::Status Delete(std::string_view id) = 0;
    // Finds the user with that id text (24 hexadecimal digits, either case).
    virtual errs::Result<std::optional<models::User>> GetByID(std::string_view id) = 0;
    // Finds a user whose e-mail equals the text exactly; bounded by 10 s in total.
    virtual errs::Result<std::optional<models::User>> GetUserByEmail(std::string_view email) = 0;
    // Every user whose user name equals the text exactly.
    virtual errs::Result<std::vector<models::User>> GetUsersByName(std::string_view name) = 0;
    // $set of the non-empty texts, the list when present, and is_admin, on the record's id.
    virtual errs::Status Update(models::User entity) = 0;
    // Sets the password hash alone of the user with that id.
    virtual errs::Status UpdatePassword(const models::ObjectID& id, std::string_view hash) = 0;
    // Ensures the unique index "email_1" on `email`; idempotent. When stored users already share an
    // e-mail the error text starts with errors::kDuplicateEmails.
    virtual errs::Status EnsureIndexes() = 0;
};

// Keeps a reference to `db`, which must outlive the repository; contacts no server.
std::unique_ptr<UserRepository> NewUserRepository(databases::MongoDB& db);

}  // namespace repositories
