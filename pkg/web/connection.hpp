#pragma once
// web::Connection: one accepted socket, served request after request (keep-alive).
//  - Reads the head into a 4096-byte buffer (431 when it does not fit), then the body up to
//    4 MiB (413); refuses framing two parsers could read differently (400); closes after these.
//  - While it waits idle for a request it holds no buffer: the buffer, parser and response are
//    allocated when bytes arrive and freed once no pipelined bytes are left.
//  - Routes on its I/O thread; a blocking handler and the rest of its chain run on the worker
//    pool, and the answer is written back on the connection's strand.
// Internal to pkg/web.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_static_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "pkg/web/context.hpp"
#include "pkg/web/server.hpp"

namespace web {

inline constexpr std::size_t kReadBufferSize = 4096;
inline constexpr std::uint64_t kBodyLimit = 4 * 1024 * 1024;

// The current time as an HTTP date, computed at most once a second per thread.
std::string_view HttpDate();

class Connection : public std::enable_shared_from_this<Connection> {
 public:
    enum class State : std::uint8_t {
        kIdle,     // waiting for the first byte of a request
        kReading,  // part of a request has arrived
        kBusy,     // handlers run, or the answer is being written
        kClosing,  // answered a refused request; waiting for the peer to go
    };

    Connection(boost::asio::ip::tcp::socket&& socket, Server& server, const App& app);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Run();

    // For the stop: closes the connection if it waits idle for a request, or (once `graceOver`)
    // if it still holds an unfinished request.
    void CloseIfWaiting(bool graceOver);

    Server::Registration registration_;

 private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void do_read();
    void on_readable(boost::beast::error_code ec);
    void do_read_first_bytes();
    void on_first_bytes(boost::beast::error_code ec, std::size_t bytes);
    bool skip_empty_lines();
    void do_read_header();
    void on_read_header(boost::beast::error_code ec, std::size_t bytes);
    void on_continue(boost::beast::error_code ec, std::size_t bytes);
    void do_read_body();
    void on_read_body(boost::beast::error_code ec, std::size_t bytes);
    void dispatch();
    void write_answer();
    void refuse(int status, std::string_view text);
    void do_write();
    void on_write(bool close, boost::beast::error_code ec, std::size_t bytes);
    void do_drain();
    void on_drain(boost::beast::error_code ec, std::size_t bytes);
    void read_failed(boost::beast::error_code ec, std::string_view what);
    void fail(boost::beast::error_code ec, std::string_view what);

    // What serving requests takes, from their first byte until no unread byte is left: most
    // keep-alive connections wait far longer than they talk, so an idle one holds none of it.
    struct Exchange {
        // Bounds the head of a request, and keeps the bytes of a pipelined next one.
        boost::beast::flat_static_buffer<kReadBufferSize> buffer;
        std::optional<Parser> parser;
        std::optional<Context> ctx;
        Response res;
        std::optional<boost::asio::steady_timer> drainTimer;  // cuts a refused client that lingers
    };

    boost::asio::ip::tcp::socket socket_;
    Server& server_;
    const App& app_;
    std::unique_ptr<Exchange> exchange_;  // null while idle with nothing buffered
    State state_ = State::kIdle;          // touched on the strand only

    // Of the request being answered.
    unsigned version_ = 11;
    bool keepAlive_ = true;
    bool head_ = false;
    // The answer refuses the request: the connection closes after it, draining what the peer
    // still sends so that the answer is not lost to a reset.
    bool refused_ = false;
};

}  // namespace web
