#pragma once
// web::Context: one request as the handlers see it, and the response they build. No Beast type
// crosses this header, so code above the HTTP layer stays free of it.
//  - Request side: method, raw path, headers (names case-insensitive), body, route parameters.
//  - Per-request values: text or boolean, set by one handler for the next.
//  - Response side: status, body, Content-Type and extra headers; Next runs the next handler.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace web {

// A failure a handler returns; the default error handler answers it as text/plain with `status`.
struct Error {
    int status = 500;
    std::string message;
};

using Result = std::expected<void, Error>;

class Context;
using HandlerFn = std::function<Result(Context&)>;

// One handler of a route's chain. `blocking` marks handlers that may wait (database, bcrypt):
// the chain moves to the worker pool before such a handler runs, never earlier.
struct Handler {
    HandlerFn fn;
    bool blocking = false;
};

inline Handler Inline(HandlerFn fn) { return Handler{std::move(fn), false}; }
inline Handler Blocking(HandlerFn fn) { return Handler{std::move(fn), true}; }

using Value = std::variant<std::monostate, std::string, bool>;

// What a request brings, filled by the connection before the chain runs.
struct RequestData {
    std::string method;
    std::string target;  // as received, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class Context {
 public:
    explicit Context(RequestData request);

    std::string_view Method() const { return request_.method; }
    // The request path as received: no query string, no percent-decoding; for an absolute-form
    // target ("http://host/path") the part from the path on ("/" when there is none).
    std::string_view Path() const;
    // The first value of the header `name` (compared without regard to case), or "".
    std::string_view Header(std::string_view name) const;
    std::string_view Body() const { return request_.body; }
    // The route parameter `name` (e.g. "id"), or "".
    std::string_view Param(std::string_view name) const;

    void SetLocal(std::string key, Value value) { locals_[std::move(key)] = std::move(value); }
    // The per-request value, or std::monostate when unset.
    const Value& Local(std::string_view key) const;

    // Sets the response status code.
    Context& Status(int code) {
        status_ = code;
        return *this;
    }
    // Makes `body` the whole response body with Content-Type "application/json".
    Result SendJson(std::string body);
    // Makes `body` the whole response body with the given Content-Type.
    Result Send(std::string body, std::string contentType);
    // Sets a response header, replacing an earlier value of the same name.
    void SetHeader(std::string name, std::string value);

    // Runs the next handler of the route and returns its result. On a network thread, when the
    // next handler is blocking, it only marks the request for the worker pool and returns success
    // at once: the blocking handler (and the rest of the chain) runs after the current handlers
    // have returned, so a handler must not touch the response after calling Next. With no next
    // handler the request is answered as not found.
    Result Next();

    int ResponseStatus() const { return status_; }
    const std::string& ResponseBody() const { return body_; }
    // "" until a Send; the connection then answers "text/plain; charset=utf-8".
    const std::string& ResponseContentType() const { return contentType_; }
    const std::vector<std::pair<std::string, std::string>>& ResponseHeaders() const { return headers_; }

 private:
    friend class App;
    friend class Connection;

    RequestData request_;
    std::vector<std::pair<std::string, std::string>> params_;
    std::map<std::string, Value, std::less<>> locals_;

    int status_ = 200;
    std::string body_;
    std::string contentType_;
    std::vector<std::pair<std::string, std::string>> headers_;

    // The chain being run, and where the next handler is.
    const std::vector<Handler>* chain_ = nullptr;
    std::size_t index_ = 0;
    // True while handlers run on an I/O thread: a blocking handler then defers the chain.
    bool onIoThread_ = false;
    bool deferred_ = false;
};

}  // namespace web
