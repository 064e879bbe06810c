#pragma once
// Stored form of a User: one BSON document of the `users` collection.
//  - UserToBson: `_id`, `username`, `email`, `password`, `phone_number`, `is_admin`,
//    `delivery_addresses`, always all of them, in this order.
//  - UserFromBson: exact key first, then the lower-cased key; unknown elements skipped; later
//    duplicates win; a type the field cannot take is a decoding error.
//  - AppendAddresses: the stored array form of an address list (used by updates too).

#include <bson/bson.h>

#include <vector>

#include "internal/models/user.hpp"
#include "pkg/errs/errs.hpp"

namespace models {

// Owns a bson_t; move-only.
class BsonDocument {
public:
    BsonDocument();
    ~BsonDocument();
    BsonDocument(BsonDocument&& other) noexcept;
    BsonDocument& operator=(BsonDocument&& other) noexcept;
    BsonDocument(const BsonDocument&) = delete;
    BsonDocument& operator=(const BsonDocument&) = delete;

    bson_t* get() { return &doc_; }
    const bson_t* get() const { return &doc_; }

private:
    bson_t doc_;
};

void AppendObjectID(bson_t* doc, std::string_view key, const ObjectID& id);
void AppendAddresses(bson_t* doc, std::string_view key, const std::vector<DeliveryAddress>& addresses);

BsonDocument UserToBson(const User& user);
errs::Result<User> UserFromBson(const bson_t* doc);

}  // namespace models
