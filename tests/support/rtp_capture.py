#!/usr/bin/python3
"""Records the RTP and RTCP datagrams a sender sends to loopback.

    rtp_capture.py --out FILE [--timeout S] -- COMMAND ARGS...

Binds a pair of UDP ports on 127.0.0.1 (an even RTP port and the RTCP port after it), runs the
command with "{rtp_port}" and "{rtcp_port}" in its arguments replaced by them, and records every
datagram until the command has exited and the sockets have been quiet for a moment (or the
timeout passes). FILE holds one record per datagram: one byte of channel (0 RTP, 1 RTCP), four
bytes of big-endian length, the datagram. Exits with the command's status, or 3 on a timeout.
"""

import argparse
import errno
import os
import random
import select
import signal
import socket
import struct
import subprocess
import sys
import time


def bind_pair():
    for _ in range(200):
        port = random.randrange(20000, 60000, 2)
        sockets = []
        try:
            for p in (port, port + 1):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
                sockets.append(s)
                s.bind(("127.0.0.1", p))
            return port, sockets
        except OSError as e:
            for s in sockets:
                s.close()
            if e.errno != errno.EADDRINUSE:
                raise
    raise RuntimeError("no free pair of UDP ports")


def kill_group(child):
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    child.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--quiet", type=float, default=0.2, help="seconds without datagrams that end it")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    port, sockets = bind_pair()
    command = [a.replace("{rtp_port}", str(port)).replace("{rtcp_port}", str(port + 1)) for a in command]
    # Its own process group: a shell's children go with it on a timeout, and none keeps the
    # caller's output pipe open after this exits.
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + args.timeout
    last = time.monotonic()
    records = 0
    with open(args.out, "wb") as out:
        while True:
            now = time.monotonic()
            if now > deadline:
                kill_group(child)
                print("rtp_capture: timeout", file=sys.stderr)
                return 3
            if child.poll() is not None and now - last > args.quiet:
                break
            ready, _, _ = select.select(sockets, [], [], 0.05)
            for channel, s in enumerate(sockets):
                if s in ready:
                    data = s.recv(65536)
                    out.write(struct.pack(">BI", channel, len(data)) + data)
                    records += 1
                    last = time.monotonic()
    kill_group(child)
    print(f"rtp_capture: {records} datagrams", file=sys.stderr)
    return child.returncode


if __name__ == "__main__":
    sys.exit(main())
