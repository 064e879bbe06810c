#pragma once
// web::App: the HTTP application. Routes are registered before Listen and fixed afterwards.
//  - Matching: method among the nine (else 400 "Invalid http method"); path lower-cased, trailing
//    slashes removed; literal parts and ":param" parts; first match in registration order;
//    405 "Method Not Allowed" with Allow; 404 "Cannot METHOD path" with HTML escapes.
//  - Listen(":3000"): binds IPv4, writes the banner, serves until Shutdown; "failed to listen: ..."
//  - Shutdown: stops accepting, lets requests in progress finish, closes idle connections.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.hpp"
#include "pkg/web/context.hpp"

namespace web {

class Router;
class Server;

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    class Group {
    public:
        Group(App& app, std::string prefix) : app_(app), prefix_(std::move(prefix)) {}
        void Get(std::string_view path, std::vector<Handler> handlers);
        void Post(std::string_view path, std::vector<Handler> handlers);
        void Put(std::string_view path, std::vector<Handler> handlers);
        void Delete(std::string_view path, std::vector<Handler> handlers);

    private:
        App& app_;
        std::string prefix_;
    };

    // A route group; its routes' paths are the prefix (trailing "/" removed) plus the route path.
    Group MakeGroup(std::string prefix);
    void Add(std::string_view method, std::string_view path, std::vector<Handler> handlers);

    // Handlers registered over all routes.
    std::size_t HandlerCount() const;

    // Binds `address` (":PORT" means every IPv4 interface), writes the banner and serves until
    // Shutdown. Returns an error only when binding fails.
    errs::Status Listen(std::string_view address);

    // Stops serving: see the header comment. Returns when no connection is open any more.
    errs::Status Shutdown();

    // Runs one request through routing and the handler chain, synchronously on the calling
    // thread, blocking handlers included (tests and tools).
    Context Serve(RequestData request) const;

private:
    friend class Server;
    std::unique_ptr<Router> router_;
    std::unique_ptr<Server> server_;
};

}  // namespace web
