"""The test customers of the cloud's customer lookup: GET "/api/v2/customers/<code>" answers the
two-site customer "TWOCOURT" and the eleven-site customer "ELEVENCT" inside the service's
envelope (the customer under "json"). Every site's local and remote address is this server's own
until `POST /_control/customers {"<site id>": {"local_address": A, "remote_address": B}}` names
others (a reset forgets them); `GET /_control/customers` lists the sites with their addresses.
Other codes are not matched here and fall through to the data folder's files; so does one of
these two when the data folder has a file of its own for it."""

import json
import os

from aiohttp import web

import api
import wire


def _site(number, name):
    return {"id": "c0a70000-0000-4000-8000-%012d" % number, "name": name, "hostname": "localhost"}


CUSTOMERS = {
    "TWOCOURT": {"id": "c0570000-0000-4000-8000-000000000002", "name": "Two-site customer",
                 "sites": [_site(1, "North court"), _site(2, "South court")]},
    "ELEVENCT": {"id": "c0570000-0000-4000-8000-000000000011", "name": "Eleven-site customer",
                 "sites": [_site(100 + i, "Court %d" % i) for i in range(1, 12)]},
}


def register(app, state):
    addresses = {}
    state.reset_hooks.append(addresses.clear)

    def own_address():
        return "http://127.0.0.1:%d" % state.port

    def customer_document(code):
        customer = json.loads(json.dumps(CUSTOMERS[code]))
        for site in customer["sites"]:
            chosen = addresses.get(site["id"], {})
            site["local_address"] = chosen.get("local_address", own_address())
            site["remote_address"] = chosen.get("remote_address", own_address())
        return customer

    async def customer(request):
        code = request.match_info["code"]
        own = state.data_path(code + ".json", within=("api", "v2", "customers"))
        if own is not None and os.path.isfile(own):
            with open(own, "rb") as f:
                data = f.read()
        else:
            data = json.dumps({"_meta": {"status": "SUCCESS"},
                               "json": customer_document(code)},
                              sort_keys=True).encode("utf-8")
        etag = api.etag_of(data)
        state.issued_etags.add(etag)
        if request.headers.get("If-None-Match") == etag:
            return wire.reply(request, 304, headers={"ETag": etag})
        deflate = state.settings.get("deflate", True) and wire.accepts_deflate(request)
        return wire.reply(request, 200, data, "application/json", deflate, {"ETag": etag})

    async def set_addresses(request):
        try:
            body = await request.json()
        except ValueError:
            return web.Response(status=400, text="not JSON")
        known = {site["id"] for customer in CUSTOMERS.values() for site in customer["sites"]}
        if not isinstance(body, dict) or not all(
                key in known and isinstance(value, dict)
                and all(isinstance(value.get(k, ""), str) for k in ("local_address", "remote_address"))
                for key, value in body.items()):
            return web.Response(status=400, text="want {site id: {local_address, remote_address}}")
        for key, value in body.items():
            addresses.setdefault(key, {}).update(value)
        return web.json_response({})

    async def list_customers(request):
        return web.json_response({code: customer_document(code) for code in CUSTOMERS})

    codes = "|".join(CUSTOMERS)
    app.router.add_get(wire.API_PREFIX + "customers/{code:(%s)}" % codes, customer)
    app.router.add_post(wire.CONTROL_PREFIX + "customers", set_addresses)
    app.router.add_get(wire.CONTROL_PREFIX + "customers", list_customers)
