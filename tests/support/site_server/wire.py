"""Every request passes here: it is logged, checked against the client's wire format and, when a
script names its path, answered as scripted. Control requests ("/_control/") are neither logged
nor checked."""

import asyncio
import base64
import json
import sys
import time
import zlib

from aiohttp import web

API_PREFIX = "/api/v2/"
CONTROL_PREFIX = "/_control/"
LOOPBACK_HOSTS = ("127.0.0.1", "[::1]", "localhost")


class WrongRequest(Exception):
    """The request breaks the wire format; the text is the 400 reply's body."""


def check_request(state, request, body):
    if request.version != (1, 1):
        raise WrongRequest("request line: HTTP/%d.%d instead of HTTP/1.1" % tuple(request.version))
    if not request.raw_path.startswith("/"):
        raise WrongRequest("request line: target not in origin form: %s" % request.raw_path)

    raw_path = request.raw_path.split("?", 1)[0]
    if any(part in (".", "..") for part in raw_path.split("/")):
        raise WrongRequest("request line: target has a dot segment: %s" % request.raw_path)

    hosts = request.headers.getall("Host", [])
    if len(hosts) != 1:
        raise WrongRequest("Host: %d fields instead of one" % len(hosts))
    expected = ["%s:%d" % (h, state.port) for h in LOOPBACK_HOSTS]
    if hosts[0] not in expected:
        raise WrongRequest("Host: %r is none of %s" % (hosts[0], ", ".join(expected)))

    is_api = request.path.startswith(API_PREFIX)
    encodings = request.headers.getall("Accept-Encoding", [])
    if state.settings.get("any_encoding"):
        pass
    elif is_api and request.method == "GET":
        if encodings != ["deflate"]:
            raise WrongRequest("Accept-Encoding: an API GET must carry exactly 'deflate', got %r"
                               % encodings)
    elif encodings:
        raise WrongRequest("Accept-Encoding: only API GETs carry it, got %r" % encodings)

    etags = request.headers.getall("If-None-Match", [])
    if len(etags) > 1:
        raise WrongRequest("If-None-Match: %d fields" % len(etags))
    if etags and etags[0] not in state.issued_etags:
        raise WrongRequest("If-None-Match: %r is no ETag this server issued" % etags[0])

    if request.method in ("GET", "HEAD"):
        if body:
            raise WrongRequest("%s with a body of %d bytes" % (request.method, len(body)))
    elif request.method in ("POST", "PUT", "PATCH") and is_api:
        types = request.headers.getall("Content-Type", [])
        if types != ["application/json"]:
            raise WrongRequest("Content-Type: %r instead of 'application/json'" % types)
        # Meaning, not layout: compact and pretty-printed JSON alike.
        try:
            json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise WrongRequest("body is not JSON: %s" % e)


def accepts_deflate(request):
    return "deflate" in [e.strip() for v in request.headers.getall("Accept-Encoding", [])
                         for e in v.split(",")]


def reply(request, status=200, body=b"", content_type="application/json", deflate=False,
          headers=None):
    """A response; deflate sends the body zlib-compressed ("deflate" in HTTP's sense)."""
    headers = dict(headers or {})
    if status in (204, 304) or request.method == "HEAD":
        return web.Response(status=status, headers=headers)
    if deflate:
        body = zlib.compress(body)
        headers["Content-Encoding"] = "deflate"
    return web.Response(status=status, body=body, content_type=None,
                        headers={"Content-Type": content_type, **headers})


async def close_unanswered(request):
    request.transport.close()
    raise asyncio.CancelledError()


def log_entry(request, body):
    entry = {
        "method": request.method,
        "target": request.raw_path,
        "path": request.path,
        "query": request.query_string,
        "version": "%d.%d" % tuple(request.version),
        "headers": [[k, v] for k, v in request.headers.items()],
        "body": body.decode("utf-8", errors="replace"),
        "status": None,
        "time": time.monotonic(),
        "peer": "%s:%s" % (request.transport.get_extra_info("peername") or ("?", "?"))[:2],
    }
    if body:
        entry["body_base64"] = base64.b64encode(body).decode("ascii")
    return entry


async def answer_script(request, script, state):
    spec = script.spec
    if spec.get("delay"):
        await asyncio.sleep(float(spec["delay"]))
    if spec.get("hold") is not None:
        await state.hold(spec["hold"]).wait()
    if spec.get("close"):
        await close_unanswered(request)
    if "body_base64" in spec:
        body = base64.b64decode(spec["body_base64"])
    elif "body" in spec:
        body = spec["body"].encode("utf-8")
    elif "status" in spec:
        body = b""
    else:
        return None  # only a delay: the normal handler answers
    deflate = spec.get("deflate")
    if deflate is None:
        deflate = accepts_deflate(request)
    return reply(request, int(spec.get("status", 200)), body,
                 spec.get("content_type", "application/json"), bool(deflate),
                 spec.get("headers"))


def make_middleware(state):
    @web.middleware
    async def middleware(request, handler):
        if request.path.startswith(CONTROL_PREFIX):
            return await handler(request)
        body = await request.read()
        entry = log_entry(request, body)
        state.log.append(entry)
        response = None
        try:
            if state.settings.get("strict", True):
                try:
                    check_request(state, request, body)
                except WrongRequest as e:
                    entry["reason"] = str(e)
                    response = reply(request, 400, str(e).encode("utf-8"), "text/plain")
            if response is None:
                script = state.take_script(request.method, request.path)
                if script is not None:
                    response = await answer_script(request, script, state)
                    if response is not None:
                        entry["scripted"] = True
            if response is None:
                response = await handler(request)
        except web.HTTPException as e:
            response = web.Response(status=e.status, text=e.text, content_type="text/plain")
        except asyncio.CancelledError:
            entry["status"] = "closed"
            print("%s %s -> closed" % (request.method, request.raw_path), file=sys.stderr, flush=True)
            raise
        entry["status"] = response.status
        print("%s %s -> %d%s" % (request.method, request.raw_path, response.status,
                                 " (%s)" % entry["reason"] if "reason" in entry else ""),
              file=sys.stderr, flush=True)
        return response

    return middleware
