#pragma once
// The route table: builds the one repository, service and controller and registers the routes.
//  POST   /user/register     Register
//  POST   /user/login        Login
//  DELETE /user/delete/:id   AuthMiddleware, DeleteUser
//  PUT    /user/update       AuthMiddleware, UpdateUser
// Six handlers in all; every handler but the middleware runs on the worker pool.

#include "internal/databases/mongo_database.hpp"
#include "pkg/web/app.hpp"

namespace routes {

// Registers every route on `app`, over the handle of databases::Instance(), which must exist.
void SetupRoutes(web::App& app);

// Registers the /user routes over `db` (SetupRoutes' work, callable with any handle in tests).
// Ensures the unique e-mail index first; a failure there is logged and serving goes on.
void setupUserRoutes(web::App& app, databases::MongoDB& db);

}  // namespace routes
