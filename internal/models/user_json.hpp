#pragma once
// JSON forms of the records.
//  - WriteUser / WriteObjectID: the client-facing JSON form (all seven keys, fixed order).
//  - ReadUserJson / ReadLoginJson: a request body holding one JSON value; any failure means
//    "unreadable" (the error text never reaches a client).
// Reading: members are taken in order (a later duplicate wins; null leaves a field as it was, but
// makes the address list absent); keys match exactly, else by simple case folding; unknown keys are
// skipped; a bare null is an empty record; invalid UTF-8 in strings becomes U+FFFD per byte and
// lone surrogate escapes become U+FFFD. `_id` is judged on its raw text: "null" keeps the id, 12
// bytes are the id itself, else a string or {"$oid": string} must be empty or 24 hex digits.
// A null address element is a blank address. Nesting deeper than 64 levels is unreadable.

#include <string_view>

#include "internal/models/user.hpp"
#include "pkg/errs/errs.hpp"
#include "pkg/json/writer.hpp"

namespace models {

void WriteUser(json::Writer& w, const User& user);
void WriteObjectID(json::Writer& w, const ObjectID& id);
std::string UserToJson(const User& user);

errs::Result<User> ReadUserJson(std::string_view body);
errs::Result<LoginRequest> ReadLoginJson(std::string_view body);

}  // namespace models
