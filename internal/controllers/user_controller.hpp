#pragma once
// UserController: the handlers of the /user routes, over one shared UserService.

#include <memory>

#include "internal/services/user_service.hpp"
#include "pkg/web/context.hpp"

namespace controllers {

class UserController {
public:
    explicit UserController(std::shared_ptr<services::UserService> service) : service_(std::move(service)) {}

    web::Result Register(web::Context& ctx) const;
    web::Result Login(web::Context& ctx) const;
    web::Result UpdateUser(web::Context& ctx) const;
    web::Result DeleteUser(web::Context& ctx) const;

private:
    std::shared_ptr<services::UserService> service_;
};

std::shared_ptr<UserController> NewUserController(std::shared_ptr<services::UserService> service);

}  // namespace controllers
