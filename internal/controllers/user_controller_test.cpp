/*
 * Drives the four UserController handlers through a web::App built for each test, using
 * FakeUserService as the service and an inline handler that sets the caller's id and admin flag
 * from request headers. Each test sets the fake's answers, sends a request with Call, then checks
 * the status, the exact JSON body and what the fake recorded. Table tests loop over cases within
 * one fixture, so fields a loop does not set again carry over between cases. This is why the
 * permission tests reset the recorded fields on each pass.
 */
#include "internal/controllers/user_controller.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/models/user.hpp"
#include "pkg/web/app.hpp"

namespace controllers {
namespace {

// The id the fake's Register assigns, so a response carrying it shows the handler answered with
// the record after the service call.
constexpr std::string_view kNewID = "0123456789abcdef01234567";
constexpr std::string_view kCallerID = "65a1b2c3d4e5f60718293a4b";
// Differs from kCallerID only in its last hex digit, so only a full comparison tells the two
// apart.
constexpr std::string_view kOtherID = "65a1b2c3d4e5f60718293a4c";

// Records what the handlers pass and answers as each test sets it up.
class FakeUserService final : public services::UserService {
 public:
    // An empty optional here means success; a set text makes the matching method fail with that
    // text.
    std::optional<std::string> registerError;
    // Defaults to a successful lookup that found nothing, which the handler answers as an unknown
    // e-mail.
    errs::Result<std::optional<models::User>> loginResult = std::optional<models::User>{};
    std::optional<std::string> compareError;
    // Defaults to a valid token, so only cases that set a failure reach the 500 path.
    errs::Result<std::string> tokenResult = std::string("header.claims.signature");
    std::optional<std::string> updateError;
    std::optional<std::string> deleteError;

    // Each of these is set when the handler calls the method, so an empty one shows the call never
    // happened.
    std::optional<models::User> registered;
    std::optional<std::string> loginEmail;
    // The interface's read operations are const; the fake still records their arguments.
    mutable std::optional<std::pair<std::string, std::string>> compared;
    mutable std::optional<models::User> tokenFor;
    std::optional<models::User> updated;
    std::optional<std::string> deleted;

    // No handler calls this; it fails if one ever does.
    errs::Status ChangePassword(std::string_view, std::string_view, std::string_view) override {
        return errs::Fail("unused");
    }
    errs::Status ComparePassword(std::string_view hash, std::string_view password) const override {
        // Stores the pair in call order, letting the login test check that the hash comes first.
        compared = {std::string(hash), std::string(password)};
        return compareError ? errs::Status(errs::Fail(*compareError)) : errs::Status{};
    }
    errs::Status DeleteAccount(std::string_view id) override {
        deleted = std::string(id);
        return deleteError ? errs::Status(errs::Fail(*deleteError)) : errs::Status{};
    }
    errs::Status ForgotPassword(std::string_view) override { return errs::Fail("unused"); }
    errs::Result<std::string> GenerateJWTToken(models::User user) const override {
        tokenFor = std::move(user);
        return tokenResult;
    }
    errs::Result<std::optional<models::User>> Login(std::string_view email) override {
        loginEmail = std::string(email);
        return loginResult;
    }
    errs::Status Register(models::User& user) override {
        // Records the user before changing it, so registered shows exactly what the handler
        // passed, including the forced is_admin false.
        registered = user;
        if (registerError) {
            return errs::Fail(*registerError);
        }
        // Assigns kNewID and prefixes the password with "hashed:"; the expected register body
        // shows both, proving the handler answers with the changed object.
        user.ID = *models::ObjectIDFromHex(kNewID);
        user.Password = "hashed:" + user.Password;
        return {};
    }
    errs::Status Update(const models::User& user) override {
        updated = user;
        return updateError ? errs::Status(errs::Fail(*updateError)) : errs::Status{};
    }
};

// The four handlers behind a stand-in for the middleware that takes the caller from test headers.
class UserControllerTest : public ::testing::Test {
 protected:
    void SetUp() override {
        auto controller = NewUserController(service_);
        // Turns a const member-function pointer into a blocking route handler on the shared
        // controller; the lambdas copy the shared_ptr, so the controller lives as long as the
        // routes.
        auto blocking = [controller](web::Result (UserController::*fn)(web::Context&) const) {
            return web::Blocking([controller, fn](web::Context& ctx) { return ((*controller).*fn)(ctx); });
        };
        web::Handler caller = web::Inline([](web::Context& ctx) {
            // Sets the same keys CallerOf reads; X-No-Caller skips this, so the handlers see no
            // caller values. Only X-Admin equal to "1" counts as an administrator.
            if (ctx.Header("X-No-Caller").empty()) {
                ctx.SetLocal("userID", std::string(ctx.Header("X-User")));
                ctx.SetLocal("isAdmin", ctx.Header("X-Admin") == "1");
            }
            return ctx.Next();
        });
        // Routes sit at the root with no /user prefix; only update and delete get the caller
        // handler, which passes control on with Next.
        app_.Add("POST", "/register", {blocking(&UserController::Register)});
        app_.Add("POST", "/login", {blocking(&UserController::Login)});
        app_.Add("PUT", "/update", {caller, blocking(&UserController::UpdateUser)});
        app_.Add("DELETE", "/delete/:id", {caller, blocking(&UserController::DeleteUser)});
    }

    web::Context Call(std::string method, std::string target, std::string body,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
        // Every request is sent as JSON, even the deletes with empty bodies.
        headers.emplace_back("Content-Type", "application/json");
        // Serve runs the handler chain and returns the context whose response the tests read.
        return app_.Serve(web::RequestData{.method = std::move(method),
                                           .target = std::move(target),
                                           .headers = std::move(headers),
                                           .body = std::move(body)});
    }

    static std::vector<std::pair<std::string, std::string>> As(std::string_view id, bool admin) {
        return {{"X-User", std::string(id)}, {"X-Admin", admin ? "1" : "0"}};
    }

    // Shared with the controller, so tests set answers and read records through it after SetUp.
    std::shared_ptr<FakeUserService> service_ = std::make_shared<FakeUserService>();
    web::App app_;
};

TEST_F(UserControllerTest, RegisterAnswersTheStoredRecordAndNeverMakesAnAdmin) {
    web::Context ctx =
        Call("POST", "/register", R"({"username":"ann","email":"a@x","password":"pw","is_admin":true})");
    ASSERT_TRUE(service_->registered);
    EXPECT_FALSE(service_->registered->IsAdmin);
    EXPECT_EQ(ctx.ResponseStatus(), 201);
    EXPECT_EQ(ctx.ResponseContentType(), "application/json");
    // delivery_addresses is null because the body never set it, and the password shows the fake's
    // hashed form.
    EXPECT_EQ(ctx.ResponseBody(),
              R"({"status":201,"message":"Register successful","data":{"_id":"0123456789abcdef01234567",)"
              R"("username":"ann","email":"a@x","password":"hashed:pw","phone_number":"","is_admin":false,)"
              R"("delivery_addresses":null}})");
}

TEST_F(UserControllerTest, RegisterErrorMapping) {
    struct Case {
        std::string_view name;
        std::string error;
        int status;
        std::string_view body;
    };
    // Only the exact lowercase text maps to 409; other texts appear in the error field, and an
    // empty text drops that field.
    const Case cases[] = {
        {"taken e-mail", "email already in use", 409,
         R"({"status":409,"message":"User with this email already exists","error":"EmailAlreadyInUse"})"},
        // Fault: a loose comparison would send 409 for texts that merely resemble the taken-e-mail one.
        {"other case", "Email already in use", 500,
         R"({"status":500,"message":"Failed to register user","error":"Email already in use"})"},
        {"longer text", "email already in use: duplicate key", 500,
         R"({"status":500,"message":"Failed to register user","error":"email already in use: duplicate key"})"},
        {"hash failure", "failed to hash password", 500,
         R"({"status":500,"message":"Failed to register user","error":"failed to hash password"})"},
        {"empty text leaves out error", "", 500, R"({"status":500,"message":"Failed to register user"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->registerError = c.error;
        // The body has no username, yet parsing still succeeds.
        web::Context ctx = Call("POST", "/register", R"({"email":"a@x","password":"pw"})");
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        EXPECT_EQ(ctx.ResponseBody(), c.body);
    }
}

TEST_F(UserControllerTest, UnreadableBodiesAnswer400WithoutCallingTheService) {
    struct Case {
        std::string_view name;
        std::string method;
        std::string target;
    };
    const Case cases[] = {
        {"register", "POST", "/register"},
        {"login", "POST", "/login"},
        {"update as admin", "PUT", "/update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Admin headers go to every route. Register and login ignore them, and update parses
        // before checking rights, so each case reaches the parse failure.
        web::Context ctx = Call(c.method, c.target, "{not json", As(kCallerID, true));
        EXPECT_EQ(ctx.ResponseStatus(), 400);
        EXPECT_EQ(ctx.ResponseBody(), R"({"error":"Cannot parse JSON"})");
    }
    // None of the three service calls was made.
    EXPECT_FALSE(service_->registered);
    EXPECT_FALSE(service_->loginEmail);
    EXPECT_FALSE(service_->updated);
}

// is_admin true and an empty address list, so the login body shows true and [] rather than the
// defaults false and null.
models::User Stored() {
    models::User user;
    user.ID = *models::ObjectIDFromHex(kCallerID);
    user.Username = "ann";
    user.Email = "a@x";
    user.Password = "$2a$10$hash";
    user.IsAdmin = true;
    user.DeliveryAddresses = std::vector<models::DeliveryAddress>{};
    return user;
}

TEST_F(UserControllerTest, LoginAnswersDataBeforeTokenAndLogsOnlyTheEmail) {
    service_->loginResult = std::optional<models::User>(Stored());
    ::testing::internal::CaptureStderr();
    // stderr is captured around the call because the login log line is written there.
    web::Context ctx = Call("POST", "/login", R"({"email":"a@x","password":"s3cret-pw"})");
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(ctx.ResponseStatus(), 200);
    EXPECT_EQ(
        ctx.ResponseBody(),
        R"({"status":200,"message":"Login successful","data":{"data":{"_id":"65a1b2c3d4e5f60718293a4b",)"
        R"("username":"ann","email":"a@x","password":"$2a$10$hash","phone_number":"","is_admin":true,)"
        R"("delivery_addresses":[]},"token":"header.claims.signature"}})");
    // Fault: the stored hash must be compared with the sent password, in that order.
    ASSERT_TRUE(service_->compared);
    EXPECT_EQ(service_->compared->first, "$2a$10$hash");
    EXPECT_EQ(service_->compared->second, "s3cret-pw");
    ASSERT_TRUE(service_->tokenFor);
    // Equality with Stored shows the token is made for the record exactly as found.
    EXPECT_EQ(*service_->tokenFor, Stored());
    EXPECT_NE(log.find("a@x"), std::string::npos) << log;
    // The sent password must appear nowhere in the log.
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << log;
}

// Fault: a line break in the e-mail would let a client write a forged line into the log.
TEST_F(UserControllerTest, LoginLogLineCannotBeSplit) {
    ::testing::internal::CaptureStderr();
    // In JSON, "\n" decodes to a real line break; ForLog writes it as the four characters \x0a, so
    // no raw break precedes the injected timestamp, while the rest of the text is kept.
    Call("POST", "/login", R"({"email":"a@x\n2024/01/01 00:00:00 forged","password":"pw"})");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("\n2024/01/01"), std::string::npos) << log;
    EXPECT_NE(log.find("forged"), std::string::npos) << log;
}

TEST_F(UserControllerTest, LoginFailures) {
    struct Case {
        std::string_view name;
        errs::Result<std::optional<models::User>> found;
        std::optional<std::string> compareError;
        errs::Result<std::string> token;
        int status;
        std::string_view body;
    };
    const std::string_view invalidEmail =
        R"({"status":401,"message":"Invalid email","error":"StatusUnauthorized"})";
    // Each case sets all three answers, so nothing carries over between cases; the lookup error
    // and the unknown e-mail share one body.
    const Case cases[] = {
        {"unknown e-mail", std::optional<models::User>{}, std::nullopt, "t", 401, invalidEmail},
        {"lookup error", errs::Fail("server selection error: timeout"), std::nullopt, "t", 401, invalidEmail},
        {"wrong password", std::optional<models::User>(Stored()), "invalid password", "t", 401,
         R"({"status":401,"message":"Invalid password","error":"StatusUnauthorized"})"},
        {"token failure", std::optional<models::User>(Stored()), std::nullopt, errs::Fail("no key"), 500,
         R"({"status":500,"message":"Could not create token","error":"StatusInternalServerError"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->loginResult = c.found;
        service_->compareError = c.compareError;
        service_->tokenResult = c.token;
        web::Context ctx = Call("POST", "/login", R"({"email":"a@x","password":"pw"})");
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        EXPECT_EQ(ctx.ResponseBody(), c.body);
    }
}

TEST_F(UserControllerTest, UpdatePermissions) {
    constexpr std::string_view forbidden =
        R"({"status":403,"message":"You do not have permission to update this user","error":"StatusForbidden"})";
    struct Case {
        std::string_view name;
        std::vector<std::pair<std::string, std::string>> caller;
        std::string body;
        int status;
        bool storedAdmin;  // is_admin as passed to the service, when it is called
    };
    // The capitals case passes because the handler compares the parsed id's Hex text; the admin
    // own-account case stores false because its body omits is_admin.
    const Case cases[] = {
        {"own account", As(kCallerID, false), R"({"_id":"65a1b2c3d4e5f60718293a4b"})", 200, false},
        // Fault: a non-administrator could otherwise make themselves an administrator.
        {"own account asking for admin", As(kCallerID, false),
         R"({"_id":"65a1b2c3d4e5f60718293a4b","is_admin":true})", 200, false},
        {"own id in capitals", As(kCallerID, false), R"({"_id":"65A1B2C3D4E5F60718293A4B"})", 200, false},
        {"another account", As(kCallerID, false), R"({"_id":"65a1b2c3d4e5f60718293a4c"})", 403, false},
        {"no _id", As(kCallerID, false), R"({"username":"x"})", 403, false},
        {"no caller values", {{"X-No-Caller", "1"}}, R"({"_id":"65a1b2c3d4e5f60718293a4b"})", 403, false},
        {"admin, another account", As(kCallerID, true),
         R"({"_id":"65a1b2c3d4e5f60718293a4c","is_admin":true})", 200, true},
        {"admin, own account", As(kCallerID, true), R"({"_id":"65a1b2c3d4e5f60718293a4b"})", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset so a 403 case can show nothing was stored, even after an earlier case that did
        // store a record.
        service_->updated.reset();
        web::Context ctx = Call("PUT", "/update", c.body, c.caller);
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        if (c.status == 403) {
            EXPECT_EQ(ctx.ResponseBody(), forbidden);
            EXPECT_FALSE(service_->updated);
            continue;
        }
        ASSERT_TRUE(service_->updated);
        EXPECT_EQ(service_->updated->IsAdmin, c.storedAdmin);
        // The response echoes the request, so the stored flag must also appear in its body.
        const std::string isAdmin = c.storedAdmin ? R"("is_admin":true)" : R"("is_admin":false)";
        EXPECT_NE(ctx.ResponseBody().find(isAdmin), std::string::npos) << ctx.ResponseBody();
    }
}

TEST_F(UserControllerTest, UpdateEchoesTheRecordAsRead) {
    web::Context ctx =
        Call("PUT", "/update", R"({"_id":"65a1b2c3d4e5f60718293a4b","username":"<b>&","password":"new"})",
             As(kCallerID, false));
    EXPECT_EQ(
        ctx.ResponseBody(),
        R"({"status":200,"message":"User updated successfully","data":{"_id":"65a1b2c3d4e5f60718293a4b",)"
        R"("username":"\u003cb\u003e\u0026","email":"","password":"new","phone_number":"","is_admin":false,)"
        R"("delivery_addresses":null}})");
}

TEST_F(UserControllerTest, UpdateErrorMapping) {
    constexpr std::string_view notFound =
        R"({"status":404,"message":"User not found","error":"StatusNotFound"})";
    constexpr std::string_view failed =
        R"({"status":500,"message":"Failed to update user information","error":"StatusInternalServerError"})";
    struct Case {
        std::string_view name;
        std::string error;
        int status;
        std::string_view body;
    };
    // An administrator caller passes the permission check, so only the error mapping decides the
    // answer.
    const Case cases[] = {
        {"exact text", "user not found", 404, notFound},
        // Fault: update maps only the exact text to 404, unlike delete's substring test.
        {"text containing it", "user not found: timeout", 500, failed},
        {"capitalised", "User not found", 500, failed},
        {"repository failure", "failed to update user information", 500, failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->updateError = c.error;
        web::Context ctx =
            Call("PUT", "/update", R"({"_id":"65a1b2c3d4e5f60718293a4b"})", As(kCallerID, true));
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        EXPECT_EQ(ctx.ResponseBody(), c.body);
    }
}

TEST_F(UserControllerTest, DeletePermissions) {
    struct Case {
        std::string_view name;
        std::vector<std::pair<std::string, std::string>> caller;
        std::string id;
        int status;
    };
    // The malformed id "AbC" from an administrator is passed on untouched, since the handler never
    // parses path ids.
    const Case cases[] = {
        {"own account", As(kCallerID, false), std::string(kCallerID), 200},
        {"another account", As(kCallerID, false), std::string(kOtherID), 403},
        // Fault: folding case would let "the same id in capitals" pass an exact-text check.
        {"own id in capitals", As(kCallerID, false), "65A1B2C3D4E5F60718293A4B", 403},
        {"no caller values", {{"X-No-Caller", "1"}}, std::string(kCallerID), 403},
        {"admin, another account", As(kCallerID, true), std::string(kOtherID), 200},
        {"admin, malformed id passed on as sent", As(kCallerID, true), "AbC", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on each pass, as in the update table, so a 403 case can show the service was not
        // called.
        service_->deleted.reset();
        web::Context ctx = Call("DELETE", "/delete/" + c.id, "", c.caller);
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        if (c.status == 200) {
            EXPECT_EQ(ctx.ResponseBody(), R"({"status":200,"message":"User deleted successfully"})");
            // The service received the path id exactly as sent.
            EXPECT_EQ(service_->deleted, c.id);
        } else {
            EXPECT_EQ(ctx.ResponseBody(),
                      R"({"status":403,"message":"You do not have permission to delete this user",)"
                      R"("error":"StatusForbidden"})");
            EXPECT_FALSE(service_->deleted);
        }
    }
}

TEST_F(UserControllerTest, DeleteErrorMapping) {
    constexpr std::string_view notFound =
        R"({"status":404,"message":"User not found","error":"StatusNotFound"})";
    constexpr std::string_view failed =
        R"({"status":500,"message":"An error occurred while deleting user","error":"StatusInternalServerError"})";
    struct Case {
        std::string_view name;
        std::string error;
        int status;
        std::string_view body;
    };
    // Matching is by substring and by case: the first two texts contain "not found" and give 404.
    const Case cases[] = {
        {"lookup found nothing",
         "user with ID abc not found: the provided hex string is not a valid ObjectID", 404, notFound},
        {"bare phrase", "not found", 404, notFound},
        // Fault: the deletion's own failure carries "no documents", not "not found", and is a 500.
        {"deletion failed",
         "failed to delete user with ID 65a1b2c3d4e5f60718293a4b: mongo: no documents in result", 500,
         failed},
        {"capitalised", "Not Found", 500, failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->deleteError = c.error;
        web::Context ctx = Call("DELETE", "/delete/65a1b2c3d4e5f60718293a4b", "", As(kCallerID, true));
        EXPECT_EQ(ctx.ResponseStatus(), c.status);
        EXPECT_EQ(ctx.ResponseBody(), c.body);
    }
}

}  // namespace
}  // namespace controllers
