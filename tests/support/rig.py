#!/usr/bin/python3
"""The network test rig: local peers on loopback for the networking tests.

    rig.py start SERVICE --dir DIR [options]   start one peer; prints "key=value" lines
    rig.py stop --dir DIR                      stop every peer started with DIR

With --owner PID on start, a watchdog stops the peers once process PID has gone.

Every peer binds 127.0.0.1 (and ::1 where it says so) on ports the kernel or this script picks,
and keeps a pid file DIR/<name>.pid; stop kills only the pids in those files.

Services:
    dnsmasq  --record NAME=ADDR[,ADDR...] ...   a name server for the zone "test" only
             prints port=
    silent   a TCP and a UDP listener on 127.0.0.1 that accept and never answer
             prints tcp_port= udp_port=
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import time

PYTHON = "/usr/bin/python3"


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_pid(directory, name, pid):
    with open(os.path.join(directory, name + ".pid"), "w") as f:
        f.write(str(pid))


def wait_for_file(path, process, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                text = f.read()
            if text.endswith("\n"):
                return text
        if process.poll() is not None:
            raise RuntimeError(f"peer exited with {process.returncode}")
        time.sleep(0.02)
    raise RuntimeError(f"timed out waiting for {path}")


def wait_for_udp_dns(port, process, timeout=20.0):
    # A query for the root's SOA; any answer means the server is up.
    query = b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x06\x00\x01"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(0.2)
            try:
                s.sendto(query, ("127.0.0.1", port))
                s.recvfrom(512)
                return True
            except OSError:
                pass
    return False


def start_dnsmasq(args):
    hosts = os.path.join(args.dir, "dnsmasq.hosts")
    with open(hosts, "w") as f:
        for record in args.record or []:
            name, _, addresses = record.partition("=")
            for address in addresses.split(","):
                f.write(f"{address} {name}\n")
    for attempt in range(20):
        port = free_port(socket.SOCK_DGRAM)
        command = ["/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                   "--no-resolv", "--no-hosts", "--local=/test/", "--addn-hosts=" + hosts,
                   "--listen-address=127.0.0.1", "--bind-interfaces", "--port=%d" % port,
                   "--user=root", "--pid-file=", "--cache-size=0", "--log-facility=-"]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        if wait_for_udp_dns(port, process):
            write_pid(args.dir, "dnsmasq", process.pid)
            print(f"port={port}")
            return
        process.kill()
        process.wait()
    raise RuntimeError("dnsmasq did not start")


def serve_silent(args):
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.bind(("127.0.0.1", 0))
    tcp.listen(64)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    with open(args.port_file + ".tmp", "w") as f:
        f.write(f"tcp_port={tcp.getsockname()[1]}\nudp_port={udp.getsockname()[1]}\n")
    os.rename(args.port_file + ".tmp", args.port_file)
    import selectors
    held = []
    selector = selectors.DefaultSelector()
    selector.register(tcp, selectors.EVENT_READ)
    selector.register(udp, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            if key.fileobj is tcp:
                connection, _ = tcp.accept()
                held.append(connection)
            else:
                udp.recvfrom(65536)


def start_background(args, name, extra):
    port_file = os.path.join(args.dir, name + ".ports")
    if os.path.exists(port_file):
        os.remove(port_file)
    process = subprocess.Popen([PYTHON, os.path.abspath(__file__)] + extra +
                               ["--dir", args.dir, "--port-file", port_file],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               start_new_session=True)
    text = wait_for_file(port_file, process)
    write_pid(args.dir, name, process.pid)
    sys.stdout.write(text)


def start_silent(args):
    start_background(args, "silent", ["serve-silent"])


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def watch_owner(args):
    # Stops the rig's peers when the test process that started them is gone (a killed test).
    while True:
        try:
            os.kill(args.owner, 0)
        except ProcessLookupError:
            break
        time.sleep(0.5)
    stop(args)


def ensure_watchdog(args):
    if not args.owner or os.path.exists(os.path.join(args.dir, "watchdog.pid")):
        return
    process = subprocess.Popen([PYTHON, os.path.abspath(__file__), "watch", "--dir", args.dir,
                                "--owner", str(args.owner)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               start_new_session=True)
    write_pid(args.dir, "watchdog", process.pid)


def stop(args):
    for entry in sorted(os.listdir(args.dir)):
        if not entry.endswith(".pid") or (entry == "watchdog.pid" and args.command == "watch"):
            continue
        path = os.path.join(args.dir, entry)
        try:
            with open(path) as f:
                pid = int(f.read().strip())
            os.kill(pid, signal.SIGTERM)
            for _ in range(250):
                if not alive(pid):
                    break
                time.sleep(0.02)
            else:
                os.kill(pid, signal.SIGKILL)
        except (ValueError, ProcessLookupError, FileNotFoundError):
            pass
        finally:
            try:
                os.remove(path)
            except FileNotFoundError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command")
    parser.add_argument("service", nargs="?")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--record", action="append")
    parser.add_argument("--port-file")
    parser.add_argument("--owner", type=int, help="stop everything when this process is gone")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    if args.command == "start":
        ensure_watchdog(args)
        {"dnsmasq": start_dnsmasq, "silent": start_silent}[args.service](args)
    elif args.command == "serve-silent":
        serve_silent(args)
    elif args.command == "watch":
        watch_owner(args)
    elif args.command == "stop":
        stop(args)
    else:
        parser.error("unknown command")


if __name__ == "__main__":
    main()
