/*
 * Declares the server that owns the listener, the I/O threads, the worker pool and the set of open
 * connections. Listen binds and then runs the I/O loop on its caller's thread. Shutdown closes the
 * listener, waits for connections to leave, then waits for Listen to return.
 */
#pragma once
// web::Server: the listening socket, the I/O threads, the worker pool and the set of open
// connections. Internal to pkg/web; App forwards Listen, Port and Shutdown here.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "pkg/errs/errs.hpp"
#include "pkg/web/app.hpp"

namespace web {

class Connection;

class Server {
 public:
    using Registration = std::list<std::weak_ptr<Connection>>::iterator;

    Server(const App& app, Settings settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    errs::Status Listen(std::string_view address);
    errs::Status Shutdown();
    std::uint16_t Port() const { return port_.load(); }

    // For connections.
    boost::asio::thread_pool& Pool() { return *pool_; }
    bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }
    void Unregister(Registration registration);

 private:
    // Listen moves kIdle to kListening; Shutdown moves either to kStopped. A Shutdown while kIdle
    // makes a later Listen return without binding.
    enum class Phase { kIdle, kListening, kStopped };

    errs::Status Bind(std::string_view address);
    void RunIo();
    void DoAccept();
    void OnAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    void Refuse(boost::asio::ip::tcp::socket& socket);
    errs::Status CloseAcceptor();
    void CloseConnections(bool graceOver);

    const App& app_;
    const Settings settings_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::optional<boost::asio::thread_pool> pool_;

    // Guards phase_, listenDone_ and connections_.
    std::mutex mu_;
    std::condition_variable cv_;
    Phase phase_ = Phase::kIdle;
    bool listenDone_ = false;
    std::list<std::weak_ptr<Connection>> connections_;

    std::atomic<bool> stopping_{false};
    // Zero until Bind succeeds; for port 0 it holds the port the system chose.
    std::atomic<std::uint16_t> port_{0};
};

}  // namespace web
