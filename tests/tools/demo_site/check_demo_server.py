#!/usr/bin/python3
"""The test site server's demo mode over a demo site: the cloud's customer lookup over TLS,
trusted through the demo's own CA only, names the running site; the site answers the poll's
routes, the recording and its playlists; wrong requests still get 400.

    check_demo_server.py DIR
"""

import http.client
import json
import os
import ssl
import subprocess
import sys
import zlib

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
    finally:
        server.terminate()
        server.wait(timeout=10)
    if failures:
        sys.exit("%d checks failed" % len(failures))
    print("demo server checked")


if __name__ == "__main__":
    main()
