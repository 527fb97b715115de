"""Segment files: GET "/segments/<recording id>/<path>" serves DATA/segments/<recording id>/<path>
as it is (never compressed)."""

import os

from aiohttp import web

import wire


def register(app, state):
    async def get(request):
        recording = request.match_info["recording"]
        path = state.data_path(request.match_info["tail"], within=("segments", recording))
        if recording in (".", "..") or path is None or not os.path.isfile(path):
            raise web.HTTPNotFound()
        with open(path, "rb") as f:
            data = f.read()
        return wire.reply(request, 200, data, "application/octet-stream")

    app.router.add_get("/segments/{recording}/{tail:.+}", get)
