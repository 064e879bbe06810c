/*
 * Builds a route table per method and matches request paths against it. Add splits a pattern at
 * ':' into lower-cased literal runs, which may span several '/', and parameter names. It appends
 * each route to its method's list, so routes are tried in the order they were added. Find trims
 * trailing slashes and returns the first route of the method whose segments consume the whole
 * path, collecting parameter values. Failing that, it probes the other methods without collecting
 * values, to build the list for a 405 answer.
 */
#include "pkg/web/router.hpp"

#include "pkg/logging/logging.hpp"

namespace web {
namespace {

// Lowers ASCII only: any byte outside 'A'..'Z', UTF-8 bytes included, passes through unchanged, so
// non-ASCII literals match only byte for byte.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Trailing slashes do not count, except for the root path itself.
std::string_view TrimTrailingSlashes(std::string_view path) {
    // "/a//" becomes "/a"; "/" and "" stay as they are because of the size check.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// `lowered` is already lower case; `raw` is compared as if it were.
bool EqualsLowered(std::string_view raw, std::string_view lowered) {
    if (raw.size() != lowered.size()) {
        return false;
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (Lower(raw[i]) != lowered[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The comparison is case-sensitive, so "get" yields -1.
int MethodIndex(std::string_view method) {
    for (std::size_t i = 0; i < kMethods.size(); ++i) {
        if (kMethods[i] == method) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string NotFoundText(std::string_view method, std::string_view path) {
    std::string text;
    // Eight bytes cover "Cannot " and the space after the method; escaped characters grow the
    // string beyond this when needed.
    text.reserve(8 + method.size() + path.size());
    text.append("Cannot ").append(method).push_back(' ');
    // Only the path is escaped: GET with "/a<b" gives "Cannot GET /a&lt;b".
    for (char c : path) {
        switch (c) {
            case '&':
                text.append("&amp;");
                break;
            case '<':
                text.append("&lt;");
                break;
            case '>':
                text.append("&gt;");
                break;
            case '"':
                text.append("&#34;");
                break;
            case '\'':
                text.append("&#39;");
                break;
            default:
                text.push_back(c);
                break;
        }
    }
    return text;
}

void Router::Add(std::string_view method, std::string_view path, std::vector<Handler> handlers) {
    const int index = MethodIndex(method);
    if (index < 0) {
        // Routes are fixed in code; an unknown method is a wiring fault found at start.
        logging::Fatal("web: cannot register a route for method '{}'", method);
    }
    // "users" and "/users/" both normalise to "/users"; `full` owns the bytes that `normal` views.
    std::string full = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    const std::string_view normal = TrimTrailingSlashes(full);

    Route route;
    std::size_t pos = 0;
    // "/Users/:id/posts" yields literal "/users/", parameter "id", literal "/posts"; a ':' inside
    // a segment, as in "/a:b", also starts a parameter.
    while (pos < normal.size()) {
        if (normal[pos] == ':') {
            // A find that returns npos is clamped to the end, so a trailing parameter runs to the
            // end of the pattern.
            const std::size_t end = std::min(normal.find('/', pos), normal.size());
            route.segments.push_back({std::string(normal.substr(pos + 1, end - pos - 1)), true});
            pos = end;
            continue;
        }
        const std::size_t end = std::min(normal.find(':', pos), normal.size());
        std::string literal(normal.substr(pos, end - pos));
        for (char& c : literal) {
            c = Lower(c);
        }
        route.segments.push_back({std::move(literal), false});
        pos = end;
    }
    route.handlers = std::move(handlers);
    // Counts handlers, not routes.
    handlerCount_ += route.handlers.size();
    routes_[static_cast<std::size_t>(index)].push_back(std::move(route));
}

bool Router::Matches(const Route& route, std::string_view path, Params* params) {
    std::size_t pos = 0;
    for (const Segment& segment : route.segments) {
        if (!segment.param) {
            // substr stops at the path's end, so a path shorter than the literal yields a shorter
            // view and fails the size check.
            if (!EqualsLowered(path.substr(pos, segment.text.size()), segment.text)) {
                return false;
            }
            pos += segment.text.size();
            continue;
        }
        const std::size_t end = std::min(path.find('/', pos), path.size());
        // Path "/a//b" against "/a/:x/b" stops here: after "/a/" the next byte is already '/'.
        if (end == pos) {
            return false;
        }
        if (params != nullptr) {
            params->emplace_back(segment.text, path.substr(pos, end - pos));
        }
        pos = end;
    }
    // The path must be fully consumed, so "/users/7/x" does not match "/users/:id".
    return pos == path.size();
}

Router::Match Router::Find(std::string_view method, std::string_view path, Params& params) const {
    const int index = MethodIndex(method);
    if (index < 0) {
        return {Outcome::kInvalidMethod, nullptr, {}};
    }
    const std::string_view trimmed = TrimTrailingSlashes(path);
    for (const Route& route : routes_[static_cast<std::size_t>(index)]) {
        if (Matches(route, trimmed, &params)) {
            return {Outcome::kFound, &route.handlers, {}};
        }
        // A failed Matches may have appended values before a later segment failed; clearing keeps
        // them out of the next route's result.
        params.clear();
    }

    Match match{Outcome::kNotFound, nullptr, {}};
    // Methods appear in kMethods order, each at most once thanks to the break: a GET to a path
    // with only POST and PUT routes gives "POST, PUT".
    for (std::size_t other = 0; other < kMethods.size(); ++other) {
        if (static_cast<int>(other) == index) {
            continue;
        }
        for (const Route& route : routes_[other]) {
            if (Matches(route, trimmed, nullptr)) {
                match.outcome = Outcome::kMethodNotAllowed;
                if (!match.allow.empty()) {
                    match.allow.append(", ");
                }
                match.allow.append(kMethods[other]);
                break;
            }
        }
    }
    return match;
}

}  // namespace web
