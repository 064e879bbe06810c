#pragma once
// The route table: builds the one repository, service and controller and registers the routes.

#include "internal/databases/mongo_database.hpp"
#include "pkg/web/app.hpp"

namespace routes {

// Registers every route on `app`, over the handle of databases::Instance().
void SetupRoutes(web::App& app);

// Registers the /user routes over `db` (SetupRoutes' work, callable with any handle in tests).
void setupUserRoutes(web::App& app, databases::MongoDB& db);

}  // namespace routes
