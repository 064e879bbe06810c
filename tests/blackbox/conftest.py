"""Fixtures that run the real server binary from a scratch working directory.

Every server gets its own `internal/configs/dev/config.yaml` under a temporary directory and its own
database name on the test database (TEST_MONGO_URI, started by scripts/test).
"""

import os
import pathlib
import signal
import socket
import subprocess
import time
import uuid

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SERVER_BIN = pathlib.Path(os.environ.get("SERVER_BIN", ROOT / "build" / "bin" / "server"))
HOST = "127.0.0.1"
PORT = 3000
SECRET = "blackbox-test-secret"


def mongo_uri():
    return os.environ.get("TEST_MONGO_URI", "mongodb://127.0.0.1:27019/")


def config_yaml(database, secret=SECRET, uri=None):
    return f'mongo:\n  uri: "{uri or mongo_uri()}"\n  database: "{database}"\nsecretkey: "{secret}"\n'


def write_config(workdir, text, name="config.yaml"):
    cfg_dir = pathlib.Path(workdir) / "internal" / "configs" / "dev"
    cfg_dir.mkdir(parents=True, exist_ok=True)
    (cfg_dir / name).write_text(text)
    return cfg_dir / name


def port_open(port=PORT, host=HOST):
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_port_free(port=PORT, timeout=15):
    deadline = time.monotonic() + timeout
    while port_open(port) and time.monotonic() < deadline:
        time.sleep(0.05)


class Server:
    """A running server process; its output goes to files in its working directory."""

    def __init__(self, workdir, proc, database):
        self.workdir = pathlib.Path(workdir)
        self.proc = proc
        self.database = database
        self.base_url = f"http://{HOST}:{PORT}"

    def stdout(self):
        return (self.workdir / "stdout.txt").read_text(errors="replace")

    def stderr(self):
        return (self.workdir / "stderr.txt").read_text(errors="replace")

    def wait(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def stop(self, sig=signal.SIGINT, timeout=30):
        """Signals the server and waits; returns the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise


def launch(workdir, database=None, env=None, merge_output=False):
    """Starts the binary in `workdir` (which must already hold a config) without waiting.

    With merge_output both streams go to stdout.txt in the order they were written."""
    workdir = pathlib.Path(workdir)
    full_env = {k: v for k, v in os.environ.items() if k not in ("TERM", "NO_COLOR")}
    full_env.update(env or {})
    out = open(workdir / "stdout.txt", "wb")
    err = open(workdir / "stderr.txt", "wb")
    proc = subprocess.Popen([str(SERVER_BIN)], cwd=workdir, stdout=out,
                            stderr=subprocess.STDOUT if merge_output else err,
                            stdin=subprocess.DEVNULL, env=full_env)
    out.close()
    err.close()
    return Server(workdir, proc, database)


def start(workdir, database=None, secret=SECRET, config_text=None, env=None, timeout=20,
          merge_output=False):
    """Writes a config (unless given), starts the server and waits until port 3000 answers."""
    database = database or f"bb_{uuid.uuid4().hex[:12]}"
    write_config(workdir, config_text if config_text is not None else config_yaml(database, secret))
    wait_port_free()
    server = launch(workdir, database, env, merge_output)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if server.proc.poll() is not None:
            raise RuntimeError(f"server exited with {server.proc.returncode}: {server.stderr()}")
        if port_open() and "PID" in server.stdout():
            return server
        time.sleep(0.05)
    server.stop(signal.SIGKILL)
    raise RuntimeError("server did not start listening in time")


def drop_database(name):
    try:
        import pymongo

        client = pymongo.MongoClient(mongo_uri(), serverSelectionTimeoutMS=5000)
        client.drop_database(name)
        client.close()
    except Exception:  # noqa: BLE001 - clean-up is best effort
        pass


@pytest.fixture
def make_server(tmp_path):
    """Factory: make_server(**start_kwargs) -> Server; every server is stopped at teardown."""
    started = []

    def factory(**kwargs):
        workdir = tmp_path / f"srv{len(started)}"
        workdir.mkdir()
        server = start(workdir, **kwargs)
        started.append(server)
        return server

    yield factory
    for server in started:
        if server.proc.poll() is None:
            server.stop(signal.SIGKILL)
        if server.database:
            drop_database(server.database)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """One server for a whole test module, on a fresh database."""
    workdir = tmp_path_factory.mktemp("server")
    srv = start(workdir)
    yield srv
    if srv.proc.poll() is None:
        srv.stop()
    drop_database(srv.database)


def raw_request(data, timeout=10, port=PORT):
    """Sends raw bytes and returns everything the server sends until it closes or goes quiet."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        s.settimeout(2)
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except socket.timeout:
            pass
        return b"".join(chunks)


def read_response(sock, has_body=True):
    """Reads exactly one HTTP response (head and Content-Length body) from a connected socket;
    has_body=False for the answer to a HEAD request.

    Returns (raw bytes, status code, headers as a list of (lower-cased name, value), body);
    raises ConnectionError when the server closes before the response is complete."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError(f"closed after {data!r}")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = [(name.lower(), value.strip()) for name, _, value in (ln.partition(":") for ln in lines[1:])]
    length = int(dict(headers).get("content-length", "0")) if has_body else 0
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the body")
        rest += chunk
    return head + b"\r\n\r\n" + rest[:length], status, headers, rest[:length]


def closed_by_peer(sock, timeout=3):
    """True when the server closes the connection (EOF or reset) within `timeout` seconds."""
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False
