"""Accounts end to end: registration, login, update and deletion against the real database."""

import re
import time

import pytest

from api_client import (LogCursor, account, compact, login, new_email, register, request, set_admin,
                        stored, token_claims, users)

HEX24 = re.compile(r"^[0-9a-f]{24}$")
NOT_FOUND = b'{"status":404,"message":"User not found","error":"StatusNotFound"}'
DELETED = b'{"status":200,"message":"User deleted successfully"}'
UPDATE_FORBIDDEN = (b'{"status":403,"message":"You do not have permission to update this user",'
                    b'"error":"StatusForbidden"}')
DELETE_FORBIDDEN = (b'{"status":403,"message":"You do not have permission to delete this user",'
                    b'"error":"StatusForbidden"}')


def user_json(user):
    """The seven members in their fixed order, written compactly."""
    keys = ["_id", "username", "email", "password", "phone_number", "is_admin", "delivery_addresses"]
    return compact({k: user[k] for k in keys})


def test_register_login_update_delete(server):
    email = new_email()
    log = LogCursor(server)

    reg = register(email, "pw-123456", username="Ann", phone_number="0901", is_admin=True,
                   _id="65a1b2c3d4e5f60718293a4b")
    assert reg.status == 201, reg
    assert reg.headers["content-type"] == "application/json"
    user = reg.json()["data"]
    # The body's _id and is_admin are not taken; the password comes back as its bcrypt hash.
    assert HEX24.match(user["_id"]) and user["_id"] != "65a1b2c3d4e5f60718293a4b"
    assert user["is_admin"] is False
    assert user["password"].startswith("$2a$10$") and len(user["password"]) == 60
    assert reg.body == (b'{"status":201,"message":"Register successful","data":'
                        + user_json(dict(user, username="Ann", email=email, phone_number="0901",
                                         delivery_addresses=None)).encode() + b"}")
    assert stored(server.database, user["_id"])["is_admin"] is False

    res = login(email, "pw-123456")
    assert res.status == 200, res
    token = res.json()["data"]["token"]
    assert res.body == (b'{"status":200,"message":"Login successful","data":{"data":'
                        + user_json(user).encode() + b',"token":"' + token.encode() + b'"}}')
    claims = token_claims(token)
    assert claims["userID"] == user["_id"] and claims["isAdmin"] is False
    logged = log.new()
    assert email in logged
    assert "pw-123456" not in logged

    upd = request("PUT", "/user/update", {"_id": user["_id"], "username": "Ann B"}, token=token)
    assert upd.status == 200, upd
    assert upd.json()["message"] == "User updated successfully"
    doc = stored(server.database, user["_id"])
    assert doc["username"] == "Ann B" and doc["email"] == email and doc["phone_number"] == "0901"

    dele = request("DELETE", f"/user/delete/{user['_id']}", token=token)
    assert (dele.status, dele.body) == (200, DELETED)
    assert stored(server.database, user["_id"]) is None
    assert login(email, "pw-123456").json()["message"] == "Invalid email"
    # The token outlives the account; the account is simply gone.
    again = request("DELETE", f"/user/delete/{user['_id']}", token=token)
    assert (again.status, again.body) == (404, NOT_FOUND)


def test_register_conflicts_and_failures(server):
    email = new_email()
    first = register(email, "pw-1")
    assert first.status == 201
    dup = register(email, "pw-2", username="other")
    assert dup.status == 409
    assert dup.body == b'{"status":409,"message":"User with this email already exists","error":"EmailAlreadyInUse"}'
    assert users(server.database).count_documents({"email": email}) == 1
    assert login(email, "pw-1").status == 200

    long_email = new_email()
    too_long = register(long_email, "x" * 73)
    assert too_long.status == 500
    assert too_long.body == b'{"status":500,"message":"Failed to register user","error":"failed to hash password"}'
    assert users(server.database).count_documents({"email": long_email}) == 0
    assert register(new_email(), "x" * 72).status == 201


def test_login_tells_unknown_email_from_wrong_password(server):
    acc = account(server.database)
    wrong = login(acc.email, "not-the-password")
    assert (wrong.status, wrong.body) == (
        401, b'{"status":401,"message":"Invalid password","error":"StatusUnauthorized"}')
    unknown = login(new_email(), acc.password)
    assert (unknown.status, unknown.body) == (
        401, b'{"status":401,"message":"Invalid email","error":"StatusUnauthorized"}')


@pytest.mark.parametrize("admin", [False, True], ids=["user", "admin"])
@pytest.mark.parametrize("own", [True, False], ids=["own", "other"])
@pytest.mark.parametrize("action", ["update", "delete"])
def test_permission_matrix(server, admin, own, action):
    caller = account(server.database, admin=admin)
    target = caller if own else account(server.database)
    allowed = admin or own

    if action == "update":
        res = request("PUT", "/user/update", {"_id": target.id, "phone_number": "0777"}, token=caller.token)
        assert res.status == (200 if allowed else 403), res
        assert stored(server.database, target.id)["phone_number"] == ("0777" if allowed else "")
        if not allowed:
            assert res.body == UPDATE_FORBIDDEN
    else:
        res = request("DELETE", f"/user/delete/{target.id}", token=caller.token)
        assert res.status == (200 if allowed else 403), res
        assert res.body == (DELETED if allowed else DELETE_FORBIDDEN)
        assert (stored(server.database, target.id) is None) == allowed


def test_only_administrators_set_the_admin_flag(server):
    user = account(server.database)
    res = request("PUT", "/user/update", {"_id": user.id, "is_admin": True}, token=user.token)
    assert res.status == 200
    assert res.json()["data"]["is_admin"] is False
    assert stored(server.database, user.id)["is_admin"] is False

    admin = account(server.database, admin=True)
    res = request("PUT", "/user/update", {"_id": user.id, "is_admin": True}, token=admin.token)
    assert res.status == 200 and res.json()["data"]["is_admin"] is True
    assert stored(server.database, user.id)["is_admin"] is True
    # The repository always writes the flag: an administrator's body without it clears it.
    res = request("PUT", "/user/update", {"_id": user.id, "username": "renamed"}, token=admin.token)
    assert res.status == 200
    assert stored(server.database, user.id)["is_admin"] is False


def test_update_echoes_the_body_and_keeps_left_out_fields(server):
    acc = account(server.database)
    body = {"_id": acc.id, "username": "<b>&", "delivery_addresses": [{"ward": "W1", "is_default": True}]}
    res = request("PUT", "/user/update", body, token=acc.token)
    assert res.status == 200
    assert res.body == (
        b'{"status":200,"message":"User updated successfully","data":{"_id":"' + acc.id.encode()
        + b'","username":"\\u003cb\\u003e\\u0026","email":"","password":"","phone_number":"","is_admin":false,'
        b'"delivery_addresses":[{"recipient_name":"","contact_number":"","address_line":"","ward":"W1",'
        b'"district":"","province":"","country":"","is_default":true}]}}')
    doc = stored(server.database, acc.id)
    assert doc["username"] == "<b>&"
    assert doc["email"] == acc.email
    assert doc["password"] == acc.user["password"]
    assert doc["delivery_addresses"][0]["ward"] == "W1"


def test_update_and_delete_of_missing_accounts(server):
    user = account(server.database)
    admin = account(server.database, admin=True)

    no_id = {"username": "nobody"}
    assert request("PUT", "/user/update", no_id, token=user.token).body == UPDATE_FORBIDDEN
    assert request("PUT", "/user/update", no_id, token=admin.token).body == NOT_FOUND
    unknown = "0123456789abcdef01234567"
    assert request("PUT", "/user/update", {"_id": unknown}, token=admin.token).body == NOT_FOUND

    for bad_id in ["abc", unknown, "0123456789ABCDEF0123456z"]:
        res = request("DELETE", f"/user/delete/{bad_id}", token=admin.token)
        assert (res.status, res.body) == (404, NOT_FOUND), bad_id
    # The permission test compares texts exactly: the caller's id in capitals is someone else's.
    res = request("DELETE", f"/user/delete/{user.id.upper()}", token=user.token)
    assert (res.status, res.body) == (403, DELETE_FORBIDDEN)
    assert stored(server.database, user.id) is not None


def test_admin_flag_comes_from_the_token_not_the_database(server):
    user = account(server.database)
    victim = account(server.database)
    set_admin(server.database, user.id, True)
    # The token was issued while the user was not an administrator.
    res = request("DELETE", f"/user/delete/{victim.id}", token=user.token)
    assert res.status == 403
    fresh = login(user.email, user.password).json()["data"]["token"]
    assert token_claims(fresh)["isAdmin"] is True
    assert request("DELETE", f"/user/delete/{victim.id}", token=fresh).status == 200


def test_token_lifetime_is_seven_days(server):
    acc = account(server.database)
    claims = token_claims(acc.token)
    assert abs(claims["exp"] - (int(time.time()) + 604800)) <= 5
    assert list(claims) == ["email", "exp", "isAdmin", "userID", "username"]
