#!/usr/bin/python3
"""The test site server: a site's REST API and segment files on loopback, for the client's tests.

    /usr/bin/python3 site_server.py --port 0 --data DIR [--ipv6]

Binds 127.0.0.1 (and ::1 with --ipv6) only. The first output line is "port=N" with the port
it listens on; every request is then logged on standard error. Stops on SIGTERM or SIGINT.
See README.md for the resources and the "/_control/" interface.
"""

import argparse
import asyncio
import os
import signal
import sys

# Keep the source tree free of byte code.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from aiohttp import web  # noqa: E402

import api  # noqa: E402
import control  # noqa: E402
import playlists  # noqa: E402
import segments  # noqa: E402
import relay  # noqa: E402
import sign_in  # noqa: E402
import sync  # noqa: E402
import state as state_module  # noqa: E402
import wire  # noqa: E402

# Each module registers its routes in this order; api's catch-all goes last.
MODULES = [control, segments, playlists, sign_in, sync, relay, api]


def make_app(state):
    app = web.Application(middlewares=[wire.make_middleware(state)],
                          client_max_size=64 * 1024 * 1024)
    for module in MODULES:
        module.register(app, state)
    return app


async def serve(args):
    state = state_module.ServerState(args.data)
    runner = web.AppRunner(make_app(state), access_log=None, handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port, reuse_address=False)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    state.port = port
    state.hosts = ["127.0.0.1"]
    if args.ipv6:
        await web.TCPSite(runner, "::1", port, reuse_address=False).start()
        state.hosts.append("::1")
    print("port=%d" % port, flush=True)

    stopped = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stopped.set)
    await stopped.wait()
    await runner.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--data", default=None, help="the data folder (see README.md)")
    parser.add_argument("--ipv6", action="store_true", help="listen on ::1 too (same port)")
    args = parser.parse_args()
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
