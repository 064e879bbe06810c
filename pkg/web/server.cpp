#include "pkg/web/server.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pkg/web/banner.hpp"
#include "pkg/web/connection.hpp"
#include "pkg/web/errors.hpp"

namespace web {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Idle connections are closed at once when the stop begins and then every sweep.
constexpr auto kSweep = std::chrono::milliseconds(100);
// A connection holding part of a request when the stop begins gets this long to complete it;
// nothing else bounds a client that stalls mid-request, and the stop must end.
constexpr auto kPartialRequestGrace = std::chrono::seconds(5);
// Pause before accepting again when the process is out of descriptors or memory.
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);

std::size_t IoThreads(const Settings& settings) {
    if (settings.ioThreads > 0) {
        return settings.ioThreads;
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

void RunLoop(net::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception&) {
            // A composed read threw (Beast reports a few parser limits so); the operation and
            // the connection it held are gone, every other connection carries on.
        }
    }
}

// Each connection holds a descriptor: lift the soft limit to the hard one, so that the connection
// limit rather than a default of a thousand or so descriptors decides how many clients are served.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool ResourceShortage(const error_code& ec) {
    return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory || ec.value() == ENFILE;
}

}  // namespace

Server::Server(const App& app, Settings settings)
    : app_(app),
      settings_(settings),
      ioc_(static_cast<int>(IoThreads(settings))),
      acceptor_(net::make_strand(ioc_)),
      retry_(acceptor_.get_executor()) {}

Server::~Server() = default;

errs::Status Server::Listen(std::string_view address) {
    {
        std::lock_guard lock(mu_);
        if (phase_ != Phase::kIdle) {
            return {};  // Shutdown came first, or already serving
        }
        RaiseDescriptorLimit();
        if (auto st = Bind(address); !st) {
            return st;
        }
        phase_ = Phase::kListening;
        work_.emplace(ioc_.get_executor());
        pool_.emplace(settings_.workerThreads);
    }
    if (settings_.banner) {
        error_code ec;
        const tcp::endpoint local = acceptor_.local_endpoint(ec);
        WriteBanner({local.address().to_string(), port_.load(), app_.HandlerCount(), ::getpid()});
    }
    net::post(acceptor_.get_executor(), [this] { DoAccept(); });
    RunIo();

    std::lock_guard lock(mu_);
    listenDone_ = true;
    cv_.notify_all();
    return {};
}

errs::Status Server::Bind(std::string_view address) {
    const auto fail = [](std::string detail) {
        return errs::Fail(std::string(errors::kListenFailed) + detail);
    };
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return fail(fmt::format("address {}: missing port", address));
    }
    const std::string_view host = address.substr(0, colon);
    const std::string_view portText = address.substr(colon + 1);
    std::uint16_t port = 0;
    const auto [end, parseError] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (parseError != std::errc() || end != portText.data() + portText.size()) {
        return fail(fmt::format("address {}: invalid port", address));
    }
    error_code ec;
    const net::ip::address_v4 ip =
        host.empty() ? net::ip::address_v4::any() : net::ip::make_address_v4(host, ec);
    if (ec) {
        return fail(fmt::format("address {}: {}", address, ec.message()));
    }
    const tcp::endpoint endpoint(ip, port);
    const std::string where = fmt::format("{}:{}", ip.to_string(), port);

    // IPv4 only: an IPv6 client cannot connect at all.
    if (acceptor_.open(tcp::v4(), ec); ec) {
        return fail(fmt::format("socket: {}", ec.message()));
    }
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (acceptor_.bind(endpoint, ec); ec) {
        acceptor_.close();
        return fail(fmt::format("bind {}: {}", where, ec.message()));
    }
    if (acceptor_.listen(net::socket_base::max_listen_connections, ec); ec) {
        acceptor_.close();
        return fail(fmt::format("listen {}: {}", where, ec.message()));
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return {};
}

void Server::RunIo() {
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < IoThreads(settings_); ++i) {
        threads.emplace_back([this] { RunLoop(ioc_); });
    }
    RunLoop(ioc_);
    for (std::thread& t : threads) {
        t.join();
    }
}

void Server::DoAccept() {
    acceptor_.async_accept(net::make_strand(ioc_),
                           [this](error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void Server::OnAccept(error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) {
        return;  // the stop closed the listening socket
    }
    if (ec) {
        // Failed accepts are not logged; a shortage of descriptors eases as connections close.
        if (ResourceShortage(ec)) {
            retry_.expires_after(kAcceptRetry);
            retry_.async_wait([this](error_code waitError) {
                if (!waitError && acceptor_.is_open()) {
                    DoAccept();
                }
            });
            return;
        }
        DoAccept();
        return;
    }

    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mu_);
        if (connections_.size() < settings_.maxConnections) {
            connection = std::make_shared<Connection>(std::move(socket), *this, app_);
            connection->registration_ = connections_.insert(connections_.end(), connection);
        }
    }
    if (connection) {
        connection->Run();
    } else {
        Refuse(socket);
    }
    DoAccept();
}

void Server::Refuse(tcp::socket& socket) {
    // A few hundred bytes on a fresh socket fit its send buffer: this write does not wait.
    const std::string response = fmt::format(
        "HTTP/1.1 503 Service Unavailable\r\nDate: {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        HttpDate(), errors::kTextPlain, errors::kTooManyConnections.size(), errors::kTooManyConnections);
    error_code ec;
    net::write(socket, net::buffer(response), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

void Server::Unregister(Registration registration) {
    std::lock_guard lock(mu_);
    connections_.erase(registration);
    if (connections_.empty()) {
        cv_.notify_all();
    }
}

errs::Status Server::CloseAcceptor() {
    std::promise<error_code> closed;
    std::future<error_code> result = closed.get_future();
    net::post(acceptor_.get_executor(), [this, &closed] {
        error_code ec;
        acceptor_.close(ec);
        retry_.cancel();
        closed.set_value(ec);
    });
    if (const error_code ec = result.get()) {
        return errs::Fail(ec.message());
    }
    return {};
}

void Server::CloseConnections(bool graceOver) {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mu_);
        open.reserve(connections_.size());
        for (const auto& weak : connections_) {
            if (auto connection = weak.lock()) {
                open.push_back(std::move(connection));
            }
        }
    }
    // Released outside the lock: the last reference may be ours, and the destructor unregisters.
    for (const auto& connection : open) {
        connection->CloseIfWaiting(graceOver);
    }
}

errs::Status Server::Shutdown() {
    {
        std::unique_lock lock(mu_);
        if (phase_ == Phase::kIdle) {
            phase_ = Phase::kStopped;
            listenDone_ = true;
            return {};
        }
        if (phase_ == Phase::kStopped) {
            cv_.wait(lock, [this] { return listenDone_; });
            return {};
        }
        phase_ = Phase::kStopped;
    }
    stopping_ = true;
    if (auto st = CloseAcceptor(); !st) {
        return st;
    }

    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mu_);
    while (!connections_.empty()) {
        lock.unlock();
        CloseConnections(std::chrono::steady_clock::now() - start >= kPartialRequestGrace);
        lock.lock();
        cv_.wait_for(lock, kSweep, [this] { return connections_.empty(); });
    }
    // With no connection and no listener left, the I/O threads run out of work and Listen returns.
    work_.reset();
    cv_.wait(lock, [this] { return listenDone_; });
    return {};
}

}  // namespace web
