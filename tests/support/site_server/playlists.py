"""Segment lists: GET "/api/v2/playlists/<recording id>" in its two forms

  ?stream=S&from=N[&av_format=F]     the segments of S that end after N whole seconds
  ?stream=S&q=(tag_id:ID,...)        the tag form: every segment of S (tags do not narrow it here)

answered from DATA/playlists/<recording id>/<stream>.json, a list of {"time": seconds,
"path": text or null}. The reply is a JSON array of {"number", "time", "path"} ("number" counts
from 0), wrapped as {"json": [...]} when the settings say "playlist_envelope": true. A stream or
recording without a list is 404; a query off that form is 400.

Live mode (POST /_control/playlists/live {"initial": 1, "interval": 1.0}; {"live": false} ends
it): every stream then lists `initial` segments when the mode starts and one more each
`interval` seconds, up to its whole list.
"""

import json
import os
import re
import time

from aiohttp import web

import wire

TAG_QUERY = re.compile(r"^\((tag_id:[0-9A-Za-z-]+(,tag_id:[0-9A-Za-z-]+)*)?\)$")


def visible_count(state, total):
    live = state.settings.get("live")
    if not live:
        return total
    grown = int((time.monotonic() - live["since"]) / live["interval"])
    return min(total, live["initial"] + grown)


def bad_request(text):
    return web.Response(status=400, text=text, content_type="text/plain")


def register(app, state):
    async def get(request):
        recording = request.match_info["recording"]
        query = request.query
        stream = query.get("stream")
        if not stream:
            return bad_request("playlist query needs 'stream'")
        if "q" in query:
            if "from" in query or not TAG_QUERY.match(query["q"]):
                return bad_request("tag query must be q=(tag_id:ID,...) alone: %r" % query["q"])
            start = None
        else:
            try:
                start = int(query.get("from", ""))
            except ValueError:
                return bad_request("'from' must be whole seconds: %r" % query.get("from"))

        path = state.data_path(stream + ".json", within=("playlists", recording))
        if recording in (".", "..") or path is None or not os.path.isfile(path):
            raise web.HTTPNotFound()
        with open(path) as f:
            entries = json.load(f)

        reply = []
        end = 0.0
        for number, entry in enumerate(entries[:visible_count(state, len(entries))]):
            end += float(entry["time"])
            if start is None or end > start:
                reply.append({"number": number, "time": entry["time"], "path": entry.get("path")})
        if state.settings.get("playlist_envelope"):
            reply = {"json": reply}
        body = json.dumps(reply).encode("utf-8")
        deflate = state.settings.get("deflate", True) and wire.accepts_deflate(request)
        return wire.reply(request, 200, body, "application/json", deflate)

    async def post_live(request):
        try:
            spec = json.loads(await request.text() or "{}")
            if not isinstance(spec, dict):
                raise ValueError("live mode must be an object")
            if spec.get("live", True) is False:
                state.settings["live"] = None
            else:
                interval = float(spec.get("interval", 1.0))
                if interval <= 0:
                    raise ValueError("interval must be positive")
                state.settings["live"] = {"initial": int(spec.get("initial", 1)),
                                          "interval": interval, "since": time.monotonic()}
        except (ValueError, TypeError) as e:
            return web.Response(status=400, text="bad live mode: %s" % e)
        return web.json_response({"live": state.settings["live"]})

    app.router.add_get(wire.API_PREFIX + "playlists/{recording}", get)
    app.router.add_post(wire.CONTROL_PREFIX + "playlists/live", post_live)
