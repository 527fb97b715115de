"""The sensor-data relay: a websocket at "<any path>/tracking_data_relay". The first frame of a
connection must be a relay request, a text frame with a JSON object holding "session_id" and
"stream_name" (texts) and "role" ("producer" or "consumer"); anything else is answered with
{"error": "relay request expected"} and the connection is closed.

- The first producer of a session and stream gets {"success": true}; while it holds the stream,
  another producer gets {"error": "concurrent producer", "id": <the holder's "producer_id">} and
  stays connected, its data going nowhere; unless its request has "steal_producer" true: then it
  takes the stream and gets {"success": true}, and the former holder's data go nowhere (its record
  gets "stolen": true).
- The holder's text frames go out unchanged to every consumer of the session and stream;
  {"shutdown": true} from it frees the stream and the server closes that connection.
- Consumers' frames are kept and go nowhere.

Control (relay state is kept per connection for the life of the server; tests tell theirs apart
by session id):
  GET  /_control/relay[?session_id=ID]  {"connections": [{"id", "request" (the first frame's
        object, or null), "role", "refused", "frames" (text frames after the first, as texts;
        binary ones as {"binary_base64": ...}), "replies", "shutdown", "closed", "stolen"}, ...]}
  POST /_control/relay/send {"session_id", "stream_name", "text" | "binary_base64"}
        -> {"sent": n}: one frame to every consumer of that stream
  POST /_control/relay/close {"session_id"}  -> {"closed": n}: the server closes those
        connections (websocket close code 1001)
"""

import base64
import json

from aiohttp import WSMsgType, web

import wire


class Connection:
    def __init__(self, number, ws):
        self.ws = ws
        self.record = {"id": number, "request": None, "role": None, "refused": False,
                       "frames": [], "replies": [], "shutdown": False, "closed": False,
                       "stolen": False}

    def session_id(self):
        request = self.record["request"]
        return request.get("session_id") if isinstance(request, dict) else None

    async def send(self, value):
        text = json.dumps(value)
        self.record["replies"].append(text)
        await self.ws.send_str(text)


def relay_request(message):
    if message.type != WSMsgType.TEXT:
        return None
    try:
        value = json.loads(message.data)
    except ValueError:
        return None
    if not isinstance(value, dict):
        return None
    if not isinstance(value.get("session_id"), str) or not isinstance(value.get("stream_name"), str):
        return None
    if value.get("role") not in ("producer", "consumer"):
        return None
    return value


def register(app, state):
    connections = []
    producers = {}
    consumers = {}

    async def relay(request):
        ws = web.WebSocketResponse()
        await ws.prepare(request)
        connection = Connection(len(connections) + 1, ws)
        connections.append(connection)
        record = connection.record
        key = None
        try:
            first = await ws.receive()
            value = relay_request(first)
            if value is None:
                await connection.send({"error": "relay request expected"})
                await ws.close()
                return ws
            record["request"] = value
            record["role"] = value["role"]
            key = (value["session_id"], value["stream_name"])
            if value["role"] == "producer":
                holder = producers.get(key)
                if holder is not None and value.get("steal_producer") is True:
                    holder.record["stolen"] = True
                    holder = None
                if holder is not None:
                    record["refused"] = True
                    await connection.send({"error": "concurrent producer",
                                           "id": holder.record["request"].get("producer_id")})
                else:
                    producers[key] = connection
                    await connection.send({"success": True})
            else:
                consumers.setdefault(key, []).append(connection)

            async for message in ws:
                if message.type == WSMsgType.BINARY:
                    record["frames"].append(
                        {"binary_base64": base64.b64encode(message.data).decode("ascii")})
                    continue
                if message.type != WSMsgType.TEXT:
                    continue
                record["frames"].append(message.data)
                if producers.get(key) is not connection:
                    continue
                try:
                    parsed = json.loads(message.data)
                except ValueError:
                    parsed = None
                if parsed == {"shutdown": True}:
                    record["shutdown"] = True
                    del producers[key]
                    await ws.close()
                    break
                for consumer in list(consumers.get(key, [])):
                    if not consumer.ws.closed:
                        await consumer.ws.send_str(message.data)
        finally:
            record["closed"] = True
            if key is not None:
                if producers.get(key) is connection:
                    del producers[key]
                if connection in consumers.get(key, []):
                    consumers[key].remove(connection)
        return ws

    async def get_relay(request):
        wanted = request.query.get("session_id")
        return web.json_response({"connections": [
            c.record for c in connections if wanted is None or c.session_id() == wanted]})

    async def post_send(request):
        try:
            spec = json.loads(await request.text())
            key = (spec["session_id"], spec["stream_name"])
            binary = base64.b64decode(spec["binary_base64"]) if "binary_base64" in spec else None
            text = None if binary is not None else spec["text"]
        except (ValueError, KeyError, TypeError) as e:
            return web.Response(status=400, text="bad relay send: %s" % e)
        sent = 0
        for consumer in list(consumers.get(key, [])):
            if consumer.ws.closed:
                continue
            if binary is not None:
                await consumer.ws.send_bytes(binary)
            else:
                await consumer.ws.send_str(text)
            sent += 1
        return web.json_response({"sent": sent})

    async def post_close(request):
        try:
            wanted = json.loads(await request.text())["session_id"]
        except (ValueError, KeyError, TypeError) as e:
            return web.Response(status=400, text="bad relay close: %s" % e)
        closed = 0
        for connection in connections:
            if connection.session_id() == wanted and not connection.ws.closed:
                await connection.ws.close(code=1001)
                closed += 1
        return web.json_response({"closed": closed})

    app.router.add_get(r"/{base:(.*/)?}tracking_data_relay", relay)
    app.router.add_get(wire.CONTROL_PREFIX + "relay", get_relay)
    app.router.add_post(wire.CONTROL_PREFIX + "relay/send", post_send)
    app.router.add_post(wire.CONTROL_PREFIX + "relay/close", post_close)
