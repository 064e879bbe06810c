/*
 * Implements UserService over a shared UserRepository, combining repository look-ups with bcrypt
 * hashing and the jwt package. Each method that writes first looks the user up and then calls the
 * repository. Failures mostly become the fixed texts of services::errors, while ChangePassword's
 * and Register's failed look-ups, and a Create failure that is not a taken e-mail, return the
 * repository's error unchanged. DeleteAccount instead folds the cause into a formatted message.
 * The only state is the repository pointer.
 */
#include "internal/services/user_service.hpp"

#include <fmt/format.h>
#include <utility>

#include "internal/services/bcrypt.hpp"
#include "pkg/jwt/jwt.hpp"

namespace services {
namespace {

errs::Error Plain(std::string_view text) { return errs::Error{std::string(text)}; }

// fmt::runtime is needed because the pattern is a runtime string_view; for example,
// kUserIDNotFound with id "abc" and the no-documents text gives "user with ID abc not found:
// mongo: no documents in result".
errs::Error Formatted(std::string_view pattern, std::string_view id, std::string_view cause) {
    return errs::Error{fmt::format(fmt::runtime(pattern), id, cause)};
}

class userService final : public UserService {
 public:
    explicit userService(std::shared_ptr<repositories::UserRepository> repo) : repo_(std::move(repo)) {}

    errs::Status ChangePassword(std::string_view id, std::string_view oldPassword,
                                std::string_view newPassword) override {
        // A malformed id or a driver failure returns the repository's error unchanged; only
        // absence becomes kUserNotFound.
        auto found = repo_->GetByID(id);
        if (!found) {
            return errs::Fail(std::move(found.error()));
        }
        if (!*found) {
            return errs::Fail(Plain(errors::kUserNotFound));
        }
        if (!CheckPassword((*found)->Password, oldPassword)) {
            return errs::Fail(Plain(errors::kInvalidPassword));
        }
        auto hash = HashPassword(newPassword);
        if (!hash) {
            return errs::Fail(Plain(errors::kFailedToHash));
        }
        // Any UpdatePassword failure, including no documents if the user was deleted after the
        // look-up, becomes kFailedToUpdate.
        if (!repo_->UpdatePassword((*found)->ID, *hash)) {
            return errs::Fail(Plain(errors::kFailedToUpdate));
        }
        return {};
    }

    errs::Status ComparePassword(std::string_view hash, std::string_view password) const override {
        if (!CheckPassword(hash, password)) {
            return errs::Fail(Plain(errors::kInvalidPassword));
        }
        return {};
    }

    errs::Status DeleteAccount(std::string_view id) override {
        auto found = repo_->GetByID(id);
        if (!found) {
            return errs::Fail(Formatted(errors::kUserIDNotFound, id, found.error().message));
        }
        if (!*found) {
            // Absence uses the repository's no-documents text as the cause, so both branches give
            // one message shape.
            return errs::Fail(Formatted(errors::kUserIDNotFound, id, repositories::errors::kNoDocuments));
        }
        // Deleting by the stored id's Hex gives the canonical lower-case text, while an upper-case
        // id from the caller reaches the same user.
        std::string hex = (*found)->ID.Hex();
        if (auto deleted = repo_->Delete(hex); !deleted) {
            return errs::Fail(Formatted(errors::kFailedToDeleteUserID, hex, deleted.error().message));
        }
        return {};
    }

    errs::Status ForgotPassword(std::string_view /*email*/) override {
        return errs::Fail(Plain(errors::kResetUnavailable));
    }

    errs::Result<std::string> GenerateJWTToken(models::User user) const override {
        return jwt::GenerateToken(user);
    }

    errs::Result<std::optional<models::User>> Login(std::string_view email) override {
        return repo_->GetUserByEmail(email);
    }

    errs::Status Register(models::User& user) override {
        // A failed look-up stops registration before hashing; this check alone does not stop a
        // concurrent registration, hence the second check after Create.
        auto existing = repo_->GetUserByEmail(user.Email);
        if (!existing) {
            return errs::Fail(std::move(existing.error()));
        }
        if (*existing) {
            return errs::Fail(Plain(errors::kEmailInUse));
        }
        // This overwrites any id the caller set, and `user` keeps the new id and hash even when
        // Create then fails.
        user.ID = models::NewObjectID();
        auto hash = HashPassword(user.Password);
        if (!hash) {
            return errs::Fail(Plain(errors::kFailedToHash));
        }
        user.Password = std::move(*hash);
        auto created = repo_->Create(user);
        // A duplicate key becomes kEmailInUse only when the e-mail is now stored; any other
        // failure is returned as Create gave it.
        if (!created && created.error().Is(errs::Kind::kDuplicateKey) && EmailTaken(user.Email)) {
            return errs::Fail(Plain(errors::kEmailInUse));
        }
        return created;
    }

    errs::Status Update(const models::User& user) override {
        auto found = repo_->GetByID(user.ID.Hex());
        // A failed look-up and an absent user both read as kUserNotFound.
        if (!found || !*found) {
            return errs::Fail(Plain(errors::kUserNotFound));
        }
        // The look-up only gates this call; Update writes by user.ID, and any of its errors,
        // including no documents, becomes kFailedToUpdate.
        if (!repo_->Update(user)) {
            return errs::Fail(Plain(errors::kFailedToUpdate));
        }
        return {};
    }

 private:
    // The look-up in Register does not keep two registrations of one e-mail apart; the unique index
    // on `email` does. Servers do not all name the index in a duplicate-key error, so the e-mail is
    // looked up again: only when it is stored now did the insert lose to it (a duplicate _id, or a
    // failed look-up, stays the driver's error).
    bool EmailTaken(std::string_view email) {
        auto found = repo_->GetUserByEmail(email);
        return found && found->has_value();
    }

    std::shared_ptr<repositories::UserRepository> repo_;
};

}  // namespace

std::unique_ptr<UserService> NewUserService(std::shared_ptr<repositories::UserRepository> repo) {
    return std::make_unique<userService>(std::move(repo));
}

}  // namespace services
