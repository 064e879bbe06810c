#pragma once
// UserController: the handlers of the /user routes, over one shared UserService.
//  - Register / Login: public; Register forces is_admin false.
//  - UpdateUser / DeleteUser: only behind the authentication middleware, whose "userID" (text)
//    and "isAdmin" (boolean) decide the caller's rights: administrators act on any account,
//    other users on their own only. A non-administrator's update always stores is_admin false.
//  - Every answer is a JSON envelope; the handlers return the result of writing it.

#include <memory>
#include <string_view>

#include "internal/services/user_service.hpp"
#include "pkg/web/context.hpp"

namespace controllers {

// Texts the handlers send.
namespace messages {
inline constexpr std::string_view kCannotParse = "Cannot parse JSON";
inline constexpr std::string_view kRegisterSuccessful = "Register successful";
inline constexpr std::string_view kEmailExists = "User with this email already exists";
inline constexpr std::string_view kFailedToRegister = "Failed to register user";
inline constexpr std::string_view kLoginSuccessful = "Login successful";
inline constexpr std::string_view kInvalidEmail = "Invalid email";
inline constexpr std::string_view kInvalidPassword = "Invalid password";
inline constexpr std::string_view kCouldNotCreateToken = "Could not create token";
inline constexpr std::string_view kUpdated = "User updated successfully";
inline constexpr std::string_view kNoUpdatePermission = "You do not have permission to update this user";
inline constexpr std::string_view kFailedToUpdate = "Failed to update user information";
inline constexpr std::string_view kDeleted = "User deleted successfully";
inline constexpr std::string_view kNoDeletePermission = "You do not have permission to delete this user";
inline constexpr std::string_view kDeleteFailed = "An error occurred while deleting user";
inline constexpr std::string_view kUserNotFound = "User not found";

// A deletion error holding this text anywhere is answered 404.
inline constexpr std::string_view kNotFoundFragment = "not found";
}  // namespace messages

class UserController {
 public:
    explicit UserController(std::shared_ptr<services::UserService> service) : service_(std::move(service)) {}

    // POST /user/register: 201 with the stored record, 409 for a taken e-mail, 500 otherwise.
    web::Result Register(web::Context& ctx) const;
    // POST /user/login: 200 with {"data": user, "token": token}; 401 for an unknown e-mail or a
    // wrong password. Logs the e-mail, never the password.
    web::Result Login(web::Context& ctx) const;
    // PUT /user/update: 200 echoing the record as read; 403, 404 ("user not found" exactly), 500.
    web::Result UpdateUser(web::Context& ctx) const;
    // DELETE /user/delete/:id: 200 without data; 403, 404 (any error holding "not found"), 500.
    web::Result DeleteUser(web::Context& ctx) const;

 private:
    std::shared_ptr<services::UserService> service_;
};

std::shared_ptr<UserController> NewUserController(std::shared_ptr<services::UserService> service);

}  // namespace controllers
