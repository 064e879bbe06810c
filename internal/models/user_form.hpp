#pragma once
// Form and XML forms of request bodies.
//  - ReadUserForm / ReadLoginForm: key/value pairs from a URL-encoded or multipart body, keys
//    already in dotted form (brackets turned into dots by the URL-encoded reader).
//  - ReadUserXml / ReadLoginXml: an XML document; element names matched exactly.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/models/user.hpp"
#include "pkg/errs/errs.hpp"

namespace models {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Highest address index a form key may name; larger ones make the body unreadable.
inline constexpr std::size_t kMaxFormAddressIndex = 99;

errs::Result<User> ReadUserForm(const FormPairs& pairs);
errs::Result<LoginRequest> ReadLoginForm(const FormPairs& pairs);

errs::Result<User> ReadUserXml(std::string_view body);
errs::Result<LoginRequest> ReadLoginXml(std::string_view body);

}  // namespace models
