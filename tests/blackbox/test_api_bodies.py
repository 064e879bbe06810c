"""Request bodies end to end: content types, form, multipart and XML readers, content encodings."""

import gzip
import json
import zlib

import brotli
import pytest

from api_client import account, new_email, request

CANNOT_PARSE = b'{"error":"Cannot parse JSON"}'


@pytest.fixture(scope="module")
def shopper(server):
    return account(server.database, password="pw-bodies")


def login_with(body, content_type, encoding=None):
    headers = {"Content-Type": content_type}
    if encoding is not None:
        headers["Content-Encoding"] = encoding
    return request("POST", "/user/login", body, headers=headers)


def login_json(shopper):
    return json.dumps({"email": shopper.email, "password": shopper.password}).encode()


@pytest.mark.parametrize("content_type,ok", [
    ("application/json", True),
    ("application/json; charset=utf-8", True),
    ("APPLICATION/JSON", True),
    ("text/json", True),
    ("application/vnd.api+json", True),
    ("application/vnd.api+json; charset=utf-8", True),
    ("text/plain", False),
    ("application/octet-stream", False),
    ("", False),
    (None, False),
])
def test_json_content_types(server, shopper, content_type, ok):
    headers = {} if content_type is None else {"Content-Type": content_type}
    res = request("POST", "/user/login", login_json(shopper), headers=headers)
    if ok:
        assert res.status == 200, res
    else:
        assert (res.status, res.body) == (400, CANNOT_PARSE)


@pytest.mark.parametrize("name,encoding,encode,ok", [
    ("gzip", "gzip", gzip.compress, True),
    ("deflate", "deflate", zlib.compress, True),
    ("br", "br", brotli.compress, True),
    ("brotli", "brotli", brotli.compress, True),
    # Items are undone in the order listed.
    ("gzip then br", "gzip, br", lambda b: gzip.compress(brotli.compress(b)), True),
    # Matching is case-sensitive: GZIP is not undone and the compressed bytes are not JSON.
    ("capitals", "GZIP", gzip.compress, False),
    ("corrupt gzip", "gzip", lambda b: gzip.compress(b)[:-6], False),
    ("unknown single item keeps the body", "x-custom", lambda b: b, True),
])
def test_content_encodings(server, shopper, name, encoding, encode, ok):
    res = login_with(encode(login_json(shopper)), "application/json", encoding)
    if ok:
        assert res.status == 200, (name, res)
    else:
        assert (res.status, res.body) == (400, CANNOT_PARSE), name


def test_decompressed_body_is_capped(server):
    # A small gzip body that inflates past 4 MiB is refused, not expanded without bound.
    bomb = gzip.compress(b'{"email":"' + b"a" * (5 * 1024 * 1024) + b'","password":"x"}')
    assert len(bomb) < 64 * 1024
    res = login_with(bomb, "application/json", "gzip")
    assert (res.status, res.body) == (400, CANNOT_PARSE)


def test_login_by_form_and_xml(server, shopper):
    form = f"email={shopper.email}&password={shopper.password}".replace("@", "%40")
    assert login_with(form, "application/x-www-form-urlencoded").status == 200
    xml = f"<login><Email>{shopper.email}</Email><Password>{shopper.password}</Password></login>"
    assert login_with(xml, "application/xml").status == 200
    assert login_with(xml, "text/xml; charset=utf-8").status == 200
    # The vendor suffix rule makes soap+xml an XML body.
    assert login_with(xml, "application/soap+xml; charset=utf-8").status == 200
    # XML element names are matched exactly: the JSON keys do not fill the record.
    lower = f"<login><email>{shopper.email}</email><password>{shopper.password}</password></login>"
    assert login_with(lower, "application/xml").json()["message"] == "Invalid email"


def test_register_by_form_with_addresses(server):
    email = new_email()
    form = (f"username=Form+User&EMAIL={email.replace('@', '%40')}&password=pw&is_admin=on"
            "&delivery_addresses[1][Ward]=W2&delivery_addresses.0.country=VN&delivery_addresses.1.isdefault=true")
    res = request("POST", "/user/register", form, headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert res.status == 201, res
    data = res.json()["data"]
    assert (data["username"], data["email"], data["is_admin"]) == ("Form User", email, False)
    addresses = data["delivery_addresses"]
    assert [a["country"] for a in addresses] == ["VN", ""]
    assert (addresses[1]["ward"], addresses[1]["is_default"]) == ("W2", True)


@pytest.mark.parametrize("name,form", [
    ("address index above 99", "delivery_addresses.100.ward=x"),
    ("is_admin not a boolean word", "is_admin=yes"),
    ("empty _id", "_id="),
])
def test_unreadable_forms(server, name, form):
    res = request("POST", "/user/register", f"email={new_email()}&password=pw&{form}",
                  headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert (res.status, res.body) == (400, CANNOT_PARSE), name


def test_form_address_index_99_is_accepted(server):
    res = request("POST", "/user/register", f"email={new_email()}&password=pw&delivery_addresses.99.ward=last",
                  headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert res.status == 201, res
    addresses = res.json()["data"]["delivery_addresses"]
    assert len(addresses) == 100 and addresses[99]["ward"] == "last"


def test_register_by_multipart_ignores_files(server):
    email = new_email()
    boundary = "----shopboundary"
    parts = [
        ("username", None, "Multi"),
        ("email", None, email),
        ("password", None, "pw"),
        ("avatar", "me.png", "\x89PNG not a text field"),
    ]
    body = ""
    for name, filename, value in parts:
        disposition = f'form-data; name="{name}"' + (f'; filename="{filename}"' if filename else "")
        body += f"--{boundary}\r\nContent-Disposition: {disposition}\r\n\r\n{value}\r\n"
    body += f"--{boundary}--\r\n"
    res = request("POST", "/user/register", body,
                  headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
    assert res.status == 201, res
    data = res.json()["data"]
    assert (data["username"], data["email"]) == ("Multi", email)


def test_register_by_xml(server):
    email = new_email()
    xml = (f"<user><Username>Xml</Username><Email>{email}</Email><Password>pw</Password>"
           "<IsAdmin>true</IsAdmin><DeliveryAddresses><Ward>W</Ward><IsDefault>true</IsDefault>"
           "</DeliveryAddresses></user>")
    res = request("POST", "/user/register", xml, headers={"Content-Type": "application/xml"})
    assert res.status == 201, res
    data = res.json()["data"]
    assert (data["username"], data["email"], data["is_admin"]) == ("Xml", email, False)
    assert [(a["ward"], a["is_default"]) for a in data["delivery_addresses"]] == [("W", True)]


@pytest.mark.parametrize("name,body", [
    ("empty body", b""),
    ("two values", b"{} {}"),
    ("is_admin as a string", b'{"is_admin":"true"}'),
    ("_id of 23 digits", b'{"_id":"0123456789abcdef0123456"}'),
    ("array", b"[]"),
])
def test_unreadable_json(server, name, body):
    res = request("POST", "/user/register", body, headers={"Content-Type": "application/json"})
    assert (res.status, res.body) == (400, CANNOT_PARSE), name


def test_json_keys_ignore_letter_case(server):
    email = new_email()
    res = request("POST", "/user/register", {"UserName": "Cased", "EMAIL": email, "Password": "pw", "extra": [1]})
    assert res.status == 201, res
    assert (res.json()["data"]["username"], res.json()["data"]["email"]) == ("Cased", email)
