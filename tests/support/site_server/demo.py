"""The cloud's side of a demo site (tools/make_demo_site): GET "/api/v2/customers/<code>" answers
DATA/api/v2/customers/<code>.json (DATA being the site's "cloud" folder; the customer inside the
service's envelope, under "json") with every site's local
and remote address set to the running site server, so that a client that looks the customer up
finds the site on loopback. Registered on the cloud's own server, before `api`."""

import json
import os

from aiohttp import web

import api
import wire


def make_register(site_address):
    def register(app, state):
        async def customer(request):
            path = state.data_path(request.match_info["code"] + ".json", within=("api", "v2", "customers"))
            if path is None or not os.path.isfile(path):
                raise web.HTTPNotFound()
            with open(path) as f:
                document = json.load(f)
            for site in document.get("json", {}).get("sites", []):
                site["local_address"] = site_address
                site["remote_address"] = site_address
            data = json.dumps(document, sort_keys=True).encode("utf-8")
            etag = api.etag_of(data)
            state.issued_etags.add(etag)
            if request.headers.get("If-None-Match") == etag:
                return wire.reply(request, 304, headers={"ETag": etag})
            deflate = state.settings.get("deflate", True) and wire.accepts_deflate(request)
            return wire.reply(request, 200, data, "application/json", deflate, {"ETag": etag})

        app.router.add_get(wire.API_PREFIX + "customers/{code}", customer)

    return register
