#include "pkg/web/connection.hpp"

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
    : stream_(std::move(socket)), server_(server), app_(app) {}

Connection::~Connection() { server_.Unregister(registration_); }

void Connection::Run() {
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&Connection::do_read, shared_from_this()));
}

void Connection::CloseIfWaiting(bool graceOver) {
    net::post(stream_.get_executor(), [self = shared_from_this(), graceOver] {
        if (self->state_ == State::kIdle || (graceOver && self->state_ == State::kReading)) {
            self->stream_.close();
        }
    });
}

void Connection::do_read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    // The read buffer bounds the head; the parser's own count differs and must not fire first.
    parser_->header_limit(std::numeric_limits<std::uint32_t>::max());
    wait_for_request();
}

void Connection::wait_for_request() {
    if (skip_empty_lines()) {
        do_read_header();  // the client sent (the start of) the next request already
        return;
    }
    // Wait for the first byte apart from the rest, so that the stop can tell an idle connection
    // from one in the middle of a request.
    state_ = State::kIdle;
    stream_.async_read_some(buffer_.prepare(kReadBufferSize - buffer_.size()),
                            beast::bind_front_handler(&Connection::on_first_bytes, shared_from_this()));
}

void Connection::on_first_bytes(beast::error_code ec, std::size_t bytes) {
    if (ec) {
        return fail(ec, "read");  // the peer closed, or the stop closed this idle connection
    }
    buffer_.commit(bytes);
    wait_for_request();
}

bool Connection::skip_empty_lines() {
    // Empty lines ahead of a request line are ignored, as HTTP/1.1 asks of a server: some clients
    // end a request body with an extra CRLF. A CR at the end may be the first half of one.
    for (;;) {
        const auto data = buffer_.data();
        const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        if (bytes.starts_with("\r\n")) {
            buffer_.consume(2);
        } else if (bytes.starts_with('\n')) {
            buffer_.consume(1);
        } else {
            return !bytes.empty() && bytes != "\r";
        }
    }
}

void Connection::do_read_header() {
    state_ = State::kReading;
    http::async_read_header(stream_, buffer_, *parser_,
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
    if (const std::string fault = FramingFault(parser_->get()); !fault.empty()) {
        return refuse(400, fault);
    }
    if (parser_->is_done()) {
        return dispatch();
    }
    const auto& req = parser_->get();
    if (buffer_.size() == 0 && req.version() >= 11 &&
        beast::iequals(req[http::field::expect], "100-continue")) {
        // The client holds the body back until it hears from us.
        net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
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
    http::async_read(stream_, buffer_, *parser_,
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
    if ((ec == http::error::buffer_overflow && !parser_->is_header_done()) ||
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
    auto& req = parser_->get();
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
    parser_.reset();
    ctx_.emplace(std::move(data));

    if (app_.Begin(*ctx_, true)) {
        return write_answer();
    }
    // A blocking handler is next: the rest of the chain runs on the pool, the answer is written
    // back on this connection's strand.
    net::post(server_.Pool(), [self = shared_from_this()] {
        self->app_.Resume(*self->ctx_);
        net::post(self->stream_.get_executor(), [self] { self->write_answer(); });
    });
}

void Connection::write_answer() {
    Context& ctx = *ctx_;
    res_ = {};
    const int status = (ctx.status_ >= 100 && ctx.status_ <= 999) ? ctx.status_ : 500;
    SetStatus(res_, status);
    res_.version(version_);
    res_.set(http::field::date, HttpDate());
    res_.set(http::field::content_type, ctx.contentType_.empty() ? std::string_view(errors::kTextPlain)
                                                                 : std::string_view(ctx.contentType_));
    for (const auto& [name, value] : ctx.headers_) {
        res_.insert(name, value);
    }
    res_.content_length(ctx.body_.size());
    if (!head_) {
        res_.body() = std::move(ctx.body_);  // a HEAD answer declares the length but sends no body
    }
    res_.keep_alive(keepAlive_ && !server_.Stopping());
    ctx_.reset();
    do_write();
}

void Connection::refuse(int status, std::string_view text) {
    state_ = State::kBusy;
    refused_ = true;
    parser_.reset();
    res_ = {};
    SetStatus(res_, status);
    res_.version(11);
    res_.set(http::field::date, HttpDate());
    res_.set(http::field::content_type, errors::kTextPlain);
    res_.body() = text;
    res_.content_length(text.size());
    res_.keep_alive(false);
    do_write();
}

void Connection::do_write() {
    http::async_write(stream_, res_,
                      beast::bind_front_handler(&Connection::on_write, shared_from_this(), res_.need_eof()));
}

void Connection::on_write(bool close, beast::error_code ec, std::size_t /*bytes*/) {
    if (ec) {
        return fail(ec, "write");
    }
    res_ = {};
    if (refused_) {
        return do_drain();
    }
    if (close || server_.Stopping()) {
        // The answer said the connection ends here; the socket closes with this object.
        stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
        return;
    }
    do_read();
}

// Unread request bytes at close would make the kernel reset the connection, and the client
// could lose the answer; so read and discard them for a while first.
void Connection::do_drain() {
    state_ = State::kClosing;
    beast::error_code ec;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    stream_.expires_after(kDrainTime);
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kReadBufferSize),
                            beast::bind_front_handler(&Connection::on_drain, shared_from_this()));
}

void Connection::on_drain(beast::error_code ec, std::size_t /*bytes*/) {
    if (ec) {
        return fail(ec, "drain");  // the peer went away, or its time is up
    }
    stream_.async_read_some(buffer_.prepare(kReadBufferSize),
                            beast::bind_front_handler(&Connection::on_drain, shared_from_this()));
}

void Connection::fail(beast::error_code /*ec*/, std::string_view /*what*/) {
    // Connection-level failures are not logged: a peer that closed or reset, a refused client
    // whose time ran out, an idle connection closed by the stop. The connection ends when the
    // last operation holding it returns.
}

}  // namespace web
