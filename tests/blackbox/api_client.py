"""A small HTTP client, token maker and database helpers for the API black-box tests."""

import base64
import functools
import hashlib
import hmac
import http.client
import json
import time
import uuid

from conftest import HOST, PORT, SECRET, mongo_uri


class Response:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # lower-cased names
        self.body = body

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"<{self.status} {self.headers.get('content-type')} {self.body[:300]!r}>"


def request(method, path, body=b"", headers=None, token=None):
    """One request on a fresh connection. A dict or list body is sent as JSON."""
    hdrs = dict(headers or {})
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
        hdrs.setdefault("Content-Type", "application/json")
    elif isinstance(body, str):
        body = body.encode()
    if token is not None:
        hdrs["Authorization"] = "Bearer " + token
    conn = http.client.HTTPConnection(HOST, PORT, timeout=15)
    try:
        conn.request(method, path, body=body, headers=hdrs)
        resp = conn.getresponse()
        data = resp.read()
        return Response(resp.status, resp.reason, {k.lower(): v for k, v in resp.getheaders()}, data)
    finally:
        conn.close()


def compact(value):
    return json.dumps(value, separators=(",", ":"))


# ---- tokens -------------------------------------------------------------------------------------

def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


DIGESTS = {"HS256": hashlib.sha256, "HS384": hashlib.sha384, "HS512": hashlib.sha512}


def make_token(claims, alg="HS256", key=SECRET, header=None, raw_claims=None):
    """A compact token; `raw_claims` (bytes) replaces the JSON of `claims` when given."""
    header = {"alg": alg, "typ": "JWT"} if header is None else header
    head = b64url(compact(header).encode())
    payload = b64url(raw_claims if raw_claims is not None else compact(claims).encode())
    digest = DIGESTS.get(alg, hashlib.sha256)
    sig = b64url(hmac.new(key.encode(), f"{head}.{payload}".encode(), digest).digest())
    return f"{head}.{payload}.{sig}"


def token_claims(token):
    return json.loads(b64url_decode(token.split(".")[1]))


# ---- accounts -----------------------------------------------------------------------------------

def new_email(tag="user"):
    return f"{tag}-{uuid.uuid4().hex[:10]}@shop.test"


def register(email=None, password="pw-123456", **fields):
    body = {"username": fields.pop("username", "shopper"), "email": email or new_email(), "password": password}
    body.update(fields)
    return request("POST", "/user/register", body)


def login(email, password="pw-123456"):
    return request("POST", "/user/login", {"email": email, "password": password})


class Account:
    """A registered user and the token of its latest login."""

    def __init__(self, email, password, user, token):
        self.email = email
        self.password = password
        self.user = user
        self.token = token

    @property
    def id(self):
        return self.user["_id"]


def account(database, admin=False, password="pw-123456"):
    """Registers a user; an administrator gets its flag set in the database before logging in,
    as an operator would do it."""
    email = new_email("admin" if admin else "user")
    reg = register(email, password)
    assert reg.status == 201, reg
    user_id = reg.json()["data"]["_id"]
    if admin:
        set_admin(database, user_id, True)
    res = login(email, password)
    assert res.status == 200, res
    data = res.json()["data"]
    return Account(email, password, data["data"], data["token"])


# ---- database -----------------------------------------------------------------------------------

@functools.lru_cache(maxsize=None)
def _client(uri):
    import pymongo

    return pymongo.MongoClient(uri, serverSelectionTimeoutMS=5000)


def users(database):
    return _client(mongo_uri())[database]["users"]


def stored(database, user_id):
    from bson import ObjectId

    return users(database).find_one({"_id": ObjectId(user_id)})


def set_admin(database, user_id, flag):
    from bson import ObjectId

    result = users(database).update_one({"_id": ObjectId(user_id)}, {"$set": {"is_admin": flag}})
    assert result.matched_count == 1


# ---- log ----------------------------------------------------------------------------------------

class LogCursor:
    """Reads what the server logged since the cursor was made or last read."""

    def __init__(self, server):
        self.server = server
        self.offset = len(server.stderr())

    def new(self, settle=0.2):
        time.sleep(settle)  # the log line of a request may land just after its answer
        text = self.server.stderr()
        fresh = text[self.offset:]
        self.offset = len(text)
        return fresh
