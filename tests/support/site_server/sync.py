"""The targets of the client's offline queue: POST "/api/v2/tags" and PUT
"/api/v2/recordings/<id>". Each takes an object as JSON (any layout) with "Content-Type:
application/json" and "Authorization: Bearer <token>", and answers 200 with the object; a
missing or wrong token gets 401, another body 400. Failing statuses are scripted as usual
(POST /_control/script with the path and "status").

Settings: "bearer_token" (default null): null accepts any non-empty token, a text only itself.

Control:
  GET /_control/sync    {"tags": [object, ...], "recordings": [object, ...]}: the bodies this
                        module accepted since the last reset, in arrival order (read from the
                        request log, so a reset forgets them)
"""

import json
import re

from aiohttp import web

import wire

UUID = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")


def refusal(request, status, text):
    return wire.reply(request, status, text.encode("utf-8"), "text/plain")


async def checked_object(request, state):
    """The request's JSON object, or a refusal."""
    authorization = request.headers.getall("Authorization", [])
    expected = state.settings.get("bearer_token")
    if len(authorization) != 1 or not authorization[0].startswith("Bearer "):
        return None, refusal(request, 401, "Authorization: 'Bearer <token>' expected")
    token = authorization[0][len("Bearer "):]
    if not token or (expected is not None and token != expected):
        return None, refusal(request, 401, "Authorization: wrong bearer token")
    if request.headers.getall("Content-Type", []) != ["application/json"]:
        return None, refusal(request, 400, "Content-Type: 'application/json' expected")
    text = (await request.read()).decode("utf-8", errors="replace")
    try:
        value = json.loads(text)
    except ValueError as e:
        return None, refusal(request, 400, "body is not JSON: %s" % e)
    if not isinstance(value, dict):
        return None, refusal(request, 400, "body is not a JSON object")
    return value, None


def register(app, state):
    async def post_tag(request):
        value, refused = await checked_object(request, state)
        if refused is not None:
            return refused
        if not isinstance(value.get("id"), str) or not UUID.match(value["id"]):
            return refusal(request, 400, "tag: 'id' is no UUID")
        return wire.reply(request, 200, json.dumps(value).encode("utf-8"))

    async def put_recording(request):
        value, refused = await checked_object(request, state)
        if refused is not None:
            return refused
        if value.get("id") != request.match_info["id"]:
            return refusal(request, 400, "recording update: 'id' differs from the path")
        return wire.reply(request, 200, json.dumps(value).encode("utf-8"))

    async def accepted(request):
        bodies = {"tags": [], "recordings": []}
        for entry in state.log:
            if entry.get("status") != 200 or entry.get("scripted"):
                continue
            if entry["method"] == "POST" and entry["path"] == wire.API_PREFIX + "tags":
                bodies["tags"].append(json.loads(entry["body"]))
            elif entry["method"] == "PUT" and entry["path"].startswith(wire.API_PREFIX + "recordings/"):
                bodies["recordings"].append(json.loads(entry["body"]))
        return web.json_response(bodies)

    app.router.add_post(wire.API_PREFIX + "tags", post_tag)
    app.router.add_put(wire.API_PREFIX + "recordings/{id}", put_recording)
    app.router.add_get(wire.CONTROL_PREFIX + "sync", accepted)
