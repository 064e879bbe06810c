"""The bearer-token middleware as clients meet it: its answers, and the causes it logs."""

import time

import pytest

from api_client import LogCursor, account, b64url, make_token, request

MISSING = b'{"error":"Missing or invalid token"}'
INVALID = b'{"status":401,"message":"Invalid token: Token has expired","error":"StatusUnauthorized"}'
UNAUTHORIZED = b'{"status":401,"message":"Unauthorized","error":"StatusUnauthorized"}'
NOT_FOUND = b'{"status":404,"message":"User not found","error":"StatusNotFound"}'
FORBIDDEN = (b'{"status":403,"message":"You do not have permission to delete this user",'
             b'"error":"StatusForbidden"}')

UID = "aaaaaaaaaaaaaaaaaaaaaaaa"  # matches no stored user: deletions that get through answer 404


def delete_as(authorization, target=UID):
    headers = {} if authorization is None else {"Authorization": authorization}
    return request("DELETE", f"/user/delete/{target}", headers=headers)


def now():
    return int(time.time())


def signed(claims=None, **kw):
    return make_token({"userID": UID} if claims is None else claims, **kw)


def named(rows):
    """Test ids from each row's first item, the case name, rather than from the long tokens."""
    return [pytest.param(*row, id=row[0]) for row in rows]


def replace_segment(token, index, text):
    parts = token.split(".")
    parts[index] = text
    return ".".join(parts)


def test_missing_or_empty_header(server):
    for value in [None, ""]:
        res = delete_as(value)
        assert (res.status, res.body) == (401, MISSING), value
        assert res.headers["content-type"] == "application/json"


@pytest.mark.parametrize("name,authorization,cause", named([
    ("prefix alone", "Bearer ", "token is malformed: token contains an invalid number of segments"),
    ("lower-case prefix", "bearer " + signed(), "token is malformed: could not base64 decode header"),
    ("prefix twice", "Bearer Bearer " + signed(), "token is malformed: could not base64 decode header"),
    ("four segments", "Bearer " + signed() + ".", "token is malformed: token contains an invalid number of segments"),
    ("padded header", "Bearer " + replace_segment(signed(), 0, b64url(b'{"alg":"HS256"} ') + "="),
     "token is malformed: could not base64 decode header"),
    ("claims not JSON", "Bearer " + signed(raw_claims=b"{"), "token is malformed: could not JSON decode claim"),
    ("expired", "Bearer " + signed({"userID": UID, "exp": now() - 5}),
     "token has invalid claims: token is expired"),
    ("not valid yet", "Bearer " + signed({"userID": UID, "nbf": now() + 3600}),
     "token has invalid claims: token is not valid yet"),
    ("exp as a string", "Bearer " + signed({"userID": UID, "exp": "9999999999"}),
     "token has invalid claims: invalid type for claim: exp is invalid"),
    ("tampered payload", "Bearer " + replace_segment(signed(), 1, b64url(b'{"userID":"x","isAdmin":true}')),
     "token signature is invalid: signature is invalid"),
    ("another key", "Bearer " + signed(key="not-the-server-key"), "token signature is invalid: signature is invalid"),
    ("alg none", "Bearer " + replace_segment(signed(header={"alg": "none"}), 2, ""),
     "token signature is invalid: token is unverifiable: 'none' signature type is not allowed"),
    ("RS256", "Bearer " + signed(header={"alg": "RS256"}), "token signature is invalid: key is of invalid type"),
    ("alg in lower case", "Bearer " + signed(header={"alg": "hs256"}),
     "token is unverifiable: signing method (alg) is unavailable"),
    ("alg missing", "Bearer " + signed(header={"typ": "JWT"}),
     "token is unverifiable: signing method (alg) is unspecified"),
]))
def test_refused_tokens_and_logged_causes(server, name, authorization, cause):
    log = LogCursor(server)
    res = delete_as(authorization)
    assert (res.status, res.body) == (401, INVALID), name
    logged = log.new()
    assert f"Error parsing token: {cause}" in logged, logged
    token = authorization[len("Bearer "):]
    if token:
        for segment in token.split("."):
            if len(segment) > 8:
                assert segment not in logged
    assert "Bearer" not in logged


@pytest.mark.parametrize("name,claims", [
    ("userID empty", {"userID": ""}),
    ("userID a number", {"userID": 5}),
    ("userID missing", {"isAdmin": True}),
    ("userID null", {"userID": None}),
])
def test_tokens_without_a_user_id(server, name, claims):
    res = delete_as("Bearer " + signed(claims))
    assert (res.status, res.body) == (401, UNAUTHORIZED), name


def test_claim_set_null_is_unauthorized(server):
    res = delete_as("Bearer " + signed(raw_claims=b"null"))
    assert (res.status, res.body) == (401, UNAUTHORIZED)


@pytest.mark.parametrize("name,authorization,admin", named([
    ("HS256 with prefix", "Bearer " + signed(), False),
    ("without prefix", signed(), False),
    ("HS384", "Bearer " + signed(alg="HS384"), False),
    ("HS512", "Bearer " + signed({"userID": UID, "isAdmin": True}, alg="HS512"), True),
    ("no exp", "Bearer " + signed({"userID": UID, "isAdmin": True}), True),
    ("exp in the future", "Bearer " + signed({"userID": UID, "exp": now() + 3600}), False),
    ("isAdmin a string", "Bearer " + signed({"userID": UID, "isAdmin": "true"}), False),
    ("isAdmin a number", "Bearer " + signed({"userID": UID, "isAdmin": 1}), False),
]))
def test_accepted_tokens(server, name, authorization, admin):
    # The own id passes the permission test; the handler then finds no such user.
    own = delete_as(authorization, target=UID)
    assert (own.status, own.body) == (404, NOT_FOUND), name
    # Someone else's id tells whether the token made the caller an administrator.
    other = delete_as(authorization, target="bbbbbbbbbbbbbbbbbbbbbbbb")
    assert (other.status, other.body) == ((404, NOT_FOUND) if admin else (403, FORBIDDEN)), name


def test_issued_token_carries_id_and_admin_flag(server):
    admin = account(server.database, admin=True)
    user = account(server.database)
    res = request("DELETE", f"/user/delete/{user.id}", token=admin.token)
    assert res.status == 200
    # A deleted user's token still passes the middleware: nothing is looked up there.
    res = request("PUT", "/user/update", {"_id": user.id}, token=user.token)
    assert (res.status, res.body) == (404, NOT_FOUND)
