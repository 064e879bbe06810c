#pragma once
// web::App: the HTTP application. Routes are registered before Listen and fixed afterwards.
//  - Matching: method among the nine (else 400 "Invalid http method"); path lower-cased, trailing
//    slashes removed; literal parts and ":param" parts; first match in registration order;
//    405 "Method Not Allowed" with Allow; 404 "Cannot METHOD path" with HTML escapes.
//  - Listen(":3000"): binds IPv4, writes the banner, serves until Shutdown; "failed to listen: ..."
//  - Shutdown: stops accepting, lets requests in progress finish, closes idle connections.
//  - Threads: a few I/O threads read, route and write; a handler marked blocking, and the rest of
//    its chain, run on a worker pool.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.hpp"
#include "pkg/web/context.hpp"

namespace web {

class Router;
class Server;
class Connection;

// Server limits. The defaults are the production values; tests lower them.
struct Settings {
    std::size_t maxConnections = 262144;
    std::size_t ioThreads = 0;  // 0: one per core
    std::size_t workerThreads = 64;
    bool banner = true;
};

class App {
 public:
    App();
    explicit App(Settings settings);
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
        void Add(std::string_view method, std::string_view path, std::vector<Handler> handlers);

        App& app_;
        std::string prefix_;
    };

    // A route group; its routes' paths are the prefix (trailing "/" removed) plus the route path.
    Group MakeGroup(std::string prefix);
    void Add(std::string_view method, std::string_view path, std::vector<Handler> handlers);

    // Handlers registered over all routes.
    std::size_t HandlerCount() const;

    // Binds `address` (":PORT" means every IPv4 interface), writes the banner and serves until
    // Shutdown. Returns an error only when binding fails. Returns at once, without binding, when
    // Shutdown came first.
    errs::Status Listen(std::string_view address);

    // The bound port once Listen has bound (":0" picks a free one), else 0.
    std::uint16_t Port() const;

    // Stops serving: see the header comment. Returns when no connection is open any more and
    // Listen has returned. Fails only when closing the listening socket fails.
    errs::Status Shutdown();

    // Runs one request through routing and the handler chain, synchronously on the calling
    // thread, blocking handlers included (tests and tools).
    Context Serve(RequestData request) const;

 private:
    friend class Server;
    friend class Connection;

    // Routes the request and runs the chain up to its first blocking handler when `onIoThread`
    // (else the whole chain). True when the response is complete; false when Resume must run the
    // rest of the chain on a thread that may block.
    bool Begin(Context& ctx, bool onIoThread) const;
    // Runs the deferred rest of the chain.
    void Resume(Context& ctx) const;

    std::unique_ptr<Router> router_;
    std::unique_ptr<Server> server_;
};

}  // namespace web
