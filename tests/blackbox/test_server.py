"""Bytes on the wire from the running server: framework answers, read limits, framing refusals,
keep-alive and response headers. One server for the module."""

import re
import socket
import threading

import pytest

from conftest import HOST, PORT, closed_by_peer, read_response

MIB4 = 4 * 1024 * 1024
DATE = re.compile(rb"\r\nDate: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT\r\n")


def connect():
    sock = socket.create_connection((HOST, PORT), timeout=10)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def exchange(data):
    """Sends `data` on a fresh connection; returns (raw, status, headers, body, closed)."""
    with connect() as sock:
        send_tolerant(sock, data)
        raw, status, headers, body = read_response(sock)
        return raw, status, headers, body, closed_by_peer(sock, timeout=1)


def send_tolerant(sock, data):
    """Sends what the server is willing to read: it may answer and stop reading early."""
    try:
        sock.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass


def without_date(raw):
    assert DATE.search(raw), raw
    return DATE.sub(b"\r\nDate: *\r\n", raw)


@pytest.mark.parametrize("request_bytes, expected", [
    (b"GET /user/profile HTTP/1.1\r\nHost: x\r\n\r\n",
     b"HTTP/1.1 404 Not Found\r\nDate: *\r\nContent-Type: text/plain; charset=utf-8\r\n"
     b"Content-Length: 24\r\n\r\nCannot GET /user/profile"),
    (b"GET /user/a<b HTTP/1.1\r\nHost: x\r\n\r\n",
     b"HTTP/1.1 404 Not Found\r\nDate: *\r\nContent-Type: text/plain; charset=utf-8\r\n"
     b"Content-Length: 23\r\n\r\nCannot GET /user/a&lt;b"),
    (b"GET /user/login HTTP/1.1\r\nHost: x\r\n\r\n",
     b"HTTP/1.1 405 Method Not Allowed\r\nDate: *\r\nContent-Type: text/plain; charset=utf-8\r\n"
     b"Allow: POST\r\nContent-Length: 18\r\n\r\nMethod Not Allowed"),
    (b"post /user/login HTTP/1.1\r\nHost: x\r\n\r\n",
     b"HTTP/1.1 400 Bad Request\r\nDate: *\r\nContent-Type: text/plain; charset=utf-8\r\n"
     b"Content-Length: 19\r\n\r\nInvalid http method"),
    (b"HEAD /user/login HTTP/1.1\r\nHost: x\r\n\r\n",
     b"HTTP/1.1 405 Method Not Allowed\r\nDate: *\r\nContent-Type: text/plain; charset=utf-8\r\n"
     b"Allow: POST\r\nContent-Length: 18\r\n\r\n"),
], ids=["404", "404-escaped", "405", "invalid-method", "head-without-body"])
def test_framework_answers_exact_bytes(server, request_bytes, expected):
    with connect() as sock:
        sock.sendall(request_bytes)
        raw, _, _, _ = read_response(sock, has_body=not request_bytes.startswith(b"HEAD"))
        assert without_date(raw) == expected
        # These answers keep the connection: a second request on it is served.
        sock.sendall(b"GET /user/profile HTTP/1.1\r\nHost: x\r\n\r\n")
        assert read_response(sock)[1] == 404


def test_keep_alive_date_and_no_server_header(server):
    with connect() as sock:
        for _ in range(2):
            sock.sendall(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
            _, status, headers, _ = read_response(sock)
            names = [name for name, _ in headers]
            assert status == 404
            assert "date" in names and "server" not in names and "connection" not in names
        assert not closed_by_peer(sock, timeout=0.3)


def test_http10_without_keep_alive_is_closed(server):
    _, status, _, _, closed = exchange(b"GET /nothing HTTP/1.0\r\n\r\n")
    assert status == 404 and closed


def head_of_size(size, pad_in):
    """A request head of exactly `size` bytes, padded in a header field or in the target."""
    head = b"GET /nothing HTTP/1.1\r\nHost: x\r\nX-Pad: \r\n\r\n"
    pad = b"p" * (size - len(head))
    if pad_in == "target":
        return head.replace(b"/nothing", b"/nothing" + pad)
    return head.replace(b"X-Pad: ", b"X-Pad: " + pad)


@pytest.mark.parametrize("pad_in", ["field", "target"])
def test_head_of_4096_bytes_is_read(server, pad_in):
    data = head_of_size(4096, pad_in)
    assert len(data) == 4096
    _, status, _, _, closed = exchange(data)
    assert status == 404 and not closed


@pytest.mark.parametrize("pad_in", ["field", "target"])
def test_head_of_4097_bytes_is_431_and_closed(server, pad_in):
    raw, status, headers, body, closed = exchange(head_of_size(4097, pad_in))
    assert status == 431
    assert raw.startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n")
    assert body == b"Request Header Fields Too Large"
    assert ("content-type", "text/plain; charset=utf-8") in headers
    assert closed


def post_head(extra):
    return b"POST /user/nothing HTTP/1.1\r\nHost: x\r\n" + extra + b"\r\n"


def chunked(total, chunk=65536):
    out = bytearray()
    left = total
    while left:
        n = min(chunk, left)
        out += b"%x\r\n" % n + b"b" * n + b"\r\n"
        left -= n
    return bytes(out + b"0\r\n\r\n")


@pytest.mark.parametrize("kind", ["declared", "chunked"])
def test_body_of_4_mib_is_read(server, kind):
    if kind == "declared":
        data = post_head(b"Content-Length: %d\r\n" % MIB4) + b"b" * MIB4
    else:
        data = post_head(b"Transfer-Encoding: chunked\r\n") + chunked(MIB4)
    _, status, _, body, closed = exchange(data)
    # No route takes it: the 404 shows the whole body was read and the request routed.
    assert (status, body, closed) == (404, b"Cannot POST /user/nothing", False)


@pytest.mark.parametrize("kind", ["declared", "declared-without-body", "chunked"])
def test_body_over_4_mib_is_413_and_closed(server, kind):
    if kind == "declared":
        data = post_head(b"Content-Length: %d\r\n" % (MIB4 + 1)) + b"b" * (MIB4 + 1)
    elif kind == "declared-without-body":
        data = post_head(b"Content-Length: %d\r\n" % (MIB4 + 1))
    else:
        data = post_head(b"Transfer-Encoding: chunked\r\n") + chunked(MIB4 + 1)
    raw, status, _, body, closed = exchange(data)
    assert raw.startswith(b"HTTP/1.1 413 Request Entity Too Large\r\n")
    assert (status, body, closed) == (413, b"Request Entity Too Large", True)


@pytest.mark.parametrize("head", [
    b"Transfer-Encoding: gzip\r\n",
    b"Transfer-Encoding: gzip, chunked\r\n",
    b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
    b"Transfer-Encoding: gzip\r\nContent-Length: 3\r\n",
    b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n",
    b"Content-Length: 3\r\nContent-Length: 3\r\n",
    b"Content-Length: 3, 3\r\n",
    b"Content-Length: 3\r\nContent-Length: 4\r\n",
], ids=["te-gzip", "te-list", "te-twice", "te-gzip-and-cl", "cl-and-te", "cl-twice", "cl-list", "cl-conflict"])
def test_ambiguous_framing_is_refused(server, head):
    """Request smuggling: framing a proxy could read differently must not be served."""
    _, status, headers, body, closed = exchange(post_head(head) + b"abc")
    assert status == 400 and closed, body
    assert ("content-type", "text/plain; charset=utf-8") in headers
    assert body in (b"bad Transfer-Encoding", b"bad Content-Length", b"multiple Content-Length")


def test_transfer_encoding_on_http10_is_refused(server):
    data = b"POST /user/nothing HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
    _, status, _, _, closed = exchange(data)
    assert status == 400 and closed


def test_unparsable_request_is_400_with_parser_text_and_closed(server):
    raw, status, _, body, closed = exchange(b"GET /x HTTP/1.1\r\nBad Header\r\n\r\n")
    assert raw.startswith(b"HTTP/1.1 400 Bad Request\r\n")
    assert status == 400 and closed and body


def test_expect_100_continue(server):
    with connect() as sock:
        sock.sendall(post_head(b"Content-Length: 3\r\nExpect: 100-continue\r\n"))
        first = sock.recv(1024)
        assert first == b"HTTP/1.1 100 Continue\r\n\r\n"
        sock.sendall(b"abc")
        assert read_response(sock)[1] == 404


def test_ipv6_is_refused(server):
    with pytest.raises(OSError):
        socket.create_connection(("::1", PORT), timeout=2).close()


def test_many_concurrent_connections_are_served(server):
    results = []

    def client():
        with connect() as sock:
            for _ in range(20):
                sock.sendall(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
                results.append(read_response(sock)[1])

    threads = [threading.Thread(target=client) for _ in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [404] * 400
