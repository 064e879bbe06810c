#pragma once
// The account records: User, DeliveryAddress and LoginRequest. Plain values without validation.

#include <optional>
#include <string>
#include <vector>

#include "internal/models/object_id.hpp"

namespace models {

struct DeliveryAddress {
    std::string RecipientName;
    std::string ContactNumber;
    std::string AddressLine;
    std::string Ward;
    std::string District;
    std::string Province;
    std::string Country;
    bool IsDefault = false;

    bool operator==(const DeliveryAddress&) const = default;
};

struct User {
    ObjectID ID;
    std::string Username;
    std::string Email;
    std::string Password;
    std::string PhoneNumber;
    bool IsAdmin = false;
    // Absent (never given), present and empty, or present with entries: all three are kept apart.
    std::optional<std::vector<DeliveryAddress>> DeliveryAddresses;

    bool operator==(const User&) const = default;
};

struct LoginRequest {
    std::string Email;
    std::string Password;

    bool operator==(const LoginRequest&) const = default;
};

}  // namespace models
