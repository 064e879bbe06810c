#include "pkg/web/connection.hpp"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <ctime>
#include <limits>
#include <string>

#include "pkg/web/errors.hpp"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// How long a refused client may go on sending before the connection is cut.
constexpr auto kDrainTime = std::chrono::seconds(2);

// Framing that a proxy in front of us could read differently from our parser opens request
// smuggling, so it is refused: a Transfer-Encoding other than exactly chunked, one together
// with Content-Length or on HTTP/1.0, and more than one Content-Length (Beast accepts some of
// these). Returns the refusal's text, or "" when the framing is unambiguous.
std::string FramingFault(const http::request<http::string_body>& req) {
    std::size_t lengths = 0;
    std::size_t encodings = 0;
    std::string_view encoding;
    for (const auto& field : req) {
        if (field.name() == http::field::content_length) {
            lengths += field.value().find(',') == std::string_view::npos ? 1 : 2;
        } else if (field.name() == http::field::transfer_encoding) {
            ++encodings;
            encoding = field.value();
        }
    }
    if (encodings > 0 &&
        (encodings > 1 || lengths > 0 || req.version() < 11 || !beast::iequals(encoding, "chunked"))) {
        return http::make_error_code(http::error::bad_transfer_encoding).message();
    }
    if (lengths > 1) {
        return http::make_error_code(http::error::bad_content_length).message();
    }
    return {};
}

bool IsParseError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The status line: Beast's reason phrases, except that 413 reads as the text of our own answer.
void SetStatus(http::response<http::string_body>& res, int status) {
    res.result(static_cast<unsigned>(status));
    if (status == 413) {
        res.reason(errors::kBodyTooLarge);
    } else if (http::int_to_status(static_cast<unsigned>(status)) == http::status::unknown) {
        res.reason("Unknown Status Code");
    }
}

// Asio hands a new operation the memory of one that just finished on the thread when it is large
// enough, so the wait of an idle connection would keep the block of the far larger write before it
// for as long as the connection stays idle. A handler bound to this allocator gets a block of its
// own size.
template <class T>
struct ExactAllocator {
    using value_type = T;
    ExactAllocator() = default;
    template <class U>
    explicit(false) ExactAllocator(const ExactAllocator<U>& /*other*/) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
    bool operator==(const ExactAllocator& /*other*/) const = default;
};

}  // namespace

std::string_view HttpDate() {
    thread_local std::time_t last = -1;
    thread_local char text[40];
    thread_local std::size_t size = 0;
    const std::time_t now = std::time(nullptr);
    if (now != last) {
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        size = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        last = now;
    }
    return {text, size};
}

Connection::Connection(net::ip::tcp::socket&& socket, Server& server, const App& app)
    : socket_(std::move(socket)), server_(server), app_(app) {}

Connection::~Connection() { server_.Unregister(registration_); }

void Connection::Run() {
    net::dispatch(socket_.get_executor(),
                  beast::bind_front_handler(&Connection::do_read, shared_from_this()));
}

void Connection::CloseIfWaiting(bool graceOver) {
    net::post(socket_.get_executor(), [self = shared_from_this(), graceOver] {
        if (self->state_ == State::kIdle || (graceOver && self->state_ == State::kReading)) {
            beast::error_code ec;
            self->socket_.close(ec);
        }
    });
}

void Connection::do_read() {
    if (exchange_ && skip_empty_lines()) {
        return do_read_header();  // the client sent (the start of) the next request already
    }
    // Wait for the first byte apart from the rest, so that the stop can tell an idle connection
    // from one in the middle of a request.
    state_ = State::kIdle;
    if (exchange_ && exchange_->buffer.size() > 0) {
        return do_read_first_bytes();  // a CR that may be the first half of an empty line
    }
    // Nothing buffered: wait for readability rather than in a read, so that no buffer is held.
    exchange_.reset();
    socket_.async_wait(
        net::socket_base::wait_read,
        net::bind_allocator(ExactAllocator<void>(),
                            beast::bind_front_handler(&Connection::on_readable, shared_from_this())));
}

void Connection::on_readable(beast::error_code ec) {
    if (ec) {
        return fail(ec, "wait");  // the stop closed this idle connection
    }
    exchange_ = std::make_unique<Exchange>();
    do_read_first_bytes();
}

void Connection::do_read_first_bytes() {
    auto& buffer = exchange_->buffer;
    socket_.async_read_some(buffer.prepare(kReadBufferSize - buffer.size()),
                            beast::bind_front_handler(&Connection::on_first_bytes, shared_from_this()));
}

void Connection::on_first_bytes(beast::error_code ec, std::size_t bytes) {
    if (ec) {
        return fail(ec, "read");  // the peer closed, or the stop closed this idle connection
    }
    exchange_->buffer.commit(bytes);
    do_read();
}

bool Connection::skip_empty_lines() {
    // Empty lines ahead of a request line are ignored, as HTTP/1.1 asks of a server: some clients
    // end a request body with an extra CRLF. A CR at the end may be the first half of one.
    auto& buffer = exchange_->buffer;
    for (;;) {
        const auto data = buffer.data();
        const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        if (bytes.starts_with("\r\n")) {
            buffer.consume(2);
        } else if (bytes.starts_with('\n')) {
            buffer.consume(1);
        } else {
            return !bytes.empty() && bytes != "\r";
        }
    }
}

void Connection::do_read_header() {
    state_ = State::kReading;
    auto& parser = exchange_->parser.emplace();
    parser.body_limit(kBodyLimit);
    // The read buffer bounds the head; the parser's own count differs and must not fire first.
    parser.header_limit(std::numeric_limits<std::uint32_t>::max());
    http::async_read_header(socket_, exchange_->buffer, parser,
                            beast::bind_front_handler(&Connection::on_read_header, shared_from_this()));
}

void Connection::on_read_header(beast::error_code ec, std::size_t bytes) {
    if (ec) {
        return read_failed(ec, "read header");
    }
    // The parser takes the request line out of the buffer before the fields arrive, so the full
    // buffer alone does not bound the head: `bytes` is all the parser consumed for it.
    if (bytes > kReadBufferSize) {
        return refuse(431, errors::kHeaderTooLarge);
    }
    if (const std::string fault = FramingFault(exchange_->parser->get()); !fault.empty()) {
        return refuse(400, fault);
    }
    if (exchange_->parser->is_done()) {
        return dispatch();
    }
    const auto& req = exchange_->parser->get();
    if (exchange_->buffer.size() == 0 && req.version() >= 11 &&
        beast::iequals(req[http::field::expect], "100-continue")) {
        // The client holds the body back until it hears from us.
        net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                         beast::bind_front_handler(&Connection::on_continue, shared_from_this()));
        return;
    }
    do_read_body();
}

void Connection::on_continue(beast::error_code ec, std::size_t /*bytes*/) {
    if (ec) {
        return fail(ec, "write");
    }
    do_read_body();
}

void Connection::do_read_body() {
    http::async_read(socket_, exchange_->buffer, *exchange_->parser,
                     beast::bind_front_handler(&Connection::on_read_body, shared_from_this()));
}

void Connection::on_read_body(beast::error_code ec, std::size_t /*bytes*/) {
    if (ec) {
        return read_failed(ec, "read body");
    }
    dispatch();
}

void Connection::read_failed(beast::error_code ec, std::string_view what) {
    // A full buffer before the end of the head means the head is over the limit.
    if ((ec == http::error::buffer_overflow && !exchange_->parser->is_header_done()) ||
        ec == http::error::header_limit) {
        return refuse(431, errors::kHeaderTooLarge);
    }
    if (ec == http::error::body_limit) {
        return refuse(413, errors::kBodyTooLarge);
    }
    if (IsParseError(ec)) {
        return refuse(400, ec.message());
    }
    fail(ec, what);
}

void Connection::dispatch() {
    state_ = State::kBusy;
    auto& req = exchange_->parser->get();
    version_ = req.version();
    keepAlive_ = req.keep_alive();
    head_ = req.method() == http::verb::head;

    RequestData data;
    data.method = req.method_string();
    data.target = req.target();
    for (const auto& field : req) {
        data.headers.emplace_back(field.name_string(), field.value());
    }
    data.body = std::move(req.body());
    exchange_->parser.reset();
    exchange_->ctx.emplace(std::move(data));

    if (app_.Begin(*exchange_->ctx, true)) {
        return write_answer();
    }
    // A blocking handler is next: the rest of the chain runs on the pool, the answer is written
    // back on this connection's strand.
    net::post(server_.Pool(), [self = shared_from_this()] {
        self->app_.Resume(*self->exchange_->ctx);
        net::post(self->socket_.get_executor(), [self] { self->write_answer(); });
    });
}

void Connection::write_answer() {
    Context& ctx = *exchange_->ctx;
    Response& res = exchange_->res;
    res = {};
    const int status = (ctx.status_ >= 100 && ctx.status_ <= 999) ? ctx.status_ : 500;
    SetStatus(res, status);
    res.version(version_);
    res.set(http::field::date, HttpDate());
    res.set(http::field::content_type, ctx.contentType_.empty() ? std::string_view(errors::kTextPlain)
                                                                : std::string_view(ctx.contentType_));
    for (const auto& [name, value] : ctx.headers_) {
        res.insert(name, value);
    }
    res.content_length(ctx.body_.size());
    if (!head_) {
        res.body() = std::move(ctx.body_);  // a HEAD answer declares the length but sends no body
    }
    res.keep_alive(keepAlive_ && !server_.Stopping());
    exchange_->ctx.reset();
    do_write();
}

void Connection::refuse(int status, std::string_view text) {
    state_ = State::kBusy;
    refused_ = true;
    exchange_->parser.reset();
    Response& res = exchange_->res;
    res = {};
    SetStatus(res, status);
    res.version(11);
    res.set(http::field::date, HttpDate());
    res.set(http::field::content_type, errors::kTextPlain);
    res.body() = text;
    res.content_length(text.size());
    res.keep_alive(false);
    do_write();
}

void Connection::do_write() {
    Response& res = exchange_->res;
    http::async_write(socket_, res,
                      beast::bind_front_handler(&Connection::on_write, shared_from_this(), res.need_eof()));
}

void Connection::on_write(bool close, beast::error_code ec, std::size_t /*bytes*/) {
    if (ec) {
        return fail(ec, "write");
    }
    exchange_->res = {};
    if (refused_) {
        return do_drain();
    }
    if (close || server_.Stopping()) {
        // The answer said the connection ends here; the socket closes with this object.
        socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
        return;
    }
    do_read();
}

// Unread request bytes at close would make the kernel reset the connection, and the client
// could lose the answer; so read and discard them for a while first.
void Connection::do_drain() {
    state_ = State::kClosing;
    beast::error_code ec;
    socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
    // The timer holds no reference: the connection ends as soon as the peer goes.
    auto& timer = exchange_->drainTimer.emplace(socket_.get_executor(), kDrainTime);
    timer.async_wait([weak = weak_from_this()](beast::error_code timerError) {
        if (const auto self = weak.lock(); self && !timerError) {
            beast::error_code ignored;
            self->socket_.close(ignored);  // its time is up: the pending read ends
        }
    });
    exchange_->buffer.clear();
    socket_.async_read_some(exchange_->buffer.prepare(kReadBufferSize),
                            beast::bind_front_handler(&Connection::on_drain, shared_from_this()));
}

void Connection::on_drain(beast::error_code ec, std::size_t /*bytes*/) {
    if (ec) {
        return fail(ec, "drain");  // the peer went away, or its time is up
    }
    socket_.async_read_some(exchange_->buffer.prepare(kReadBufferSize),
                            beast::bind_front_handler(&Connection::on_drain, shared_from_this()));
}

void Connection::fail(beast::error_code /*ec*/, std::string_view /*what*/) {
    // Connection-level failures are not logged: a peer that closed or reset, a refused client
    // whose time ran out, an idle connection closed by the stop. The connection ends when the
    // last operation holding it returns.
}

}  // namespace web
