// The server over real sockets: work handed to the pool, the connection limit, pipelining and
// the stop. Listens on a free loopback port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "pkg/web/app.hpp"

namespace web {
namespace {

using namespace std::chrono_literals;

// A blocking client socket whose reads give up after a few seconds, so a fault fails a test
// instead of hanging it.
class Client {
 public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }

    // False when the connection failed (e.g. reset by the server) before all was sent.
    bool Send(std::string_view data) const {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One response: the head, then Content-Length bytes of body. "" on timeout or close.
    std::string ReadResponse() {
        for (;;) {
            const std::size_t headEnd = pending_.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                std::size_t length = 0;
                const std::size_t at = pending_.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd) {
                    length = std::stoul(pending_.substr(at + 16));
                }
                const std::size_t total = headEnd + 4 + length;
                if (pending_.size() >= total) {
                    std::string response = pending_.substr(0, total);
                    pending_.erase(0, total);
                    return response;
                }
            }
            if (!ReadMore()) {
                return {};
            }
        }
    }

    // True when the server closed the connection (EOF or reset) before the read timed out.
    bool ClosedByServer() {
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

 private:
    bool ReadMore() {
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

class ServerTest : public ::testing::Test {
 protected:
    void Start(Settings settings) {
        settings.banner = false;
        app_ = std::make_unique<App>(settings);
        Routes(*app_);
        listener_ = std::thread([this] { listened_ = app_->Listen("127.0.0.1:0"); });
        while (app_->Port() == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }

    void TearDown() override {
        release_.store(true);
        if (listener_.joinable()) {
            ASSERT_TRUE(app_->Shutdown().has_value());
            listener_.join();
            EXPECT_TRUE(listened_.has_value());
        }
    }

    // GET /fast answers on the I/O thread; GET /slow holds a pool thread until release_.
    void Routes(App& app) {
        app.Add("GET", "/fast", {Inline([](Context& ctx) { return ctx.Send("fast", "text/plain"); })});
        auto before = Inline([this](Context& ctx) {
            ioThread_ = std::this_thread::get_id();
            return ctx.Next();
        });
        auto slow = Blocking([this](Context& ctx) {
            poolThread_ = std::this_thread::get_id();
            started_.store(true);
            while (!release_.load()) {
                std::this_thread::sleep_for(1ms);
            }
            return ctx.Send("slow", "text/plain");
        });
        app.Add("GET", "/slow", {before, slow});
    }

    void WaitStarted() const {
        while (!started_.load()) {
            std::this_thread::sleep_for(1ms);
        }
    }

    std::uint16_t Port() const { return app_->Port(); }

    std::unique_ptr<App> app_;
    std::thread listener_;
    errs::Status listened_;
    std::atomic<bool> started_{false};
    std::atomic<bool> release_{false};
    std::thread::id ioThread_;
    std::thread::id poolThread_;
};

constexpr std::string_view kGetFast = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr std::string_view kGetSlow = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";

// Fault: a blocking handler run on the I/O thread would stall every other connection.
TEST_F(ServerTest, BlockingHandlerLeavesTheIoThreadFree) {
    Start({.ioThreads = 1});
    Client slow(Port());
    slow.Send(kGetSlow);
    WaitStarted();

    Client fast(Port());
    fast.Send(kGetFast);
    const std::string answer = fast.ReadResponse();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nfast"));

    release_.store(true);
    EXPECT_TRUE(slow.ReadResponse().ends_with("\r\n\r\nslow"));
    EXPECT_NE(ioThread_, poolThread_);
}

TEST_F(ServerTest, PipelinedRequestsAnsweredInOrder) {
    Start({});
    Client client(Port());
    release_.store(true);
    client.Send(std::string(kGetSlow) + std::string(kGetFast) + "BAD\r\n\r\n");
    EXPECT_TRUE(client.ReadResponse().ends_with("slow"));
    EXPECT_TRUE(client.ReadResponse().ends_with("fast"));
    const std::string refused = client.ReadResponse();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 Bad Request\r\n")) << refused;
    EXPECT_TRUE(client.ClosedByServer());
}

// Fault: an empty line ahead of a request (some clients end a body with an extra CRLF) answered
// with an unasked-for 400 that closes a healthy keep-alive connection.
TEST_F(ServerTest, EmptyLinesBeforeARequestAreSkipped) {
    Start({});
    Client client(Port());
    client.Send("\r\n\n" + std::string(kGetFast) + "\r\n");
    EXPECT_TRUE(client.ReadResponse().ends_with("\r\n\r\nfast"));
    client.Send("\r");
    std::this_thread::sleep_for(50ms);
    client.Send("\n" + std::string(kGetFast));
    const std::string second = client.ReadResponse();
    EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n")) << second;
    EXPECT_TRUE(second.ends_with("\r\n\r\nfast"));

    // A lone CR is not an empty line: the request after it is unparsable.
    client.Send("\rGET /fast HTTP/1.1\r\n\r\n");
    const std::string refused = client.ReadResponse();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 Bad Request\r\n")) << refused;

    // Fault: a lone CR that came in a read of its own is lost while the connection waits idle.
    Client split(Port());
    split.Send("\r");
    std::this_thread::sleep_for(50ms);
    split.Send(kGetFast);
    const std::string splitRefused = split.ReadResponse();
    EXPECT_TRUE(splitRefused.starts_with("HTTP/1.1 400 Bad Request\r\n")) << splitRefused;
}

// Faults: a refused client cut at once, so that the reset may cost it the answer; or never, so that
// it holds its connection, and the stop, for as long as it likes.
TEST_F(ServerTest, RefusedClientThatGoesOnSendingIsCutAfterTwoSeconds) {
    Start({});
    Client client(Port());
    ASSERT_TRUE(client.Send("BAD\r\n\r\n"));
    const std::string refused = client.ReadResponse();
    ASSERT_TRUE(refused.starts_with("HTTP/1.1 400 Bad Request\r\n")) << refused;

    // The server reads and drops what still comes; once it has closed, a send meets a reset.
    const auto start = std::chrono::steady_clock::now();
    bool cut = false;
    while (!cut && std::chrono::steady_clock::now() - start < 10s) {
        cut = !client.Send("x");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(cut) << "the connection was not cut";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms) << "the connection was cut at once";
}

TEST_F(ServerTest, ConnectionOverTheLimitGets503) {
    Start({.maxConnections = 1});
    auto first = std::make_unique<Client>(Port());
    first->Send(kGetFast);
    ASSERT_FALSE(first->ReadResponse().empty());

    Client second(Port());
    const std::string refused = second.ReadResponse();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
    EXPECT_NE(refused.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_TRUE(refused.ends_with(
        "\r\n\r\nThe connection cannot be served because the concurrency limit is exceeded"));
    EXPECT_TRUE(second.ClosedByServer());

    // The place frees up once the first connection has gone.
    first.reset();
    std::string answer;
    for (int attempt = 0; attempt < 100 && !answer.starts_with("HTTP/1.1 200"); ++attempt) {
        std::this_thread::sleep_for(10ms);
        Client next(Port());
        next.Send(kGetFast);
        answer = next.ReadResponse();
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

// Faults: an idle keep-alive connection holding the stop open; a request in progress cut off.
TEST_F(ServerTest, ShutdownClosesIdleConnectionsAndFinishesRequestsInProgress) {
    Start({});
    Client idle(Port());
    idle.Send(kGetFast);
    ASSERT_FALSE(idle.ReadResponse().empty());
    Client busy(Port());
    busy.Send(kGetSlow);
    WaitStarted();

    auto stopped = std::async(std::launch::async, [this] { return app_->Shutdown(); });
    EXPECT_TRUE(idle.ClosedByServer());
    bool refused = false;
    for (int attempt = 0; attempt < 200 && !refused; ++attempt) {
        refused = !Client(Port()).Connected();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(refused) << "the listening socket stayed open";
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout)
        << "the stop did not wait for the request";

    release_.store(true);
    const std::string answer = busy.ReadResponse();
    EXPECT_TRUE(answer.ends_with("\r\n\r\nslow"));
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(busy.ClosedByServer());
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(stopped.get().has_value());
    listener_.join();
    EXPECT_TRUE(listened_.has_value());
}

TEST(ServerLifecycleTest, ShutdownBeforeListenMakesListenReturn) {
    App app(Settings{.banner = false});
    EXPECT_TRUE(app.Shutdown().has_value());
    EXPECT_TRUE(app.Listen("127.0.0.1:0").has_value());
    EXPECT_EQ(app.Port(), 0);
}

TEST(ServerLifecycleTest, BindFailureIsReported) {
    App first(Settings{.banner = false});
    std::thread listener([&first] { (void)first.Listen("127.0.0.1:0"); });
    while (first.Port() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    App second(Settings{.banner = false});
    const auto st = second.Listen("127.0.0.1:" + std::to_string(first.Port()));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().message.starts_with("failed to listen: ")) << st.error().message;
    EXPECT_TRUE(st.error().message.ends_with("Address already in use")) << st.error().message;
    EXPECT_TRUE(first.Shutdown().has_value());
    listener.join();
}

}  // namespace
}  // namespace web
