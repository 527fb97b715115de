#!/usr/bin/python3
"""A scripted HTTP/1.1 peer on 127.0.0.1 for the HTTP client tests; the path picks the answer.

    /echo, .../echo        200, the raw request head as the body
    /status/CODE           that status ("s" as the body where one is allowed)
    /etag                  200 with ETag "v1"; 304 when If-None-Match is "v1"
    /deflate/N             N bytes, zlib-wrapped, Content-Encoding: deflate
    /encoding/VALUE        "plain" with Content-Encoding: VALUE (URL-decoded)
    /coded/VALUE           41 payload bytes, zlib-wrapped, with Content-Encoding: VALUE
    /deflate-empty         an empty body with Content-Encoding: deflate
    /rawdeflate, /corrupt, /truncated-zlib    bodies that must not inflate
    /cut                   Content-Length 100, 10 bytes, then the connection closes
    /cut/N                 Content-Length N, N/2 bytes, then the connection closes
    /http10, /http10-keep  an HTTP/1.0 answer without / with "Connection: keep-alive"
    /close                 "Connection: close", then the connection closes
    /idle-close            an ordinary answer, then the peer closes the connection
    /drop-next             an ordinary answer; the next request on the connection is read and
                           the connection closed without an answer (and without counting it)
    /drop                  closes the connection without answering
    /big/N                 N bytes
    /hang                  never answers
    /slow/PATH             answers PATH after 0.2 s
    /chunked/N             N payload bytes in chunks of 70000
    /until-close/N         N payload bytes without a length, ended by closing
    /count/PATH            how many requests for /PATH arrived so far

Every answer carries "X-Connection: <number of the TCP connection>".
"""

import argparse
import itertools
import os
import socket
import threading
import time
import urllib.parse
import zlib

counter = itertools.count(1)
counts = {}
counts_lock = threading.Lock()


def payload(n):
    return (b"korvane peer payload " * (n // 21 + 1))[:n]


def read_head(conn, buffered):
    while b"\r\n\r\n" not in buffered:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        buffered += chunk
    head, _, rest = buffered.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", rest


def answer(conn, number, head):
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
    # A proxy's absolute target names the path of the script too.
    path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
    if path.startswith("/slow/"):
        # Answers late, so a caller's next step happens while the request is still in flight.
        time.sleep(0.2)
        path = path[len("/slow"):]
    with counts_lock:
        counts[path] = counts.get(path, 0) + 1
    status, reason, body, extra, after = 200, "OK", b"", [], "keep"
    version = "HTTP/1.1"
    if path == "/echo" or (path.endswith("/echo") and not path.startswith("/count/")):
        body = head
    elif path.startswith("/status/"):
        status = int(path.split("/")[2])
        reason = "Whatever"
        body = b"" if status in (204, 304) or status < 200 else b"s"
    elif path == "/etag":
        if fields.get("if-none-match") == '"v1"':
            status, reason = 304, "Not Modified"
        else:
            body = b"tagged"
        extra.append('ETag: "v1"')
    elif path.startswith("/deflate/"):
        body = zlib.compress(payload(int(path.split("/")[2])))
        extra.append("Content-Encoding: deflate")
    elif path.startswith("/encoding/"):
        body = b"plain"
        extra.append("Content-Encoding: " + path[len("/encoding/"):])
    elif path.startswith("/coded/"):
        body = zlib.compress(payload(41))
        extra.append("Content-Encoding: " + path[len("/coded/"):])
    elif path == "/deflate-empty":
        extra.append("Content-Encoding: deflate")
    elif path == "/rawdeflate":
        compressor = zlib.compressobj(wbits=-15)
        body = compressor.compress(payload(3000)) + compressor.flush()
        extra.append("Content-Encoding: deflate")
    elif path == "/corrupt":
        body = b"this is not a zlib stream at all"
        extra.append("Content-Encoding: deflate")
    elif path == "/truncated-zlib":
        whole = zlib.compress(payload(20000))
        body = whole[: len(whole) // 2]
        extra.append("Content-Encoding: deflate")
    elif path == "/cut":
        conn.sendall(f"HTTP/1.1 200 OK\r\nX-Connection: {number}\r\nContent-Length: 100\r\n\r\n".encode()
                     + b"0123456789")
        return "close"
    elif path.startswith("/cut/"):
        length = int(path.split("/")[2])
        conn.sendall(f"HTTP/1.1 200 OK\r\nX-Connection: {number}\r\nContent-Length: {length}\r\n\r\n".encode()
                     + payload(length // 2))
        return "close"
    elif path == "/http10":
        version, after = "HTTP/1.0", "close"
        body = b"old"
    elif path == "/http10-keep":
        version = "HTTP/1.0"
        body = b"old"
        extra.append("Connection: keep-alive")
    elif path == "/close":
        body, after = b"closing", "close"
        extra.append("Connection: close")
    elif path == "/idle-close":
        body, after = b"idle", "close"
    elif path == "/drop-next":
        body, after = b"armed", "drop-next"
    elif path == "/drop":
        return "close"
    elif path == "/hang":
        threading.Event().wait()
    elif path.startswith("/count/"):
        with counts_lock:
            body = str(counts.get(path[len("/count"):], 0)).encode()
    elif path.startswith("/big/"):
        body = payload(int(path.split("/")[2]))
    elif path.startswith("/chunked/"):
        body = payload(int(path.split("/")[2]))
        data = f"HTTP/1.1 200 OK\r\nX-Connection: {number}\r\nTransfer-Encoding: chunked\r\n\r\n".encode()
        for at in range(0, len(body), 70000):
            piece = body[at:at + 70000]
            data += f"{len(piece):x}\r\n".encode() + piece + b"\r\n"
        conn.sendall(data + b"0\r\n\r\n")
        return "keep"
    elif path.startswith("/until-close/"):
        conn.sendall(f"HTTP/1.1 200 OK\r\nX-Connection: {number}\r\nConnection: close\r\n\r\n".encode()
                     + payload(int(path.split("/")[2])))
        return "close"
    else:
        status, reason, body = 404, "Not Found", b"no such script"
    head_out = [f"{version} {status} {reason}", f"X-Connection: {number}"] + extra
    if status not in (204, 304) and status >= 200:
        head_out.append(f"Content-Length: {len(body)}")
    data = ("\r\n".join(head_out) + "\r\n\r\n").encode("latin-1")
    if method != "HEAD":
        data += body
    conn.sendall(data)
    return after


def serve(conn):
    number = next(counter)
    buffered = b""
    drop_next = False
    try:
        while True:
            head, buffered = read_head(conn, buffered)
            if head is None:
                return
            length = 0
            for line in head.decode("latin-1").split("\r\n"):
                if line.lower().startswith("content-length:"):
                    length = int(line.split(":", 1)[1])
            while len(buffered) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buffered += chunk
            buffered = buffered[length:]
            if drop_next:
                return
            after = answer(conn, number, head)
            if after == "close":
                return
            drop_next = after == "drop-next"
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(f"port={listener.getsockname()[1]}\n")
    os.rename(args.port_file + ".tmp", args.port_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
