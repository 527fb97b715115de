"""The PTZ relay: a websocket at "<any path>/onvif" that takes text frames from the client only,
each one JSON object, and checks its meaning (not its layout: any valid JSON will do):

- the first message of a connection must be {"method": "connect", "params": {"address": A,
  "pass": P, "user": U}} with A a text and P, U texts or null;
- {"method": "ptzMove", "params": {"address": A, "speed": {"x", "y", "z"}}}: floating-point
  numbers in [-1, 1];
- {"method": "ptzStop", "params": {"address": A, "speed": {"x": 0, "y": 0, "z": 0}}}: integer zeros;
- {"method": "startWiper", "params": {"address": A}}.

A's must be the connect's address. Every broken rule is kept as a "problem" text; nothing is ever
answered. A floating-point zero keeps its sign in the log (JSON "-0.0").

Control (a reset forgets connections; open ones are closed):
  GET  /_control/onvif        {"connections": [{"id", "target", "messages" (parsed), "problems",
                               "closed"}, ...]}
  POST /_control/onvif/close  -> {"closed": n}: closes every open connection (code 1001)
"""

import asyncio
import json
import math

from aiohttp import WSMsgType, web

import wire


def is_text_or_null(value):
    return value is None or isinstance(value, str)


def speed_problem(method, speed):
    if not isinstance(speed, dict) or sorted(speed) != ["x", "y", "z"]:
        return "%s: speed must hold exactly x, y and z" % method
    for axis in ("x", "y", "z"):
        value = speed[axis]
        if method == "ptzStop":
            if type(value) is not int or value != 0:
                return "ptzStop: %s must be the integer 0" % axis
        elif type(value) is not float or math.isnan(value) or not -1.0 <= value <= 1.0:
            return "ptzMove: %s must be a floating-point number in [-1, 1]" % axis
    return None


def message_problem(value, first, address):
    """What breaks the relay's rules in one message, or None."""
    if not isinstance(value, dict) or sorted(value) != ["method", "params"]:
        return "a message holds exactly method and params"
    method, params = value["method"], value["params"]
    if not isinstance(params, dict):
        return "params must be an object"
    if first and method != "connect":
        return "the first message must be connect"
    if method == "connect":
        if not first:
            return "connect only opens a connection"
        if sorted(params) != ["address", "pass", "user"]:
            return "connect: params hold exactly address, pass and user"
        if not isinstance(params["address"], str):
            return "connect: address must be a text"
        if not is_text_or_null(params["user"]) or not is_text_or_null(params["pass"]):
            return "connect: user and pass are texts or null"
        return None
    if params.get("address") != address:
        return "%s: address differs from the connect's" % method
    if method in ("ptzMove", "ptzStop"):
        if sorted(params) != ["address", "speed"]:
            return "%s: params hold exactly address and speed" % method
        return speed_problem(method, params["speed"])
    if method == "startWiper":
        return None if sorted(params) == ["address"] else "startWiper: params hold only address"
    return "unknown method %r" % (method,)


def register(app, state):
    connections = []
    sockets = []

    def forget():
        connections.clear()
        for ws in sockets:
            if not ws.closed:
                asyncio.get_running_loop().create_task(ws.close(code=1001))
        sockets.clear()

    state.reset_hooks.append(forget)

    async def onvif(request):
        ws = web.WebSocketResponse()
        await ws.prepare(request)
        record = {"id": len(connections) + 1, "target": request.path_qs, "messages": [],
                  "problems": [], "closed": False}
        connections.append(record)
        sockets.append(ws)
        address = None
        try:
            async for message in ws:
                if message.type != WSMsgType.TEXT:
                    record["problems"].append("only text frames are sent")
                    continue
                try:
                    value = json.loads(message.data)
                except ValueError:
                    record["problems"].append("not JSON: %r" % message.data[:80])
                    continue
                first = not record["messages"]
                record["messages"].append(value)
                problem = message_problem(value, first, address)
                if problem:
                    record["problems"].append(problem)
                elif first:
                    address = value["params"]["address"]
        finally:
            record["closed"] = True
        return ws

    async def get_onvif(request):
        return web.json_response({"connections": connections})

    async def post_close(request):
        closed = 0
        for ws in list(sockets):
            if not ws.closed:
                await ws.close(code=1001)
                closed += 1
        return web.json_response({"closed": closed})

    # The control resource first: the websocket's pattern would match its path too.
    app.router.add_get(wire.CONTROL_PREFIX + "onvif", get_onvif)
    app.router.add_get(r"/{base:(.*/)?}onvif", onvif)
    app.router.add_post(wire.CONTROL_PREFIX + "onvif/close", post_close)
