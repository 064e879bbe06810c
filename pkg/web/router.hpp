#pragma once
// web::Router: the route table and request matching.
//  - Paths are compared lower-cased with trailing "/" removed; ":name" matches a non-empty run
//    up to the next "/", its value cut from the path as received.
//  - Find: the first route of the method that matches, else which other methods would match
//    (405), else not found (404); a method outside the nine is invalid (400).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/web/context.hpp"

namespace web {

inline constexpr std::array<std::string_view, 9> kMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                             "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// The index of `method` in kMethods (exact, upper case), or -1.
int MethodIndex(std::string_view method);

// "Cannot METHOD path" with &, <, >, " and ' written as HTML entities.
std::string NotFoundText(std::string_view method, std::string_view path);

using Params = std::vector<std::pair<std::string, std::string>>;

class Router {
 public:
    enum class Outcome { kFound, kInvalidMethod, kMethodNotAllowed, kNotFound };

    struct Match {
        Outcome outcome = Outcome::kNotFound;
        const std::vector<Handler>* handlers = nullptr;  // kFound
        std::string allow;                               // kMethodNotAllowed: "POST, PUT"
    };

    // Registers a route; `method` must be one of kMethods.
    void Add(std::string_view method, std::string_view path, std::vector<Handler> handlers);

    std::size_t HandlerCount() const { return handlerCount_; }

    // Matches `path` (as received, no query) for `method`; fills `params` on kFound.
    Match Find(std::string_view method, std::string_view path, Params& params) const;

 private:
    struct Segment {
        std::string text;  // a lower-cased literal, or a parameter's name
        bool param = false;
    };
    struct Route {
        std::vector<Segment> segments;
        std::vector<Handler> handlers;
    };

    static bool Matches(const Route& route, std::string_view path, Params* params);

    std::array<std::vector<Route>, kMethods.size()> routes_;
    std::size_t handlerCount_ = 0;
};

}  // namespace web
