#!/usr/bin/python3
"""The test site server's demo mode over a demo site: the cloud's customer lookup over TLS,
trusted through the demo's own CA only, names the running site; the site answers the poll's
routes, the recording and its playlists; wrong requests still get 400; the demo user signs in
with the generated password only, and renews the sign-in; the three embedded pages are served.

    check_demo_server.py DIR
"""

import http.client
import json
import os
import ssl
import stat
import subprocess
import sys
import urllib.parse
import zlib

import jwt

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "site_server",
                      "site_server.py")
failures = []


def expect(ok, text):
    if not ok:
        failures.append(text)
        print("FAIL: " + text, file=sys.stderr)


def get(connection, path, headers=None):
    connection.request("GET", path, headers=dict({"Accept-Encoding": "deflate"}, **(headers or {})))
    reply = connection.getresponse()
    body = reply.read()
    if reply.getheader("Content-Encoding") == "deflate":
        body = zlib.decompress(body)
    return reply.status, body


def payload(status, body):
    if status != 200:
        return None
    document = json.loads(body)
    return document["json"] if document.get("_meta", {}).get("status") == "SUCCESS" else None


def token_request(connection, demo, fields, content_type="application/x-www-form-urlencoded"):
    form = dict({"client_id": demo["sign_in"]["client_id"], "scope": "openid email offline_access"}, **fields)
    connection.request("POST", demo["sign_in"]["authority_path"] + "/oauth/token",
                       body=urllib.parse.urlencode(form), headers={"Content-Type": content_type})
    reply = connection.getresponse()
    return reply.status, json.loads(reply.read() or b"null")


def check_sign_in(top, demo, port):
    folder = os.path.join(top, "sign_in")
    for name in ("user.json", "signing_key"):
        mode = stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode)
        expect(mode == 0o600, "%s is readable beyond its owner: %o" % (name, mode))
    with open(os.path.join(top, demo["sign_in"]["credentials"])) as f:
        credentials = json.load(f)
    with open(os.path.join(folder, "signing_key")) as f:
        key = f.read().strip()
    with open(os.path.join(folder, "verifier.json")) as f:
        verifier_text = f.read()
    expect(credentials["password"] not in verifier_text, "the verifier holds the password")
    expect(credentials["email"] == demo["user"]["email"], "the credentials are %s's" % credentials["email"])

    site = http.client.HTTPConnection("127.0.0.1", port)
    wrong = [({"grant_type": "password", "username": credentials["email"], "password": credentials["password"] + "x"},
              "invalid_grant"),
             ({"grant_type": "password", "username": "nobody@demo.invalid", "password": credentials["password"]},
              "invalid_grant"),
             ({"grant_type": "password", "username": credentials["email"], "password": credentials["password"],
               "client_id": "someone-else"}, "invalid_client"),
             ({"grant_type": "client_credentials"}, "unsupported_grant_type"),
             ({"grant_type": "refresh_token", "refresh_token": "never-issued"}, "invalid_grant")]
    for fields, error in wrong:
        status, answer = token_request(site, demo, fields)
        expect(status == 400 and answer.get("error") == error, "%s: %d %s" % (fields, status, answer))
    status, answer = token_request(site, demo, {"grant_type": "password", "username": credentials["email"],
                                                "password": credentials["password"]}, "application/json")
    expect(status == 400 and answer.get("error") == "invalid_request", "a JSON body: %d %s" % (status, answer))

    status, signed_in = token_request(site, demo, {"grant_type": "password", "username": credentials["email"],
                                                   "password": credentials["password"]})
    expect(status == 200, "the demo user's sign-in: %d %s" % (status, signed_in))
    if status != 200:
        return
    claims = jwt.decode(signed_in["id_token"], key, algorithms=["HS256"])
    expect(claims["sub"] == demo["user"]["id"] and claims["email"] == credentials["email"], "claims %s" % claims)
    # The renewal the client runs, once: the refresh token is then spent.
    renew = {"grant_type": "refresh_token", "refresh_token": signed_in["refresh_token"]}
    status, renewed = token_request(site, demo, renew)
    expect(status == 200 and renewed["refresh_token"] != signed_in["refresh_token"], "renewal: %d" % status)
    status, _ = token_request(site, demo, renew)
    expect(status == 400, "a spent refresh token: %d" % status)

    # Pages: the dashboard at the address the application builds, tagging and playlists beside it.
    base = "http://127.0.0.1:%d" % port
    for path in ("/login?base_url=%s/&is_app=1&is_desktop=1" % base, "/login-korvane?base_url=%s/" % base,
                 "/tagging?session_id=%s&is_app=1&is_desktop=1" % demo["recording_id"],
                 "/playlists?session_id=%s&is_app=1&is_desktop=1" % demo["recording_id"]):
        site.request("GET", path)
        reply = reply_of(site)
        expect(reply[0] == 200 and b'src="/pages/bridge.js"' in reply[1] and credentials["password"].encode()
               not in reply[1], "page %s: %d" % (path, reply[0]))
    site.request("GET", "/pages/bridge.js")
    status, script = reply_of(site)
    for call in (b"setBearerToken", b"setUserID", b"setViewID", b"setPlayhead", b"sendShortcut",
                 b"handlers.interop.postMessage"):
        expect(status == 200 and call in script, "bridge.js lacks %s" % call.decode())


def reply_of(connection):
    reply = connection.getresponse()
    return reply.status, reply.read()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    top = sys.argv[1]
    with open(os.path.join(top, "demo.json")) as f:
        demo = json.load(f)
    server = subprocess.Popen(["/usr/bin/python3", SERVER, "--port", "0", "--demo", top],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        fields = dict(f.split("=", 1) for f in server.stdout.readline().split())
        port, cloud_port = int(fields["port"]), int(fields["cloud_port"])
        expect(fields["customer"] == demo["customer_code"], "the server names customer %s" % fields["customer"])

        trusted = ssl.create_default_context(cafile=fields["ca"])
        for host in ("127.0.0.1", "localhost"):
            cloud = http.client.HTTPSConnection(host, cloud_port, context=trusted)
            customer = payload(*get(cloud, "/api/v2/customers/" + demo["customer_code"]))
            expect(customer is not None and customer["id"] == demo["customer_id"], "lookup on %s: %s" % (host, customer))
            if customer:
                site = customer["sites"][0]
                want = "http://127.0.0.1:%d" % port
                expect(site["local_address"] == want and site["remote_address"] == want, "site addresses %s" % site)
            cloud.close()
        status, _ = get(http.client.HTTPSConnection("127.0.0.1", cloud_port, context=trusted),
                        "/api/v2/customers/NOBODY00")
        expect(status == 404, "an unknown customer: %d" % status)
        # Without the demo's CA the cloud is not trusted.
        try:
            get(http.client.HTTPSConnection("127.0.0.1", cloud_port, context=ssl.create_default_context()),
                "/api/v2/customers/" + demo["customer_code"])
            expect(False, "the cloud passed without the demo's CA")
        except ssl.SSLError:
            pass

        site = http.client.HTTPConnection("127.0.0.1", port)
        for path, kind in (("sources", list), ("views", list), ("livestreams/alive", list),
                           ("recordings/active", list), ("users/" + demo["user"]["id"], dict),
                           ("recordings/" + demo["recording_id"], dict)):
            value = payload(*get(site, "/api/v2/" + path))
            expect(isinstance(value, kind), "GET /api/v2/%s: %r" % (path, value))
        status, body = get(site, "/api/v2/playlists/%s?stream=cam3&from=0" % demo["recording_id"])
        entries = json.loads(body) if status == 200 else []
        expect(len(entries) == demo["segments"], "cam3's playlist: %d %s" % (status, body[:80]))
        if entries:
            site.request("GET", "/segments/%s/%s" % (demo["recording_id"], entries[0]["path"]))
            reply = site.getresponse()
            expect(reply.status == 200 and reply.read()[4:8] == b"ftyp", "the first segment: %d" % reply.status)
        status, _ = get(site, "/api/v2/sources", {"If-None-Match": '"not-issued"'})
        expect(status == 400, "a foreign ETag: %d" % status)
        check_sign_in(top, demo, port)
    finally:
        server.terminate()
        server.wait(timeout=10)
    if failures:
        sys.exit("%d checks failed" % len(failures))
    print("demo server checked")


if __name__ == "__main__":
    main()
