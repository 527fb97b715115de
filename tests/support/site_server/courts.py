"""Court pictures: GET "/api/v2/courts/<court id>/thumbnail" serves DIR/api/v2/courts/<court
id>/thumbnail.jpg as image/jpeg, whatever the query (the client names its token there); 404 when
the folder holds none. Never compressed."""

import os

from aiohttp import web

import wire


def register(app, state):
    async def thumbnail(request):
        path = state.data_path(request.match_info["court"], "thumbnail.jpg", within=("api", "v2", "courts"))
        if path is None or not os.path.isfile(path):
            raise web.HTTPNotFound()
        with open(path, "rb") as f:
            return wire.reply(request, 200, f.read(), "image/jpeg")

    app.router.add_get(wire.API_PREFIX + "courts/{court}/thumbnail", thumbnail)
