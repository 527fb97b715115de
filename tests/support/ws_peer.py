#!/usr/bin/python3
"""Scripted websocket server for the websocket client's tests.

Listens on 127.0.0.1 (port 0 picks a free one) and prints "port N" once it listens. The request
path chooses the behaviour:
  /echo...      echoes every message unchanged (text stays text, binary stays binary)
  /sink         takes messages and answers nothing
  /bye          closes with 1001 "bye" right after the handshake
  /silent       stops reading right after the handshake: no data, no pongs
  /refuse       refuses the upgrade with 403
  /head         sends the upgrade request head as one text message, then echoes
  /big/N        sends one binary message of N bytes, then echoes
Every event goes to stdout as one line, so a test can follow what the server saw:
  open C PATH | recv C text|binary HEX | closed C CODE REASON_HEX
C numbers the connections from 1.
"""
import argparse
import asyncio
import http
import os
import sys

import websockets
import websockets.legacy.server


def emit(*words):
    sys.stdout.write(" ".join(str(w) for w in words) + "\n")
    sys.stdout.flush()


counter = 0


async def process_request(path, headers):
    if path.startswith("/refuse"):
        return http.HTTPStatus.FORBIDDEN, [], b"refused\n"
    return None


def record(cid, message):
    kind = "binary" if isinstance(message, bytes) else "text"
    data = message if isinstance(message, bytes) else message.encode()
    emit("recv", cid, kind, data.hex())


async def echo(ws, cid):
    async for message in ws:
        record(cid, message)
        await ws.send(message)


async def handler(ws, path):
    global counter
    counter += 1
    cid = counter
    emit("open", cid, path)
    try:
        if path.startswith("/bye"):
            await ws.close(1001, "bye")
        elif path.startswith("/silent"):
            ws.transport.pause_reading()
            await asyncio.sleep(60)
        elif path.startswith("/head"):
            lines = ["GET %s HTTP/1.1" % path]
            lines += ["%s: %s" % (k, v) for k, v in ws.request_headers.raw_items()]
            await ws.send("\r\n".join(lines) + "\r\n")
            await echo(ws, cid)
        elif path.startswith("/sink"):
            async for message in ws:
                record(cid, message)
        elif path.startswith("/big/"):
            await ws.send(b"\x5a" * int(path.split("/")[2]))
            await echo(ws, cid)
        else:
            await echo(ws, cid)
    except websockets.ConnectionClosed:
        pass
    finally:
        if not path.startswith("/silent"):
            await ws.wait_closed()
        emit("closed", cid, ws.close_code, (ws.close_reason or "").encode().hex())


def select_subprotocol(client, server):
    for p in client:
        if p in server:
            return p
    return None


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    async with websockets.serve(
        handler, args.host, args.port, process_request=process_request,
        compression=None, ping_interval=None, max_size=None,
        subprotocols=["korvane-test", "chat"], select_subprotocol=select_subprotocol,
    ) as server:
        emit("port", server.sockets[0].getsockname()[1])
        # Ends when its input closes, so no peer outlives its test; connections are cut, not
        # waited for.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.buffer.read)
        os._exit(0)


if __name__ == "__main__":
    asyncio.run(main())
