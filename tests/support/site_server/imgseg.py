"""The image-segmentation service: a websocket at "<any path>/imgseg". A request is a text frame
followed by one binary frame; the server checks the text's meaning and the PNG's header against
it, then sends the next scripted answer (nothing when none is scripted).

The text frame must be, as JSON, {"$_type": "seg_img_request_t", "input_im": {"format": "png",
"name": "image", "shape": [W, H, 3]}, "n_binary_blocks": 1, "request_name": "rpc_seg_img"}, and
the binary frame a PNG of W columns and H rows; a request that breaks this gets its "problem"
text in the log (the answer is sent all the same).

Control (a reset forgets connections and answers; open connections are closed):
  POST /_control/imgseg/script  an answer or a list of them, appended:
        {"frames": [{"text": T} | {"binary_base64": B}, ...], "close": bool (default false)}
        close: the server closes the connection (code 1001) after the frames
  POST /_control/imgseg/send    {"text": T} | {"binary_base64": B} -> {"sent": n}: one frame to
        every open connection now
  POST /_control/imgseg/close   -> {"closed": n}: closes every open connection (code 1001)
  GET  /_control/imgseg         {"connections": [{"id", "target", "frames" (texts; binary ones as
        {"binary_base64": ...}), "requests": [{"request" (the parsed text or null),
        "image_base64", "problem" (text or null)}], "closed"}, ...]}
"""

import asyncio
import base64
import json
import struct

from aiohttp import WSMsgType, web

import wire

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data):
    """(width, height) from a PNG's header, or None."""
    if len(data) < 24 or data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def request_problem(request, image):
    if not isinstance(request, dict):
        return "no request text before the image"
    meta = request.get("input_im")
    shape = meta.get("shape") if isinstance(meta, dict) else None
    if not (isinstance(shape, list) and len(shape) == 3 and shape[2] == 3
            and all(isinstance(v, int) and not isinstance(v, bool) and v > 0 for v in shape)):
        return "bad input_im shape"
    expected = {"$_type": "seg_img_request_t",
                "input_im": {"format": "png", "name": "image", "shape": shape},
                "n_binary_blocks": 1, "request_name": "rpc_seg_img"}
    if request != expected:
        return "request differs from %s" % json.dumps(expected, sort_keys=True)
    size = png_size(image)
    if size is None:
        return "image is not a PNG"
    if size != (shape[0], shape[1]):
        return "PNG is %dx%d, announced %dx%d" % (size[0], size[1], shape[0], shape[1])
    return None


async def send_frame(ws, frame):
    if "binary_base64" in frame:
        await ws.send_bytes(base64.b64decode(frame["binary_base64"]))
    else:
        await ws.send_str(frame["text"])


def register(app, state):
    connections = []
    answers = []
    sockets = []

    def forget():
        answers.clear()
        connections.clear()
        for ws in sockets:
            if not ws.closed:
                # Closing waits for the peer; a reset must not.
                asyncio.get_running_loop().create_task(ws.close(code=1001))
        sockets.clear()

    state.reset_hooks.append(forget)

    async def imgseg(request):
        ws = web.WebSocketResponse()
        await ws.prepare(request)
        record = {"id": len(connections) + 1, "target": request.path_qs, "frames": [],
                  "requests": [], "closed": False}
        connections.append(record)
        sockets.append(ws)
        text = None
        try:
            async for message in ws:
                if message.type == WSMsgType.TEXT:
                    record["frames"].append(message.data)
                    try:
                        text = json.loads(message.data)
                    except ValueError:
                        text = None
                    continue
                if message.type != WSMsgType.BINARY:
                    continue
                record["frames"].append(
                    {"binary_base64": base64.b64encode(message.data).decode("ascii")})
                record["requests"].append({
                    "request": text,
                    "image_base64": base64.b64encode(message.data).decode("ascii"),
                    "problem": request_problem(text, message.data)})
                text = None
                if not answers:
                    continue
                answer = answers.pop(0)
                for frame in answer.get("frames", []):
                    await send_frame(ws, frame)
                if answer.get("close"):
                    await ws.close(code=1001)
                    break
        finally:
            record["closed"] = True
        return ws

    async def post_script(request):
        try:
            value = json.loads(await request.text())
            items = value if isinstance(value, list) else [value]
            for item in items:
                for frame in item.get("frames", []):
                    if "binary_base64" in frame:
                        base64.b64decode(frame["binary_base64"], validate=True)
                    elif not isinstance(frame["text"], str):
                        raise TypeError("text must be a string")
        except (ValueError, KeyError, TypeError, AttributeError) as e:
            return web.Response(status=400, text="bad imgseg script: %s" % e)
        answers.extend(items)
        return web.json_response({"answers": len(answers)})

    async def post_send(request):
        try:
            frame = json.loads(await request.text())
            if "binary_base64" not in frame and not isinstance(frame["text"], str):
                raise TypeError("text must be a string")
        except (ValueError, KeyError, TypeError) as e:
            return web.Response(status=400, text="bad imgseg send: %s" % e)
        sent = 0
        for ws in list(sockets):
            if not ws.closed:
                await send_frame(ws, frame)
                sent += 1
        return web.json_response({"sent": sent})

    async def post_close(request):
        closed = 0
        for ws in list(sockets):
            if not ws.closed:
                await ws.close(code=1001)
                closed += 1
        return web.json_response({"closed": closed})

    async def get_imgseg(request):
        return web.json_response({"connections": connections})

    # The control resource first: the websocket's pattern would match its path too.
    app.router.add_get(wire.CONTROL_PREFIX + "imgseg", get_imgseg)
    app.router.add_get(r"/{base:(.*/)?}imgseg", imgseg)
    app.router.add_post(wire.CONTROL_PREFIX + "imgseg/script", post_script)
    app.router.add_post(wire.CONTROL_PREFIX + "imgseg/send", post_send)
    app.router.add_post(wire.CONTROL_PREFIX + "imgseg/close", post_close)
