/*
 * Implements the request context handed to handlers. It extracts the path from origin-form or
 * absolute-form targets and looks up headers without regard to case. Route parameters and
 * per-request values are found by exact key. The response setters only store values for the
 * connection to read later. Next drives control through the handler chain: it advances index_
 * along chain_ and calls the next handler directly. When that handler is blocking and the context
 * is on an I/O thread, Next instead sets deferred_ and returns success, so the chain can resume
 * elsewhere.
 */
#include "pkg/web/context.hpp"

#include <cstddef>

#include "pkg/web/router.hpp"

namespace web {
namespace {

// Folds ASCII letters only; other bytes must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        x = (x >= 'A' && x <= 'Z') ? static_cast<char>(x - 'A' + 'a') : x;
        y = (y >= 'A' && y <= 'Z') ? static_cast<char>(y - 'A' + 'a') : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

// A static empty Value, so that Local can return a reference even for missing keys.
const Value kUnset{};

// A URI scheme: a letter, then letters, digits, "+", "-" or ".".
bool IsScheme(std::string_view s) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (s.empty() || !letter(s.front())) {
        return false;
    }
    for (char c : s) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

Context::Context(RequestData request) : request_(std::move(request)) {}

std::string_view Context::Path() const {
    // The query is cut at the first '?': "/users/7?x=1" gives "/users/7".
    const std::string_view target = std::string_view(request_.target).substr(0, request_.target.find('?'));
    if (target.starts_with('/')) {
        return target;
    }
    // An absolute-form target ("http://host/path", as proxies send) names its path after the host.
    const std::size_t scheme = target.find("://");
    // A target without a valid scheme, such as "*", is returned unchanged.
    if (scheme == std::string_view::npos || !IsScheme(target.substr(0, scheme))) {
        return target;
    }
    const std::size_t slash = target.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
}

std::string_view Context::Header(std::string_view name) const {
    for (const auto& [key, value] : request_.headers) {
        if (EqualsIgnoreCase(key, name)) {
            return value;
        }
    }
    // An absent header and an empty one both yield "".
    return {};
}

std::string_view Context::Param(std::string_view name) const {
    for (const auto& [key, value] : params_) {
        // Unlike headers, parameter names are matched exactly, including case.
        if (key == name) {
            return value;
        }
    }
    return {};
}

const Value& Context::Local(std::string_view key) const {
    const auto it = locals_.find(key);
    return it == locals_.end() ? kUnset : it->second;
}

Result Context::SendJson(std::string body) { return Send(std::move(body), "application/json"); }

Result Context::Send(std::string body, std::string contentType) {
    body_ = std::move(body);
    contentType_ = std::move(contentType);
    return {};
}

void Context::SetHeader(std::string name, std::string value) {
    // Replacing in place keeps a single entry per name, whatever its case.
    for (auto& [key, old] : headers_) {
        if (EqualsIgnoreCase(key, name)) {
            old = std::move(value);
            return;
        }
    }
    headers_.emplace_back(std::move(name), std::move(value));
}

Result Context::Next() {
    // index_ is the running handler, so a chain of two at index 1 has no next handler and answers
    // 404.
    if (chain_ == nullptr || index_ + 1 >= chain_->size()) {
        return std::unexpected(Error{404, NotFoundText(Method(), Path())});
    }
    ++index_;
    const Handler& next = (*chain_)[index_];
    if (next.blocking && onIoThread_) {
        // The app hands the chain to the worker pool once the running handlers have returned.
        deferred_ = true;
        return {};
    }
    return next.fn(*this);
}

}  // namespace web
