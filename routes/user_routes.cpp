#include "routes/routes.hpp"

#include <memory>

#include "internal/controllers/user_controller.hpp"
#include "internal/middlewares/auth_middleware.hpp"
#include "internal/repositories/user_repository.hpp"
#include "internal/services/user_service.hpp"
#include "pkg/logging/logging.hpp"

namespace routes {

void setupUserRoutes(web::App& app, databases::MongoDB& db) {
    std::shared_ptr<repositories::UserRepository> repository = repositories::NewUserRepository(db);
    // Without the index two simultaneous registrations could share an e-mail; the server still
    // serves, since the service checks the e-mail before every insert.
    if (auto st = repository->EnsureIndexes(); !st) {
        logging::Printf("Could not ensure the unique index on users.email: {}", st.error().message);
    }
    std::shared_ptr<services::UserService> service = services::NewUserService(repository);
    std::shared_ptr<controllers::UserController> controller = controllers::NewUserController(service);

    // Every handler below waits on the database or bcrypt, so each is blocking; the middleware is
    // not, and each protected route gets a middleware of its own.
    auto handler = [controller](web::Result (controllers::UserController::*fn)(web::Context&) const) {
        return web::Blocking([controller, fn](web::Context& ctx) { return ((*controller).*fn)(ctx); });
    };
    using controllers::UserController;

    auto user = app.MakeGroup("/user");
    user.Post("/register", {handler(&UserController::Register)});
    user.Post("/login", {handler(&UserController::Login)});
    user.Delete("/delete/:id", {middlewares::AuthMiddleware(), handler(&UserController::DeleteUser)});
    user.Put("/update", {middlewares::AuthMiddleware(), handler(&UserController::UpdateUser)});
}

}  // namespace routes
