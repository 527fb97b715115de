"""The REST API: GET "/api/v2/<path>" serves DATA/api/v2/<path>.json with a strong ETag and a 304
for a matching If-None-Match, zlib-deflated when the request accepts it (unless the settings say
deflate false). POST answers 201 with the posted body, PUT and PATCH answer 204; the request log keeps
what was sent.

Modules that serve computed API resources (playlists, ping, ...) register their routes before
this one: its catch-all route goes last."""

import hashlib
import os

from aiohttp import web

import wire


def etag_of(data):
    return '"%s"' % hashlib.sha256(data).hexdigest()[:32]


def register(app, state):
    async def get(request):
        path = state.data_path(request.match_info["tail"] + ".json", within=("api", "v2"))
        if path is None or not os.path.isfile(path):
            raise web.HTTPNotFound()
        with open(path, "rb") as f:
            data = f.read()
        etag = etag_of(data)
        state.issued_etags.add(etag)
        if request.headers.get("If-None-Match") == etag:
            return wire.reply(request, 304, headers={"ETag": etag})
        deflate = state.settings.get("deflate", True) and wire.accepts_deflate(request)
        return wire.reply(request, 200, data, "application/json", deflate, {"ETag": etag})

    async def post(request):
        body = await request.read()
        return wire.reply(request, 201, body, "application/json")

    async def put(request):
        return wire.reply(request, 204)

    app.router.add_get(wire.API_PREFIX + "{tail:.*}", get)
    app.router.add_post(wire.API_PREFIX + "{tail:.*}", post)
    app.router.add_put(wire.API_PREFIX + "{tail:.*}", put)
    app.router.add_patch(wire.API_PREFIX + "{tail:.*}", put)
