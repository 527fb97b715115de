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
    certs    a private CA and certificates made with openssl: "right" names localhost,
             127.0.0.1 and ::1; "wrong" names wrong.test; "unknown" names localhost but is
             signed by another CA; prints ca= and <name>_cert= <name>_key= (file paths)
    nginx    a private nginx (own prefix, pid, logs, temp paths): plain HTTP on http_port=,
             TLS with each certificate on right_port=, wrong_port=, unknown_port=; static files
             under root= (small.txt, big.bin of --big-mib MiB); "/created" answers 201, "/close/"
             allows one request per connection; "/short-idle/" answers "posted" to any method and
             closes the connection after 1 s idle; files under "/weak/" are JSON, gzipped for a
             client that accepts it, and so carry weak ETags; access log (with $connection) at access_log=;
             with --ws-upstream PORT, "/ws/..." is a websocket proxy to 127.0.0.1:PORT/...
    s_server openssl s_server with the right certificate and its trace on; prints port= and
             log= (the trace, which shows a sent server name)
    peer     a scripted HTTP peer (tests/support/http_peer.py); prints port=

Trust the private CA in a test with SSL_CERT_FILE=<ca>, never system-wide.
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


def start_background(args, name, command):
    """Starts a python peer that writes its ports to --port-file, and prints them."""
    port_file = os.path.join(args.dir, name + ".ports")
    if os.path.exists(port_file):
        os.remove(port_file)
    process = subprocess.Popen([PYTHON] + command + ["--port-file", port_file],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               start_new_session=True)
    text = wait_for_file(port_file, process)
    write_pid(args.dir, name, process.pid)
    sys.stdout.write(text)


def start_silent(args):
    start_background(args, "silent", [os.path.abspath(__file__), "serve-silent", "--dir", args.dir])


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


def openssl(*arguments):
    subprocess.run(["/usr/bin/openssl"] + list(arguments), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(directory):
    """Makes the CA and certificates once per rig folder; returns their paths."""
    paths = {"ca": os.path.join(directory, "ca.pem")}
    for name in ("right", "wrong", "unknown"):
        paths[name + "_cert"] = os.path.join(directory, name + ".pem")
        paths[name + "_key"] = os.path.join(directory, name + ".key")
    if os.path.exists(paths["unknown_cert"]):
        return paths
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                "/CN=korvane test " + ca, "-keyout", os.path.join(directory, ca + ".key"),
                "-out", os.path.join(directory, ca + ".pem"))
    names = {"right": "DNS:localhost,IP:127.0.0.1,IP:::1", "wrong": "DNS:wrong.test",
             "unknown": "DNS:localhost,IP:127.0.0.1,IP:::1"}
    for name, alt in names.items():
        ca = "other-ca" if name == "unknown" else "ca"
        csr = os.path.join(directory, name + ".csr")
        ext = os.path.join(directory, name + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=" + alt + "\nbasicConstraints=CA:FALSE\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + alt.split(",")[0][4:],
                "-keyout", paths[name + "_key"], "-out", csr)
        openssl("x509", "-req", "-in", csr, "-CA", os.path.join(directory, ca + ".pem"), "-CAkey",
                os.path.join(directory, ca + ".key"), "-CAcreateserial", "-days", "2",
                "-extfile", ext, "-out", paths[name + "_cert"])
    return paths


def start_certs(args):
    for key, value in make_certs(args.dir).items():
        print(f"{key}={value}")


NGINX_CONF = """
daemon off;
master_process on;
worker_processes 1;
user root;
pid {dir}/nginx.pid.own;
error_log {dir}/nginx-error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log off;
    client_body_temp_path {dir}/nginx-tmp/body;
    proxy_temp_path {dir}/nginx-tmp/proxy;
    fastcgi_temp_path {dir}/nginx-tmp/fastcgi;
    uwsgi_temp_path {dir}/nginx-tmp/uwsgi;
    scgi_temp_path {dir}/nginx-tmp/scgi;
    log_format withconnection '$connection $request_method $request_uri $status';
    keepalive_timeout 30s;
    etag on;
    sendfile on;
    default_type application/octet-stream;
{servers}
}}
"""

NGINX_SERVER = """
    server {{
        listen 127.0.0.1:{port}{tls};
        listen [::1]:{port}{tls};
        server_name localhost;
        {certs}
        access_log {dir}/nginx-access.log withconnection;
        root {root};
        location /created {{ return 201 "made"; }}
        location /close/ {{ keepalive_requests 1; }}
        location /short-idle/ {{ keepalive_timeout 1s; return 200 "posted"; }}
        location /weak/ {{ default_type application/json; gzip on; gzip_types application/json; gzip_min_length 1; }}
        {ws_location}
    }}
"""


# The upgrade and the client's fields pass through; "/ws/x" reaches the upstream as "/x".
NGINX_WS_LOCATION = """location /ws/ {{
            proxy_pass http://127.0.0.1:{port}/;
            proxy_http_version 1.1;
            proxy_set_header Upgrade $http_upgrade;
            proxy_set_header Connection "upgrade";
            proxy_read_timeout 120s;
        }}"""


def start_nginx(args):
    certs = make_certs(args.dir)
    root = os.path.join(args.dir, "www")
    os.makedirs(os.path.join(root, "close"), exist_ok=True)
    os.makedirs(os.path.join(args.dir, "nginx-tmp"), exist_ok=True)
    with open(os.path.join(root, "small.txt"), "w") as f:
        f.write("small file\n")
    with open(os.path.join(root, "close", "small.txt"), "w") as f:
        f.write("small file\n")
    big = os.path.join(root, "big.bin")
    with open(big, "wb") as f:
        block = bytes(range(256)) * 4096
        for _ in range(args.big_mib):
            f.write(block)
    ws_location = ""
    if args.ws_upstream:
        ws_location = NGINX_WS_LOCATION.format(port=args.ws_upstream)
    for attempt in range(20):
        ports = {name: free_port() for name in ("http", "right", "wrong", "unknown")}
        servers = ""
        for name, port in ports.items():
            tls = "" if name == "http" else " ssl"
            cert_lines = "" if name == "http" else (
                f"ssl_certificate {certs[name + '_cert']}; ssl_certificate_key {certs[name + '_key']};")
            servers += NGINX_SERVER.format(port=port, tls=tls, certs=cert_lines, dir=args.dir, root=root,
                                           ws_location=ws_location)
        conf = os.path.join(args.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=args.dir, servers=servers))
        process = subprocess.Popen(["/usr/sbin/nginx", "-p", args.dir, "-c", conf, "-e",
                                    os.path.join(args.dir, "nginx-error.log")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        if all(wait_for_tcp(port, process) for port in ports.values()):
            write_pid(args.dir, "nginx", process.pid)
            for name, port in ports.items():
                print(f"{name}_port={port}")
            print(f"root={root}")
            print(f"access_log={args.dir}/nginx-access.log")
            return
        process.kill()
        process.wait()
    raise RuntimeError("nginx did not start")


def wait_for_tcp(port, process, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def start_s_server(args):
    certs = make_certs(args.dir)
    log = os.path.join(args.dir, "s_server.log")
    for attempt in range(20):
        port = free_port()
        out = open(log, "w")
        process = subprocess.Popen(["/usr/bin/openssl", "s_server", "-accept", f"127.0.0.1:{port}",
                                    "-cert", certs["right_cert"], "-key", certs["right_key"],
                                    "-trace", "-www"],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        if wait_for_tcp(port, process):
            write_pid(args.dir, "s_server", process.pid)
            print(f"port={port}")
            print(f"log={log}")
            return
        process.kill()
        process.wait()
    raise RuntimeError("s_server did not start")


def start_peer(args):
    peer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "http_peer.py")
    start_background(args, "peer", [peer])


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
    parser.add_argument("--big-mib", type=int, default=1)
    parser.add_argument("--ws-upstream", type=int, help="nginx: websocket proxy to this port")
    parser.add_argument("--owner", type=int, help="stop everything when this process is gone")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    if args.command == "start":
        ensure_watchdog(args)
        {"dnsmasq": start_dnsmasq, "silent": start_silent, "certs": start_certs,
         "nginx": start_nginx, "s_server": start_s_server, "peer": start_peer}[args.service](args)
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
