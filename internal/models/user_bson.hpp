#pragma once
// Stored form of a User: one BSON document of the `users` collection.
//  - UserToBson: `_id`, `username`, `email`, `password`, `phone_number`, `is_admin`,
//    `delivery_addresses`, always all of them, in this order.
//  - UserFromBson: exact key first, then the lower-cased key; unknown elements skipped; later
//    duplicates win; a type the field cannot take is a decoding error.
//  - AppendAddresses: the stored array form of an address list (used by updates too).
// Reading rules beyond the key matching: a text field takes a string (or symbol), null/undefined
// giving the empty text; a flag takes a boolean or a number (not zero is true), null/undefined
// giving false; `_id` takes an ObjectId only, null/undefined giving the all-zero identifier;
// `delivery_addresses` takes an array of documents (a null element is a blank address), null/undefined
// giving an absent list. Any other type fails with a message naming the key path and the type.

#include <bson/bson.h>

#include <string_view>
#include <vector>

#include "internal/models/user.hpp"
#include "pkg/errs/errs.hpp"

namespace models {

namespace errors {
// A document whose bytes do not form valid BSON.
inline constexpr std::string_view kCorruptDocument = "error decoding document: corrupt BSON";
}  // namespace errors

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
