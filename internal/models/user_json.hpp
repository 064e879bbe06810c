#pragma once
// JSON forms of the records.
//  - WriteUser / WriteObjectID: the client-facing JSON form (all seven keys, fixed order).
//  - ReadUserJson / ReadLoginJson: a request body holding one JSON value; any failure means
//    "unreadable" (the error text never reaches a client).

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
