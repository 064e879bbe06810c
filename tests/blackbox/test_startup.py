"""The process from start to stop: console lines, exit statuses, fatal paths and the orderly stop."""

import os
import pty
import re
import select
import signal
import socket
import subprocess
import time

import pytest

from conftest import HOST, PORT, SERVER_BIN, closed_by_peer, config_yaml, launch, read_response, wait_port_free, write_config

STOP_LINES = [
    "Gracefully shutting down server...",
    "Disconnecting from MongoDB...",
    "Server shutdown and MongoDB disconnected successfully",
]
LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "


def run_to_exit(workdir, timeout=40):
    """Runs the server until it exits by itself; returns (status, stdout, stderr, seconds)."""
    wait_port_free()
    started = time.monotonic()
    server = launch(workdir)
    status = server.wait(timeout=timeout)
    return status, server.stdout(), server.stderr(), time.monotonic() - started


def test_start_line_and_plain_banner_when_piped(make_server):
    server = make_server(env={"TERM": "xterm-256color"})
    out = server.stdout()
    assert "\x1b" not in out
    lines = out.split("\n")
    assert lines[0] == "Connected to MongoDB successfully!"
    assert lines[1] == ""
    banner = "\n".join(lines[2:])
    assert lines[2].strip().startswith("┌") and "└" in banner and "│" in banner
    for pattern in [r"v\d+\.\d+\.\d+", r"http://127\.0\.0\.1:3000", r"\(bound on host 0\.0\.0\.0 and port 3000\)",
                    r"Handlers \.+ 6 ", r"Processes \.+ 1 ", r"Prefork \.+ Disabled ",
                    rf"PID \.+ {server.proc.pid} "]:
        assert re.search(pattern, banner), pattern


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_signal_stops_in_order_with_status_0(make_server, sig):
    server = make_server(merge_output=True)
    assert server.stop(sig) == 0
    lines = server.stdout().split("\n")
    start = lines.index(STOP_LINES[0])
    assert lines[start:start + 2] == STOP_LINES[:2]
    assert re.fullmatch(LOG_PREFIX + "Disconnected from MongoDB!", lines[start + 2])
    assert lines[start + 3:] == [STOP_LINES[2], ""]


def test_missing_config_is_fatal(tmp_path):
    status, out, err, _ = run_to_exit(tmp_path)
    lines = err.splitlines()
    assert status == 1 and out == ""
    assert len(lines) == 2
    assert re.fullmatch(LOG_PREFIX + "unable to read config: .+", lines[0])
    assert re.fullmatch(LOG_PREFIX + "Could not load config: .+", lines[1])


def test_empty_secret_key_is_refused(tmp_path):
    write_config(tmp_path, config_yaml("bb_unused", secret=""))
    status, out, err, _ = run_to_exit(tmp_path)
    assert status == 1 and out == ""
    assert re.fullmatch(LOG_PREFIX + "Could not load config: secret key is empty.*\n", err)


def closed_loopback_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def test_unreachable_database_fails_after_about_10_seconds(tmp_path):
    write_config(tmp_path, config_yaml("bb_unused", uri=f"mongodb://127.0.0.1:{closed_loopback_port()}/"))
    status, out, err, seconds = run_to_exit(tmp_path)
    assert status == 1 and out == ""
    assert re.search(LOG_PREFIX + "Could not connect to MongoDB: .+", err)
    # The start-up ping has its own 10 s bound, not the driver's 30 s.
    assert 8 < seconds < 20


def test_signal_during_start_ends_the_process_at_once(tmp_path):
    """Before the signal queue is subscribed a signal has its default effect; it must not wait
    for the 10 s database connect and then run an orderly stop."""
    write_config(tmp_path, config_yaml("bb_unused", uri=f"mongodb://127.0.0.1:{closed_loopback_port()}/"))
    server = launch(tmp_path)
    time.sleep(1)
    server.proc.send_signal(signal.SIGINT)
    assert server.wait(timeout=3) == -signal.SIGINT
    assert server.stdout() == ""


def test_port_in_use_is_fatal_after_the_connect_line(tmp_path):
    write_config(tmp_path, config_yaml("bb_unused"))
    wait_port_free()
    with socket.socket() as blocker:
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", PORT))
        blocker.listen()
        server = launch(tmp_path)
        status = server.wait(timeout=30)
    assert status == 1
    assert server.stdout() == "Connected to MongoDB successfully!\n"
    assert re.fullmatch(LOG_PREFIX + "Error starting server: failed to listen: .*Address already in use\n",
                        server.stderr())


def test_idle_keep_alive_connection_does_not_hold_the_stop(make_server):
    server = make_server()
    with socket.create_connection((HOST, PORT), timeout=10) as sock:
        sock.sendall(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
        assert read_response(sock)[1] == 404
        began = time.monotonic()
        assert server.stop() == 0
        assert time.monotonic() - began < 1.5
        assert closed_by_peer(sock)


def test_request_in_progress_is_answered_before_the_stop_ends(make_server):
    """A slow client mid-body at the stop: no new connections, its request is served, then the
    database is disconnected. A second signal meanwhile changes nothing."""
    server = make_server()
    body = b'{"email":"nobody@example.com","password":"x"}'
    with socket.create_connection((HOST, PORT), timeout=10) as sock:
        sock.sendall(b"POST /user/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(body) + body[:10])
        time.sleep(0.2)
        server.proc.send_signal(signal.SIGINT)
        time.sleep(0.3)
        with pytest.raises(OSError):
            socket.create_connection((HOST, PORT), timeout=1).close()
        server.proc.send_signal(signal.SIGINT)
        time.sleep(0.2)
        assert server.proc.poll() is None
        assert "Disconnecting from MongoDB..." not in server.stdout()

        sock.sendall(body[10:])
        _, status, headers, _ = read_response(sock)
        assert status != 400 and ("connection", "close") in headers
        assert closed_by_peer(sock)
    assert server.wait(timeout=10) == 0
    out = server.stdout()
    assert out.count(STOP_LINES[0]) == 1
    assert out.endswith("\n".join(STOP_LINES[1:]) + "\n")


def test_stalled_partial_request_does_not_hold_the_stop_forever(make_server):
    server = make_server()
    with socket.create_connection((HOST, PORT), timeout=10) as sock:
        sock.sendall(b"GET /nothing HTTP/1.1\r\nHo")
        time.sleep(0.1)
        assert server.stop(timeout=20) == 0
        assert closed_by_peer(sock)


@pytest.mark.parametrize("env, coloured", [
    ({"TERM": "xterm-256color"}, True),
    ({"TERM": "xterm-256color", "NO_COLOR": "1"}, False),
    ({"TERM": "dumb"}, False),
], ids=["terminal", "NO_COLOR", "TERM-dumb"])
def test_banner_colours_only_on_a_terminal_that_wants_them(tmp_path, env, coloured):
    write_config(tmp_path, config_yaml(f"bb_{tmp_path.name[-8:]}"))
    wait_port_free()
    leader, follower = pty.openpty()
    full_env = {k: v for k, v in os.environ.items() if k not in ("TERM", "NO_COLOR")}
    full_env.update(env)
    proc = subprocess.Popen([str(SERVER_BIN)], cwd=tmp_path, stdout=follower, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, env=full_env)
    os.close(follower)
    out = b""
    try:
        deadline = time.monotonic() + 20
        while b"PID" not in out or not out.rstrip().endswith("┘".encode()):
            assert time.monotonic() < deadline, out
            if select.select([leader], [], [], 0.5)[0]:
                out += os.read(leader, 65536)
    finally:
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=30)
        os.close(leader)
    assert (b"\x1b[" in out) == coloured
