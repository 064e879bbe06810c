// Request matching, the default error handler and handler chains, through App::Serve.

#include "pkg/web/app.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace web {
namespace {

// A handler that answers with its name and the route parameters it sees.
Handler Echo(std::string name, std::vector<std::string> params = {}) {
    // The body is the name followed by " key=value" for each listed parameter; for example,
    // Echo("delete", {"id"}) on /user/delete/AbC answers "delete id=AbC". The lambda copies name
    // and params by value.
    return Inline([name, params](Context& ctx) {
        std::string body = name;
        for (const auto& p : params) {
            body += " " + p + "=" + std::string(ctx.Param(p));
        }
        return ctx.Send(body, "text/plain");
    });
}

class MatchTest : public ::testing::Test {
 protected:
    MatchTest() {
        // The group prefix ends in a slash. Group::Add trims it, so the routes become
        // /user/register, /user/login, /user/delete/:id and /user/update.
        auto user = app_.MakeGroup("/user/");
        user.Post("/register", {Echo("register")});
        // Written without a leading slash, Group::Add inserts one, giving /user/login.
        user.Post("login", {Echo("login")});
        user.Delete("/delete/:id", {Echo("delete", {"id"})});
        user.Put("/update", {Echo("update")});
        // This route is registered with a capital letter, yet the request /items/1/X/Two matches
        // it. Literal parts therefore compare without case, while parameter values keep theirs
        // ("b=Two").
        app_.Add("GET", "/Items/:a/x/:b", {Echo("items", {"a", "b"})});
        // The parameter route comes before the literal /first/fixed, so "first registered route
        // wins" expects the parameter route to answer "first x=fixed".
        app_.Add("POST", "/first/:x", {Echo("first", {"x"})});
        app_.Add("POST", "/first/fixed", {Echo("fixed")});
        // One path with two methods: a PATCH to /MULTI gets 405 with Allow "PUT, DELETE", listed
        // in registration order.
        app_.Add("PUT", "/multi", {Echo("multi-put")});
        app_.Add("DELETE", "/multi", {Echo("multi-delete")});
        app_.Add("GET", "/", {Echo("root")});
    }

    // Headers and body are empty; the target goes in unchanged, query included.
    Context Serve(std::string method, std::string target) const {
        return app_.Serve(RequestData{std::move(method), std::move(target), {}, {}});
    }

    App app_;
};

TEST_F(MatchTest, RoutesAndFrameworkAnswers) {
    struct Case {
        std::string_view name;
        std::string method;
        std::string target;
        int status;
        std::string body;
        std::string allow;  // expected Allow header, "" for none
    };
    const Case cases[] = {
        {"exact path", "POST", "/user/register", 200, "register", ""},
        {"case and trailing slash ignored", "POST", "/USER/REGISTER/", 200, "register", ""},
        {"several trailing slashes", "POST", "/user/register///", 200, "register", ""},
        {"route path without leading slash", "POST", "/user/login", 200, "login", ""},
        {"query not matched", "POST", "/user/login?next=/x", 200, "login", ""},
        {"param keeps case, drops trailing slash", "DELETE", "/user/delete/AbC/", 200, "delete id=AbC", ""},
        {"param keeps percent escapes", "DELETE", "/user/delete/a%2Fb", 200, "delete id=a%2Fb", ""},
        {"two params around a literal", "GET", "/items/1/X/Two", 200, "items a=1 b=Two", ""},
        {"first registered route wins", "POST", "/first/fixed", 200, "first x=fixed", ""},
        {"root path", "GET", "/", 200, "root", ""},
        {"root path with extra slashes", "GET", "//", 200, "root", ""},
        {"empty param does not match", "DELETE", "/user/delete/", 404, "Cannot DELETE /user/delete/", ""},
        {"param stops at a slash", "DELETE", "/user/delete/a/b", 404, "Cannot DELETE /user/delete/a/b", ""},
        {"percent-escaped letter is not decoded", "POST", "/user/%6Cogin", 404, "Cannot POST /user/%6Cogin",
         ""},
        {"404 keeps the path as received", "GET", "/User/Profile/?q=1", 404, "Cannot GET /User/Profile/", ""},
        {"404 escapes HTML", "GET", "/user/a<b>&\"'", 404, "Cannot GET /user/a&lt;b&gt;&amp;&#34;&#39;", ""},
        {"405 lists the other method", "GET", "/user/login", 405, "Method Not Allowed", "POST"},
        {"405 for HEAD", "HEAD", "/user/register", 405, "Method Not Allowed", "POST"},
        {"405 for OPTIONS", "OPTIONS", "/user/update/", 405, "Method Not Allowed", "PUT"},
        {"405 lists each method once, in order", "PATCH", "/MULTI", 405, "Method Not Allowed", "PUT, DELETE"},
        {"405 when a param route of another method matches", "GET", "/user/delete/x", 405,
         "Method Not Allowed", "DELETE"},
        // Fault: an absolute-form target (scheme and host ahead of the path) routed on the whole URI.
        {"absolute-form target routes on its path", "POST", "http://shop.example/USER/login/?a=b", 200,
         "login", ""},
        {"absolute-form 404 shows only the path", "GET", "http://shop.example/user/a<b", 404,
         "Cannot GET /user/a&lt;b", ""},
        {"absolute-form without a path is the root", "GET", "http://shop.example", 200, "root", ""},
        {"absolute-form with a query and no path", "GET", "http://shop.example?x=/y", 200, "root", ""},
        {"lower-case method is invalid", "post", "/user/login", 400, "Invalid http method", ""},
        {"unknown method is invalid", "PURGE", "/user/login", 400, "Invalid http method", ""},
    };
    // SCOPED_TRACE labels each failure with the case name, since all cases share one test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Context ctx = Serve(c.method, c.target);
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        EXPECT_EQ(ctx.ResponseBody(), c.body);
        // The Allow header is found by scanning the response headers. When none is present, allow
        // stays "", which is the value cases without an Allow header expect.
        std::string allow;
        for (const auto& [name, value] : ctx.ResponseHeaders()) {
            if (name == "Allow") {
                allow = value;
            }
        }
        EXPECT_EQ(allow, c.allow);
        // Only the answers from AnswerError are checked for type: they use the plain-text type
        // with the utf-8 charset.
        if (c.status != 200) {
            EXPECT_EQ(ctx.ResponseContentType(), "text/plain; charset=utf-8");
        }
    }
}

TEST(AppTest, HandlerCountCoversEveryChain) {
    App app;
    app.Add("POST", "/a", {Echo("a")});
    app.Add("PUT", "/b", {Echo("m"), Echo("b")});
    // Handlers are counted over every chain: 1 for /a plus 2 for /b gives 3.
    EXPECT_EQ(app.HandlerCount(), 3U);
}

// Fault: a handler's error must replace the body and type it wrote, with the error's status.
TEST(AppTest, HandlerErrorGoesThroughDefaultErrorHandler) {
    struct Case {
        std::string_view name;
        Handler handler;
        int status;
        std::string body;
    };
    // Each case is a one-handler chain. In the last case, Next has no handler after it, and the
    // case expects the same 404 text as an unknown path.
    const Case cases[] = {
        {"error replaces a body already written", Inline([](Context& ctx) -> Result {
             (void)ctx.Status(201).SendJson("{\"x\":1}");
             // The 201 status and JSON body written here must both give way to 409 and "taken".
             return std::unexpected(Error{409, "taken"});
         }),
         409, "taken"},
        {"default status is 500",
         Inline([](Context&) -> Result { return std::unexpected(Error{.message = "boom"}); }), 500, "boom"},
        {"a thrown exception is a 500",
         Inline([](Context&) -> Result { throw std::runtime_error("secret"); }), 500,
         "Internal Server Error"},
        {"Next past the end is not found", Inline([](Context& ctx) { return ctx.Next(); }), 404,
         "Cannot GET /x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        // A fresh App for each case keeps each handler as the only route; the chain holds a copy
        // of c.handler.
        app.Add("GET", "/x", {c.handler});
        const Context ctx = app.Serve({"GET", "/x", {}, {}});
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        EXPECT_EQ(ctx.ResponseBody(), c.body);
        EXPECT_EQ(ctx.ResponseContentType(), "text/plain; charset=utf-8");
    }
}

TEST(AppTest, ChainPassesLocalsAndStopsWithoutNext) {
    App app;
    // gate is an inline handler. When the header check fails, it answers 401 without calling Next,
    // so the blocking handler never runs for that request.
    auto gate = Inline([](Context& ctx) -> Result {
        if (ctx.Header("authorization") != "yes") {
            return ctx.Status(401).SendJson("{}");
        }
        ctx.SetLocal("userID", std::string(ctx.Param("id")));
        ctx.SetLocal("isAdmin", true);
        return ctx.Next();
    });
    // A local that was never set reads as std::monostate. An answer of exactly "7 admin", without
    // " !", therefore shows that both locals reached this handler and that the unset key read as
    // empty.
    auto handler = Blocking([](Context& ctx) {
        const auto* id = std::get_if<std::string>(&ctx.Local("userID"));
        const auto* admin = std::get_if<bool>(&ctx.Local("isAdmin"));
        const bool unsetIsEmpty = std::holds_alternative<std::monostate>(ctx.Local("other"));
        return ctx.Send((id ? *id : "?") + (admin && *admin ? " admin" : "") + (unsetIsEmpty ? "" : " !"),
                        "text/plain");
    });
    app.Add("DELETE", "/u/:id", {gate, handler});

    // The header is sent as "Authorization" while gate asks for "authorization", so header lookup
    // ignores case.
    const Context denied = app.Serve({"DELETE", "/u/7", {{"Authorization", "no"}}, {}});
    EXPECT_EQ(denied.ResponseStatus(), 401);
    EXPECT_EQ(denied.ResponseBody(), "{}");

    // An all-capitals name matches as well, so this request passes the gate.
    const Context passed = app.Serve({"DELETE", "/u/7", {{"AUTHORIZATION", "yes"}}, {}});
    EXPECT_EQ(passed.ResponseStatus(), 200);
    EXPECT_EQ(passed.ResponseBody(), "7 admin");
}

TEST(ContextTest, RequestAccessors) {
    // These two header names differ only in case. Header returns the first one listed, "1".
    Context ctx({"GET", "/a/b?c=d", {{"X-One", "1"}, {"x-one", "2"}}, "body"});
    EXPECT_EQ(ctx.Path(), "/a/b");
    // The path ends at the first '?', even when the query holds a scheme and slashes.
    EXPECT_EQ(Context({"GET", "/redirect?to=http://x/y", {}, {}}).Path(), "/redirect");
    // The asterisk target has no '?' and is kept whole as the path.
    EXPECT_EQ(Context({"OPTIONS", "*", {}, {}}).Path(), "*");
    EXPECT_EQ(ctx.Header("x-ONE"), "1");
    EXPECT_EQ(ctx.Header("missing"), "");
    EXPECT_EQ(ctx.Body(), "body");
    // SetHeader replaces a header whose name matches without case. Only one header remains,
    // holding the later value "PUT".
    ctx.SetHeader("Allow", "GET");
    ctx.SetHeader("allow", "PUT");
    ASSERT_EQ(ctx.ResponseHeaders().size(), 1U);
    EXPECT_EQ(ctx.ResponseHeaders()[0].second, "PUT");
}

}  // namespace
}  // namespace web
