"""The stream relay: a websocket at "<any path>/rtsp/cameras/<name>" per camera stream.

A camera is set up through control first; a connection to a camera that is not set up is
refused with 404. The upgrade must carry no Sec-WebSocket-Extensions and no
Sec-WebSocket-Protocol; with "authorization" set, exactly that "Authorization" value; else 400.

Requests over the websocket (text messages):
  "request_ipc" -> the camera's "ipc_reply" ("denied" when unset)
  "describe"    -> the camera's "description": a JSON value is sent as JSON, a text verbatim
  "start i ..." -> binds a pair of loopback UDP ports per listed medium, runs the camera's
                   "sender" (argv; "{rtp_port_i}" and "{rtcp_port_i}" replaced) in its own process
                   group, and forwards every RTP datagram and every RTCP sender report of medium i
                   as one binary record: the byte i, then the datagram, in arrival order. The
                   camera's "records" (base64 texts) are sent first, as they are. The sender is
                   ended when the socket closes, and on reset.
Scripts, per camera: "close_before_description" (close instead of the reply to "describe"),
"hold_description" (no reply to "describe"; reading goes on),
"silent_after_start" (after "start" send nothing and stop reading, so pings go unanswered),
"drop_after" n (close the connection after n records), "text_after_start" (one text message
after "start").

A live source feeds several cameras from one sender that runs from its set-up until reset, as
real cameras do: it gets one loopback UDP pair per medium of each camera (as many as the camera's
description has when it is set up first, else one): "{rtp_port_<camera>_<i>}" and
"{rtcp_port_<camera>_<i>}" in its argv, "{rtp_port_<camera>}" for medium 0. A camera with
"source" set starts no sender of its own: from "start" on, the connection gets the datagrams of
the media it names, until it closes.

Control:
  POST /_control/stream_relay/camera {"name", "description", "sender", "records",
        "ipc_reply", "authorization", scripts...}  sets up (or replaces) a camera
  GET  /_control/stream_relay  {"connections": [{"id", "camera", "path", "authorization",
        "extensions", "protocol", "requests", "records", "closed"}, ...]}
  POST /_control/stream_relay/source {"name", "cameras", "sender"}  starts a live source
  POST /_control/stream_relay/reset  forgets cameras, sources and connections, ends the senders
"""

import asyncio
import base64
import json
import os
import signal
import socket
import subprocess

from aiohttp import WSMsgType, web

import wire


def bind_pair():
    for _ in range(200):
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind(("127.0.0.1", 0))
        port = rtp.getsockname()[1]
        if port % 2 or port == 65535:
            rtp.close()
            continue
        rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            rtcp.bind(("127.0.0.1", port + 1))
        except OSError:
            rtp.close()
            rtcp.close()
            continue
        for s in (rtp, rtcp):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            s.setblocking(False)
        return port, rtp, rtcp
    raise RuntimeError("no free pair of UDP ports")


def read_datagrams(s, rtcp, deliver):
    """Hands every waiting datagram of the socket to deliver; of RTCP only the sender reports."""
    try:
        while True:
            datagram = s.recv(65536)
            if rtcp and (len(datagram) < 2 or datagram[1] != 200):
                continue
            deliver(datagram)
    except (BlockingIOError, OSError):
        pass


class Session:
    """The senders and sockets of one started connection."""

    def __init__(self):
        self.sockets = []
        self.child = None

    def run(self, sender, substitutions):
        """Starts the sender in its own process group, its "{...}" words replaced."""
        argv = []
        for word in sender:
            for key, value in substitutions.items():
                word = word.replace(key, value)
            argv.append(word)
        self.child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)

    def end(self):
        if self.child is not None:
            try:
                os.killpg(self.child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.child.wait()
            self.child = None
        for s in self.sockets:
            s.close()
        self.sockets = []


def register(app, state):
    cameras = {}
    connections = []
    sessions = []
    # Per (camera, medium) of a live source: the functions that take its datagrams.
    subscribers = {}
    live_sessions = []

    def reset():
        cameras.clear()
        connections.clear()
        subscribers.clear()
        for session in live_sessions:
            try:
                loop = asyncio.get_running_loop()
                for s in session.sockets:
                    loop.remove_reader(s.fileno())
            except (RuntimeError, ValueError, OSError):
                pass
        for session in sessions + live_sessions:
            session.end()
        sessions.clear()
        live_sessions.clear()

    state.reset_hooks.append(reset)

    async def stream(request):
        name = request.match_info["name"]
        camera = cameras.get(name)
        record = {"id": len(connections) + 1, "camera": name, "path": request.path,
                  "authorization": request.headers.get("Authorization"),
                  "extensions": request.headers.get("Sec-WebSocket-Extensions"),
                  "protocol": request.headers.get("Sec-WebSocket-Protocol"),
                  "requests": [], "records": 0, "closed": False}
        connections.append(record)
        # A client that goes during the upgrade ends the handler before its reading starts.
        try:
            return await serve(request, camera, record)
        finally:
            record["closed"] = True

    async def serve(request, camera, record):
        name = request.match_info["name"]
        if camera is None:
            return web.Response(status=404, text="no camera %s" % name)
        if record["extensions"] is not None or record["protocol"] is not None:
            return web.Response(status=400, text="extension or subprotocol offered")
        if "authorization" in camera and record["authorization"] != camera["authorization"]:
            return web.Response(status=400, text="wrong authorization")
        ws = web.WebSocketResponse(autoping=True, heartbeat=None)
        await ws.prepare(request)
        session = Session()
        sessions.append(session)
        out = asyncio.Queue()
        loop = asyncio.get_running_loop()

        async def send_record(data):
            await ws.send_bytes(data)
            record["records"] += 1
            if camera.get("drop_after") is not None and record["records"] >= camera["drop_after"]:
                await ws.close()

        async def writer():
            while True:
                data = await out.get()
                if data is None or ws.closed:
                    return
                await send_record(data)

        subscription = []

        def start(indexes):
            for data in camera.get("records", []):
                out.put_nowait(base64.b64decode(data))
            if camera.get("source") is not None:
                for index in indexes:
                    take = lambda datagram, index=index: out.put_nowait(bytes([index]) + datagram)
                    subscription.append(((name, index), take))
                    subscribers.setdefault((name, index), []).append(take)
                return
            sender = camera.get("sender")
            if not sender:
                return
            substitutions = {}
            for index in indexes:
                port, rtp, rtcp = bind_pair()
                session.sockets += [rtp, rtcp]
                substitutions["{rtp_port_%d}" % index] = str(port)
                substitutions["{rtcp_port_%d}" % index] = str(port + 1)
                deliver = lambda datagram, index=index: out.put_nowait(bytes([index]) + datagram)
                loop.add_reader(rtp.fileno(), read_datagrams, rtp, False, deliver)
                loop.add_reader(rtcp.fileno(), read_datagrams, rtcp, True, deliver)
            session.run(sender, substitutions)

        write_task = asyncio.ensure_future(writer())
        try:
            async for message in ws:
                if message.type != WSMsgType.TEXT:
                    continue
                text = message.data
                record["requests"].append(text)
                if text == "request_ipc":
                    await ws.send_str(camera.get("ipc_reply", "denied"))
                elif text == "describe":
                    if camera.get("close_before_description"):
                        await ws.close()
                        break
                    if camera.get("hold_description"):
                        continue
                    description = camera.get("description")
                    await ws.send_str(description if isinstance(description, str) else json.dumps(description))
                elif text.split(" ")[0] == "start":
                    indexes = [int(word) for word in text.split(" ")[1:]]
                    start(indexes)
                    if "text_after_start" in camera:
                        await ws.send_str(camera["text_after_start"])
                    if camera.get("silent_after_start"):
                        # Neither records nor pongs: pongs are only sent while reading.
                        await asyncio.sleep(3600)
        finally:
            record["closed"] = True
            for feed, take in subscription:
                if take in subscribers.get(feed, []):
                    subscribers[feed].remove(take)
            for s in session.sockets:
                try:
                    loop.remove_reader(s.fileno())
                except (ValueError, OSError):
                    pass
            session.end()
            out.put_nowait(None)
            write_task.cancel()
        return ws

    async def post_camera(request):
        try:
            camera = json.loads(await request.text())
            name = camera["name"]
        except (ValueError, KeyError, TypeError) as e:
            return web.Response(status=400, text="bad camera: %s" % e)
        cameras[name] = camera
        return web.json_response({"name": name})

    async def post_source(request):
        try:
            source = json.loads(await request.text())
            names = list(source["cameras"])
            sender = list(source["sender"])
        except (ValueError, KeyError, TypeError) as e:
            return web.Response(status=400, text="bad source: %s" % e)
        loop = asyncio.get_running_loop()
        session = Session()
        live_sessions.append(session)

        def forward(feed):
            def deliver(datagram):
                for take in list(subscribers.get(feed, [])):
                    take(datagram)
            return deliver

        substitutions = {}
        for camera in names:
            description = cameras.get(camera, {}).get("description")
            media = description.get("media", []) if isinstance(description, dict) else []
            for index in range(max(1, len(media))):
                port, rtp, rtcp = bind_pair()
                session.sockets += [rtp, rtcp]
                for key in ["%s_%d" % (camera, index)] + ([camera] if index == 0 else []):
                    substitutions["{rtp_port_%s}" % key] = str(port)
                    substitutions["{rtcp_port_%s}" % key] = str(port + 1)
                loop.add_reader(rtp.fileno(), read_datagrams, rtp, False, forward((camera, index)))
                loop.add_reader(rtcp.fileno(), read_datagrams, rtcp, True, forward((camera, index)))
        session.run(sender, substitutions)
        return web.json_response({"name": source.get("name"), "ports": substitutions})

    async def get_connections(request):
        return web.json_response({"connections": connections})

    async def post_reset(request):
        reset()
        return web.json_response({})

    app.router.add_get(r"/{base:(.*/)?}rtsp/cameras/{name:.+}", stream)
    app.router.add_get(wire.CONTROL_PREFIX + "stream_relay", get_connections)
    app.router.add_post(wire.CONTROL_PREFIX + "stream_relay/camera", post_camera)
    app.router.add_post(wire.CONTROL_PREFIX + "stream_relay/source", post_source)
    app.router.add_post(wire.CONTROL_PREFIX + "stream_relay/reset", post_reset)
