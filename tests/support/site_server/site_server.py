#!/usr/bin/python3
"""The test site server: a site's REST API and segment files on loopback, for the client's tests.

    /usr/bin/python3 site_server.py --port 0 --data DIR [--ipv6] [--tls CERT KEY]
    /usr/bin/python3 site_server.py --port 0 --demo DIR [--cloud-port 0]

With --tls it speaks HTTPS only, with that certificate and key (PEM files), and serves
"/_control/" alone on a second, plain port, printed on the first line as "control_port=M". Binds 127.0.0.1 (and ::1 with --ipv6) only. The first output line is "port=N" with the port
it listens on; every request is then logged on standard error. Stops on SIGTERM or SIGINT.
With --demo DIR it serves a demo site written by tools/make_demo_site: the site (plain HTTP, DIR as
its data folder) on --port, and on --cloud-port the cloud's customer lookup over TLS with the
certificate in DIR/tls (signed by DIR/tls/ca.pem); the first line then also names "cloud_port=M",
"customer=CODE" and "ca=PATH"; the site then also signs the demo user in and serves the
embedded pages (demo_sign_in.py); without it, "/login" and "/login-korvane" answer the
web-page bridge's test page (test_pages.py).
See README.md for the resources and the "/_control/" interface.
"""

import argparse
import functools
import asyncio
import json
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
import courts  # noqa: E402
import customers  # noqa: E402
import demo  # noqa: E402
import demo_sign_in  # noqa: E402
import imgseg  # noqa: E402
import onvif  # noqa: E402
import playlists  # noqa: E402
import segments  # noqa: E402
import relay  # noqa: E402
import sign_in  # noqa: E402
import sync  # noqa: E402
import stream_relay  # noqa: E402
import test_pages  # noqa: E402
import state as state_module  # noqa: E402
import wire  # noqa: E402

# Each module registers its routes in this order; api's catch-all goes last.
MODULES = [control, segments, playlists, sign_in, sync, relay, stream_relay, imgseg, onvif, courts, customers,
           api]


def make_app(state, first=()):
    app = web.Application(middlewares=[wire.make_middleware(state)],
                          client_max_size=64 * 1024 * 1024)
    for register in list(first) + [module.register for module in MODULES]:
        register(app, state)
    return app


async def serve_cloud(args, site_port):
    """The demo's cloud: its own state, log and strict checks, on its own TLS port."""
    with open(os.path.join(args.demo, "demo.json")) as f:
        summary = json.load(f)
    state = state_module.ServerState(os.path.join(args.demo, "cloud"), {"any_encoding": True})
    app = make_app(state, [demo.make_register("http://127.0.0.1:%d" % site_port)])
    runner = web.AppRunner(app, access_log=None, handle_signals=False)
    await runner.setup()
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls_dir = os.path.join(args.demo, "tls")
    tls.load_cert_chain(os.path.join(tls_dir, "server.pem"), os.path.join(tls_dir, "server.key"))
    site = web.TCPSite(runner, "127.0.0.1", args.cloud_port, reuse_address=True, ssl_context=tls)
    await site.start()
    state.port = site._server.sockets[0].getsockname()[1]
    state.hosts = ["127.0.0.1"]
    line = " cloud_port=%d customer=%s ca=%s" % (state.port, summary["customer_code"],
                                                  os.path.join(os.path.abspath(tls_dir), "ca.pem"))
    return runner, line


async def serve(args):
    # A demo site is the client's whole service, whose user-interface layer talks through an HTTP
    # stack that sets its own Accept-Encoding: strict in all else.
    demo_settings = {"any_encoding": True} if args.demo else {}
    if args.demo:
        args.data = args.demo
    state = state_module.ServerState(args.data, demo_settings)
    first = ([functools.partial(demo_sign_in.register, sign_in_on_open=args.demo_sign_in)] if args.demo
             else [test_pages.register])
    runner = web.AppRunner(make_app(state, first), access_log=None, handle_signals=False)
    await runner.setup()
    tls = None
    if args.tls:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls[0], args.tls[1])
    # A restart on the same port binds it while the earlier run's connections linger (the
    # kernel allows that only when both runs asked for it).
    site = web.TCPSite(runner, "127.0.0.1", args.port, reuse_address=True, ssl_context=tls)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    state.port = port
    state.hosts = ["127.0.0.1"]
    if args.ipv6:
        await web.TCPSite(runner, "::1", port, reuse_address=True, ssl_context=tls).start()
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
    cloud = None
    if args.demo:
        cloud, cloud_line = await serve_cloud(args, port)
        line += cloud_line
    print(line, flush=True)

    stopped = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stopped.set)
    await stopped.wait()
    if cloud is not None:
        await cloud.cleanup()
    await runner.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--data", default=None, help="the data folder (see README.md)")
    parser.add_argument("--ipv6", action="store_true", help="listen on ::1 too (same port)")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="speak HTTPS with this certificate")
    parser.add_argument("--demo", metavar="DIR", help="serve a demo site made by tools/make_demo_site")
    parser.add_argument("--demo-sign-in", action="store_true",
                        help="the demo's dashboard page signs the demo user in as it opens")
    parser.add_argument("--cloud-port", type=int, default=0, help="with --demo: the cloud's TLS port")
    args = parser.parse_args()
    if args.demo and (args.data or args.tls):
        parser.error("--demo serves its own data folder and certificate")
    if args.demo and not os.path.isfile(os.path.join(args.demo, "demo.json")):
        parser.error("%s holds no demo site (no demo.json)" % args.demo)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
