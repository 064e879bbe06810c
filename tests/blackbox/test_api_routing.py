"""The route table as clients see it: letter case, trailing slashes, 404 and 405 answers."""

import re

import pytest

from api_client import make_token, request
from conftest import raw_request

CANNOT_PARSE = b'{"error":"Cannot parse JSON"}'
MISSING = b'{"error":"Missing or invalid token"}'
TEXT = "text/plain; charset=utf-8"


def raw(method_and_target, extra=b""):
    data = raw_request(method_and_target.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + b"\r\n")
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    headers = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        headers[name.decode().lower()] = value.decode().strip()
    return status, headers, body


def test_banner_counts_six_handlers(server):
    assert re.search(r"Handlers\D*6\b", server.stdout()), server.stdout()


@pytest.mark.parametrize("path", ["/user/register", "/user/register/", "/USER/REGISTER", "/User/Register//",
                                  "/user/login?next=/home"])
def test_case_and_trailing_slashes_reach_the_handler(server, path):
    # An unreadable body proves the handler itself answered.
    res = request("POST", path, b"not json", headers={"Content-Type": "text/plain"})
    assert (res.status, res.body) == (400, CANNOT_PARSE), path
    assert res.headers["content-type"] == "application/json"


def test_protected_routes_with_trailing_slash(server):
    res = request("PUT", "/user/update/", {"_id": "x"})
    assert (res.status, res.body) == (401, MISSING)
    # The id keeps its letter case and loses the trailing slash: "AbC" is the caller's own id here.
    token = make_token({"userID": "AbC"})
    res = request("DELETE", "/user/delete/AbC/", token=token)
    assert (res.status, res.json()["message"]) == (404, "User not found")


@pytest.mark.parametrize("method,path,allow", [
    ("GET", "/user/login", "POST"),
    ("PUT", "/user/register", "POST"),
    ("GET", "/user/delete/abc", "DELETE"),
    ("OPTIONS", "/user/update", "PUT"),
    ("POST", "/USER/UPDATE/", "PUT"),
])
def test_wrong_method_gives_405_with_allow(server, method, path, allow):
    res = request(method, path)
    assert (res.status, res.body) == (405, b"Method Not Allowed"), (method, path)
    assert res.headers["allow"] == allow
    assert res.headers["content-type"] == TEXT


def test_head_on_a_route_gives_405(server):
    status, headers, _ = raw("HEAD /user/login")
    assert status == 405 and headers["allow"] == "POST"


@pytest.mark.parametrize("method,target,body", [
    ("GET", "/user/profile", b"Cannot GET /user/profile"),
    ("DELETE", "/user/delete/", b"Cannot DELETE /user/delete/"),
    ("DELETE", "/user/delete/a/b", b"Cannot DELETE /user/delete/a/b"),
    ("POST", "/user/%6Cogin", b"Cannot POST /user/%6Cogin"),
    ("GET", "/User/Profile/", b"Cannot GET /User/Profile/"),
    ("GET", "/user/a<b>&\"'", b"Cannot GET /user/a&lt;b&gt;&amp;&#34;&#39;"),
])
def test_unmatched_paths_give_404_text(server, method, target, body):
    status, headers, got = raw(f"{method} {target}")
    assert (status, got) == (404, body)
    assert headers["content-type"] == TEXT


def test_lower_case_method_is_invalid(server):
    status, headers, body = raw("post /user/login", b"Content-Length: 0\r\n")
    assert (status, body) == (400, b"Invalid http method")
    assert headers["content-type"] == TEXT
