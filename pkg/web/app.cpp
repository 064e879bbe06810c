/*
 * App ties a Router and a Server together: registrations, made directly or through a Group that
 * prefixes paths, go to the Router, while Listen, Port and Shutdown forward to the Server. Each
 * request runs in two steps. Begin routes it, writes the framework's error answers, and runs the
 * first handler unless that handler is blocking and the call is on an I/O thread. Resume then runs
 * the handler at ctx.index_ of the stored chain. Serve drives both steps on the calling thread.
 * Every handler error, and any std::exception a handler throws, ends in AnswerError.
 */
#include "pkg/web/app.hpp"

#include <exception>

#include "pkg/web/errors.hpp"
#include "pkg/web/router.hpp"
#include "pkg/web/server.hpp"

namespace web {
namespace {

// The default error handler: the error's status and text replace whatever was written before.
void AnswerError(Context& ctx, const Error& error) {
    // The status is set before Send. Send's result is discarded because no handler is left to
    // report it to.
    ctx.Status(error.status);
    (void)ctx.Send(error.message, std::string(errors::kTextPlain));
}

// A throwing handler must not take a network thread or a pool thread down with it.
Result Call(const Handler& handler, Context& ctx) {
    // Only std::exception is caught, and its message never reaches the client: a handler throwing
    // "secret" is answered with status 500 and the fixed internal-error text.
    try {
        return handler.fn(ctx);
    } catch (const std::exception&) {
        return std::unexpected(Error{500, std::string(errors::kInternal)});
    }
}

}  // namespace

// Delegating means a default-built App gets the production limits from Settings.
App::App() : App(Settings{}) {}

// router_ is declared before server_, so it already exists when Server is built with a reference
// to this App.
App::App(Settings settings)
    : router_(std::make_unique<Router>()), server_(std::make_unique<Server>(*this, settings)) {}

App::~App() = default;

void App::Group::Add(std::string_view method, std::string_view path, std::vector<Handler> handlers) {
    // Every trailing slash is trimmed from the prefix, and one slash is added only when the route
    // path lacks one. So "/user/" with "login" and "/user/" with "/register" give "/user/login"
    // and "/user/register". An empty path under prefix "/" gives "/".
    std::string_view prefix = prefix_;
    while (prefix.ends_with('/')) {
        prefix.remove_suffix(1);
    }
    std::string full(prefix);
    if (!path.starts_with('/')) {
        full.push_back('/');
    }
    full.append(path);
    app_.Add(method, full, std::move(handlers));
}

void App::Group::Get(std::string_view path, std::vector<Handler> handlers) {
    Add("GET", path, std::move(handlers));
}
void App::Group::Post(std::string_view path, std::vector<Handler> handlers) {
    Add("POST", path, std::move(handlers));
}
void App::Group::Put(std::string_view path, std::vector<Handler> handlers) {
    Add("PUT", path, std::move(handlers));
}
void App::Group::Delete(std::string_view path, std::vector<Handler> handlers) {
    Add("DELETE", path, std::move(handlers));
}

// The Group keeps a reference to this App, so it must not outlive the App.
App::Group App::MakeGroup(std::string prefix) { return Group(*this, std::move(prefix)); }

void App::Add(std::string_view method, std::string_view path, std::vector<Handler> handlers) {
    router_->Add(method, path, std::move(handlers));
}

std::size_t App::HandlerCount() const { return router_->HandlerCount(); }

errs::Status App::Listen(std::string_view address) { return server_->Listen(address); }

std::uint16_t App::Port() const { return server_->Port(); }

errs::Status App::Shutdown() { return server_->Shutdown(); }

bool App::Begin(Context& ctx, bool onIoThread) const {
    ctx.onIoThread_ = onIoThread;
    // Find fills ctx.params_ and reports one of four outcomes. Each outcome other than kFound
    // writes its answer and returns true, because no handler runs.
    Router::Match match = router_->Find(ctx.Method(), ctx.Path(), ctx.params_);
    switch (match.outcome) {
        case Router::Outcome::kInvalidMethod:
            AnswerError(ctx, {400, std::string(errors::kInvalidMethod)});
            return true;
        case Router::Outcome::kMethodNotAllowed:
            // The 405 answer carries the methods the path does accept, in the Allow header.
            ctx.SetHeader("Allow", std::move(match.allow));
            AnswerError(ctx, {405, std::string(errors::kMethodNotAllowed)});
            return true;
        case Router::Outcome::kNotFound:
            AnswerError(ctx, {404, NotFoundText(ctx.Method(), ctx.Path())});
            return true;
        case Router::Outcome::kFound:
            break;
    }

    // A route registered with an empty chain is answered exactly like an unknown path.
    if (match.handlers->empty()) {
        AnswerError(ctx, {404, NotFoundText(ctx.Method(), ctx.Path())});
        return true;
    }
    // chain_ and index_ record where Resume must continue; index 0 is the first handler.
    ctx.chain_ = match.handlers;
    ctx.index_ = 0;
    const Handler& first = match.handlers->front();
    // Nothing has been written yet. false tells the caller to hand ctx to Resume on a thread that
    // may block.
    if (first.blocking && onIoThread) {
        ctx.deferred_ = true;
        return false;
    }
    Result result = Call(first, ctx);
    // If the call left deferred_ set, the chain stopped before a handler that must run elsewhere.
    // Its result is dropped and false asks for Resume.
    if (ctx.deferred_) {
        return false;
    }
    if (!result) {
        AnswerError(ctx, result.error());
    }
    return true;
}

void App::Resume(Context& ctx) const {
    // Both flags are cleared because Resume never checks deferred_ afterwards, so the handler at
    // index_ and the rest of its chain finish here.
    ctx.onIoThread_ = false;
    ctx.deferred_ = false;
    Result result = Call((*ctx.chain_)[ctx.index_], ctx);
    if (!result) {
        AnswerError(ctx, result.error());
    }
}

// With onIoThread false, Begin never defers the first handler. Any deferral still ends in Resume
// on this same thread, so blocking handlers run synchronously and the returned Context holds the
// finished response.
Context App::Serve(RequestData request) const {
    Context ctx(std::move(request));
    if (!Begin(ctx, false)) {
        Resume(ctx);
    }
    return ctx;
}

}  // namespace web
