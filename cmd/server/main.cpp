// The process entry: load the configuration, connect to MongoDB, register the routes, serve on
// :3000 until SIGINT or SIGTERM, then stop in order. Every failure on the way is one fatal log
// line and exit status 1.

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "internal/configs/dev/config.hpp"
#include "internal/databases/mongo_database.hpp"
#include "pkg/logging/logging.hpp"
#include "pkg/web/app.hpp"
#include "routes/routes.hpp"

namespace {

// An empty HMAC key would let anyone mint valid tokens, administrator ones included.
constexpr std::string_view kEmptySecretKey =
    "secret key is empty (set secretkey in internal/configs/dev/config.yaml)";

// A one-place queue for SIGINT and SIGTERM. Both stay blocked in every thread and one watcher
// thread takes them with sigwait, so no thread is ever interrupted. Until Subscribe a signal
// gets its default treatment and ends the process at once; afterwards the first one is queued
// for Wait and later ones are dropped.
class SignalQueue {
 public:
    // Blocks both signals in the calling thread, and so in every thread started after it.
    SignalQueue() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        std::thread([this] { Watch(); }).detach();
    }

    void Subscribe() {
        std::lock_guard lock(mu_);
        subscribed_ = true;
    }

    int Wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return taken_ != 0; });
        return taken_;
    }

 private:
    void Watch() {
        for (;;) {
            int sig = 0;
            if (sigwait(&set_, &sig) != 0) {
                continue;
            }
            std::unique_lock lock(mu_);
            if (!subscribed_) {
                lock.unlock();
                signal(sig, SIG_DFL);
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, sig);
                pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
                raise(sig);
                continue;
            }
            if (taken_ == 0) {
                taken_ = sig;
                cv_.notify_one();
            }
        }
    }

    sigset_t set_{};
    std::mutex mu_;
    std::condition_variable cv_;
    bool subscribed_ = false;
    int taken_ = 0;
};

}  // namespace

int main() {
    web::App app;
    // Before any other thread starts, so that every thread inherits the blocked signals. It lives
    // until the process ends: its watcher may still wake during exit.
    SignalQueue& quit = *new SignalQueue();

    const auto cfg = config::Instance();
    if (!cfg) {
        logging::Fatal("Could not load config: {}", cfg.error().message);
    }
    if ((*cfg)->SecretKey.empty()) {
        logging::Fatal("Could not load config: {}", kEmptySecretKey);
    }

    const auto db = databases::NewMongoDB((*cfg)->Mongo);
    if (!db) {
        logging::Fatal("Could not connect to MongoDB: {}", db.error().message);
    }
    logging::Out("Connected to MongoDB successfully!");

    routes::SetupRoutes(app);

    std::thread listener([&app] {
        if (auto st = app.Listen(":3000"); !st) {
            logging::Fatal("Error starting server: {}", st.error().message);
        }
    });
    quit.Subscribe();
    quit.Wait();

    logging::Out("Gracefully shutting down server...");
    if (auto st = app.Shutdown(); !st) {
        logging::Fatal("Error shutting down server: {}", st.error().message);
    }
    listener.join();

    logging::Out("Disconnecting from MongoDB...");
    (*db)->Disconnect();
    logging::Out("Server shutdown and MongoDB disconnected successfully");
    return 0;
}
