#!/usr/bin/python3
"""The test site server: a site's REST API and segment files on loopback, for the client's tests.

    /usr/bin/python3 site_server.py --port 0 --data DIR [--ipv6] [--tls CERT KEY]

With --tls it speaks HTTPS only, with that certificate and key (PEM files), and serves
"/_control/" alone on a second, plain port, printed on the first line as "control_port=M". Binds 127.0.0.1 (and ::1 with --ipv6) only. The first output line is "port=N" with the port
it listens on; every request is then logged on standard error. Stops on SIGTERM or SIGINT.
See README.md for the resources and the "/_control/" interface.
"""

import argparse
import asyncio
import os
import signal
import ssl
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
    tls = None
    if args.tls:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls[0], args.tls[1])
    site = web.TCPSite(runner, "127.0.0.1", args.port, reuse_address=False, ssl_context=tls)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    state.port = port
    state.hosts = ["127.0.0.1"]
    if args.ipv6:
        await web.TCPSite(runner, "::1", port, reuse_address=False, ssl_context=tls).start()
        state.hosts.append("::1")
    line = "port=%d" % port
    if tls is not None:
        control_app = web.Application()
        control.register(control_app, state)
        control_runner = web.AppRunner(control_app, access_log=None, handle_signals=False)
        await control_runner.setup()
        control_site = web.TCPSite(control_runner, "127.0.0.1", 0, reuse_address=False)
        await control_site.start()
        line += " control_port=%d" % control_site._server.sockets[0].getsockname()[1]
    print(line, flush=True)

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
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="speak HTTPS with this certificate")
    args = parser.parse_args()
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
