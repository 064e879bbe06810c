#include "routes/routes.hpp"

#include "pkg/logging/logging.hpp"

namespace routes {
namespace {

// The process-wide database handle, taken once when the routes are set up and only read afterwards.
databases::MongoDB* mongoDB = nullptr;

}  // namespace

void SetupRoutes(web::App& app) {
    mongoDB = databases::Instance();
    if (mongoDB == nullptr) {
        // Start connects before registering routes; reaching here is a wiring fault.
        logging::Fatal("Cannot set up routes: no database connection");
    }
    setupUserRoutes(app, *mongoDB);
}

}  // namespace routes
