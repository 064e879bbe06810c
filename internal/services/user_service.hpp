#pragma once
// UserService: registration, login look-up, password checks, token issuing, update and deletion.
// Handlers choose HTTP statuses by these error texts, so they are part of the interface.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/models/user.hpp"
#include "internal/repositories/user_repository.hpp"
#include "pkg/errs/errs.hpp"

namespace services {

namespace errors {
inline constexpr std::string_view kEmailInUse = "email already in use";
inline constexpr std::string_view kFailedToHash = "failed to hash password";
inline constexpr std::string_view kInvalidPassword = "invalid password";
inline constexpr std::string_view kUserNotFound = "user not found";
inline constexpr std::string_view kFailedToUpdate = "failed to update user information";
inline constexpr std::string_view kResetUnavailable = "password reset is not available";
// fmt patterns: the id text, then the cause's message.
inline constexpr std::string_view kUserIDNotFound = "user with ID {} not found: {}";
inline constexpr std::string_view kFailedToDeleteUserID = "failed to delete user with ID {}: {}";
}  // namespace errors

class UserService {
 public:
    virtual ~UserService() = default;
    // Checks `oldPassword` against the stored hash of user `id`, then stores a hash of `newPassword`.
    virtual errs::Status ChangePassword(std::string_view id, std::string_view oldPassword,
                                        std::string_view newPassword) = 0;
    // No error when `password` matches the bcrypt `hash`; "invalid password" otherwise.
    virtual errs::Status ComparePassword(std::string_view hash, std::string_view password) const = 0;
    // Deletes the user with that id text; "user with ID %s not found: %v" when there is none.
    virtual errs::Status DeleteAccount(std::string_view id) = 0;
    // Always fails: no mail transport exists to send a reset.
    virtual errs::Status ForgotPassword(std::string_view email) = 0;
    // A signed login token for the user.
    virtual errs::Result<std::string> GenerateJWTToken(models::User user) const = 0;
    // The stored user with that e-mail, or nothing.
    virtual errs::Result<std::optional<models::User>> Login(std::string_view email) = 0;
    // Stores a new user; on success `user` holds its new id and the password hash.
    virtual errs::Status Register(models::User& user) = 0;
    // Updates the stored user named by user.ID.
    virtual errs::Status Update(const models::User& user) = 0;
};

std::unique_ptr<UserService> NewUserService(std::shared_ptr<repositories::UserRepository> repo);

}  // namespace services
