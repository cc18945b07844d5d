#!/usr/bin/env python3
"""Local release server: the peer of the HTTP client's tests, the end-to-end tests and the demo.

Runs on 127.0.0.1 only, until it is killed (SIGTERM or SIGINT), and offers:
  http              plain HTTP
  https             HTTPS with a certificate for the release host, localhost and 127.0.0.1,
                    signed by a test CA made at start with the `openssl` command
  https_wrong_host  HTTPS with a certificate of the same CA for another host only
  https_other_ca    HTTPS with a certificate for the right names from another CA
  proxy             an HTTP proxy: CONNECT tunnels and plain forwarding of absolute URLs
  proxy_auth        the same proxy, demanding Basic credentials (with --proxy-credentials)
  proxy_tls         the same proxy spoken to over TLS, with the https certificate
  silent            accepts connections and never sends a byte (not even a TLS handshake)
The proxy maps the release host (port 443 or 80) to the HTTPS or HTTP server here and
reaches 127.0.0.1 / localhost by port; it connects nowhere else.

Usage:
  python3 tests/server/release_server.py --release-host git.orvik.example \\
      --archive master.zip --state-dir /tmp/demo
  --release-host H        host name of the release server (default git.orvik.example)
  --archive FILE          serve FILE at the release path, with a correct content-length
  --release-scenario S    serve scenario S (a name of SCENARIOS below) at the release path;
                          with --archive, every scenario that sends a body sends the archive
                          (gzip: compressed, cut-short: its first 40 %, stall-body: its
                          first 10 %, redirect-*: at the end of the chain)
  --proxy-credentials U:P open the proxy_auth port, which demands these Basic credentials
  --state-dir D           folder for the CA and the proxy log (default: a temporary folder,
                          removed at exit; a given folder is left to its owner)
  --exit-with-stdin       also end when standard input closes, and then remove the state
                          folder even when it was given: a test that crashed leaves nothing

The first line on standard output is one JSON object with the ports by the names above (null
for proxy_auth without credentials), "ca_bundle" (the CA file to trust), "state_dir",
"release_host" and "release_url". It is printed once every port listens.

Per-path scenarios, on every server: /body/N (N pattern bytes, byte i is i % 251),
/redirect/K (K redirects, then the release content), /release-content, /echo-headers (the
request head as the body), the release path /Orvik/halvorn_release/archive/master.zip, and /<scenario> for each
name in SCENARIOS. The release content is the --archive file, or else /body/10000.

The proxy appends one line per request to <state_dir>/proxy-log.tsv, before it answers:
method, target and the Proxy-Authorization value ("" when absent), separated by tabs.
"""

import argparse
import base64
import gzip
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zlib

RELEASE_PATH = "/Orvik/halvorn_release/archive/master.zip"
PATTERN_MODULUS = 251


def pattern(size):
    block = bytes(range(PATTERN_MODULUS))
    return (block * (size // PATTERN_MODULUS + 1))[:size]


def text_body(size):
    line = b"The quick brown fox jumps over the lazy dog, again and again.\n"
    return (line * (size // len(line) + 1))[:size]


class Config:
    def __init__(self, args, state_dir):
        self.release_host = args.release_host
        self.archive = args.archive
        self.release_scenario = args.release_scenario
        self.credentials = args.proxy_credentials
        self.state_dir = state_dir
        self.ports = {}
        self.log_lock = threading.Lock()
        self.log_path = os.path.join(state_dir, "proxy-log.tsv")


# ---- certificates -----------------------------------------------------------------------

def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder, name, subject):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
            "-subj", subject, cwd=folder)


def make_leaf(folder, name, ca, names):
    alt = ",".join(("IP:" if n[0].isdigit() else "DNS:") + n for n in names)
    with open(os.path.join(folder, name + ".ext"), "w") as ext:
        ext.write("[leaf]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=" + alt + "\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + names[0],
            cwd=folder)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
            "-set_serial", str(int(time.time() * 1000)), "-days", "2", "-out", name + ".pem",
            "-extfile", name + ".ext", "-extensions", "leaf", cwd=folder)


def make_certificates(state_dir, release_host):
    folder = os.path.join(state_dir, "certs")
    os.makedirs(folder, exist_ok=True)
    make_ca(folder, "ca", "/CN=Updater Test CA")
    make_ca(folder, "other-ca", "/CN=Some Other CA")
    names = [release_host, "localhost", "127.0.0.1"]
    make_leaf(folder, "server", "ca", names)
    make_leaf(folder, "wrong-host", "ca", ["other-host.example"])
    make_leaf(folder, "other-ca-server", "other-ca", names)
    shutil.copy(os.path.join(folder, "ca.pem"), os.path.join(folder, "ca-bundle.pem"))
    return folder


def tls_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key"))
    return context


# ---- HTTP plumbing ----------------------------------------------------------------------

def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None, b""
        data += piece
        if len(data) > 1 << 20:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def parse_head(head):
    lines = head.split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        raise ValueError("bad request line")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return parts[0], parts[1], headers


def response(status, headers, body=b""):
    reason = {200: "OK", 301: "Moved Permanently", 302: "Found", 404: "Not Found",
              407: "Proxy Authentication Required", 400: "Bad Request",
              502: "Bad Gateway"}.get(status, "Status")
    lines = ["HTTP/1.1 %d %s" % (status, reason)]
    lines += ["%s: %s" % pair for pair in headers]
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def with_length(status, body, extra=()):
    return response(status, [("Content-Length", str(len(body))), *extra], body)


def wait_for_close(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def chunked(body, size):
    out = b""
    for at in range(0, len(body), size):
        piece = body[at:at + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


# ---- scenarios ----------------------------------------------------------------------------
# Each takes (conn, config, body) and writes the whole response itself. `body` is the archive
# when the scenario runs at the release path with --archive, else None for the scenario's own
# body; so an end-to-end run gets a real archive in each way of sending it.

def release_content(config):
    if config.archive:
        with open(config.archive, "rb") as f:
            return f.read()
    return pattern(10000)


def s_no_length(conn, config, body):
    conn.sendall(response(200, [("Content-Type", "application/zip")], body or pattern(3000)))


def s_length_not_number(conn, config, body):
    conn.sendall(response(200, [("Content-Length", "abc")], body or pattern(100)))


def s_length_empty(conn, config, body):
    conn.sendall(response(200, [("Content-Length", "")], body or pattern(100)))


def s_length_zero(conn, config, body):
    conn.sendall(response(200, [("Content-Length", "0")]))


def s_length_zero_chunked(conn, config, body):
    conn.sendall(response(200, [("Transfer-Encoding", "chunked"), ("Content-Length", "0")],
                          chunked(body or pattern(5000), 1000)))


def s_length_twice(conn, config, body):
    body = body or pattern(100)
    length = ("Content-Length", str(len(body)))
    conn.sendall(response(200, [length, length], body))


def s_gzip(conn, config, body):
    compressed = gzip.compress(body or text_body(1000000))
    conn.sendall(with_length(200, compressed, [("Content-Encoding", "gzip")]))


def s_deflate(conn, config, body):
    compressed = zlib.compress(body or text_body(1000000))
    conn.sendall(with_length(200, compressed, [("Content-Encoding", "deflate")]))


def s_chunked(conn, config, body):
    conn.sendall(response(200, [("Transfer-Encoding", "chunked")],
                          chunked(body or pattern(10000), 3000)))


def s_cut_short(conn, config, body):
    body = body or pattern(10000)
    conn.sendall(response(200, [("Content-Length", str(len(body)))], body[:len(body) * 2 // 5]))


def s_not_found(conn, config, body):
    page = b"<html><body><h1>404 Not Found</h1></body></html>\n"
    conn.sendall(with_length(404, page, [("Content-Type", "text/html")]))


def s_redirect_30(conn, config, body):
    conn.sendall(response(302, [("Location", "/redirect/29"), ("Content-Length", "0")]))


def s_redirect_31(conn, config, body):
    conn.sendall(response(302, [("Location", "/redirect/30"), ("Content-Length", "0")]))


def s_redirect_to_http(conn, config, body):
    target = "http://127.0.0.1:%d/release-content" % config.ports["http"]
    conn.sendall(response(302, [("Location", target), ("Content-Length", "0")]))


def s_redirect_to_ftp(conn, config, body):
    conn.sendall(response(302, [("Location", "ftp://127.0.0.1/master.zip"),
                                ("Content-Length", "0")]))


def s_stall(conn, config, body):
    wait_for_close(conn)


def s_stall_body(conn, config, body):
    body = body or pattern(10000)
    conn.sendall(response(200, [("Content-Length", str(len(body)))], body[:len(body) // 10]))
    wait_for_close(conn)


def s_slow(conn, config, body):
    body = body or pattern(100000)
    conn.sendall(response(200, [("Content-Length", str(len(body)))]))
    for at in range(0, len(body), 4096):
        conn.sendall(body[at:at + 4096])
        time.sleep(0.02)


SCENARIOS = {
    "no-length": s_no_length,
    "length-not-number": s_length_not_number,
    "length-empty": s_length_empty,
    "length-zero": s_length_zero,
    "length-zero-chunked": s_length_zero_chunked,
    "length-twice": s_length_twice,
    "gzip": s_gzip,
    "deflate": s_deflate,
    "chunked": s_chunked,
    "cut-short": s_cut_short,
    "not-found": s_not_found,
    "redirect-30": s_redirect_30,
    "redirect-31": s_redirect_31,
    "redirect-to-http": s_redirect_to_http,
    "redirect-to-ftp": s_redirect_to_ftp,
    "stall": s_stall,
    "stall-body": s_stall_body,
    "slow": s_slow,
}


def serve_origin(conn, config, tls_context_or_none):
    try:
        if tls_context_or_none is not None:
            conn = tls_context_or_none.wrap_socket(conn, server_side=True)
        head, _ = read_head(conn)
        if head is None:
            return
        _, target, _ = parse_head(head)
        path = target.split("?", 1)[0]
        if path.startswith("/body/"):
            conn.sendall(with_length(200, pattern(int(path[len("/body/"):]))))
        elif path.startswith("/redirect/"):
            left = int(path[len("/redirect/"):])
            if left > 0:
                conn.sendall(response(302, [("Location", "/redirect/%d" % (left - 1)),
                                            ("Content-Length", "0")]))
            else:
                conn.sendall(with_length(200, release_content(config)))
        elif path == "/release-content":
            conn.sendall(with_length(200, release_content(config)))
        elif path == "/echo-headers":
            conn.sendall(with_length(200, head.encode("latin-1")))
        elif path == RELEASE_PATH and config.release_scenario:
            archive = release_content(config) if config.archive else None
            SCENARIOS[config.release_scenario](conn, config, archive)
        elif path == RELEASE_PATH:
            conn.sendall(with_length(200, release_content(config),
                                     [("Content-Type", "application/zip")]))
        elif path[1:] in SCENARIOS:
            SCENARIOS[path[1:]](conn, config, None)
        else:
            s_not_found(conn, config, None)
        if isinstance(conn, ssl.SSLSocket):
            # A clean TLS close, so that a body that ends with the connection is complete.
            conn.settimeout(2)
            conn.unwrap()
    except (OSError, ValueError, ssl.SSLError):
        pass
    finally:
        conn.close()


def serve_silent(conn, config):
    wait_for_close(conn)
    conn.close()


# ---- proxy ------------------------------------------------------------------------------

def destination(config, host, port):
    host = host.strip("[]").lower()
    if host == config.release_host.lower():
        return {443: ("127.0.0.1", config.ports["https"]),
                80: ("127.0.0.1", config.ports["http"])}.get(port)
    if host in ("127.0.0.1", "localhost"):
        return ("127.0.0.1", port)
    return None


def relay(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def split_host_port(text, default_port):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        return text, default_port
    return host, int(port)


def serve_proxy(conn, config, credentials, tls=None):
    upstream = None
    try:
        if tls is not None:
            conn = tls.wrap_socket(conn, server_side=True)
        head, rest = read_head(conn)
        if head is None:
            return
        method, target, headers = parse_head(head)
        authorization = headers.get("proxy-authorization", "")
        with config.log_lock, open(config.log_path, "a") as log:
            log.write("%s\t%s\t%s\n" % (method, target, authorization))
        if credentials is not None:
            expected = "Basic " + base64.b64encode(credentials.encode()).decode()
            if authorization != expected:
                conn.sendall(response(407, [("Proxy-Authenticate", 'Basic realm="proxy"'),
                                            ("Content-Length", "0")]))
                return
        if method == "CONNECT":
            place = destination(config, *split_host_port(target, 443))
        elif target.startswith("http://"):
            authority, slash, path = target[len("http://"):].partition("/")
            place = destination(config, *split_host_port(authority, 80))
        else:
            conn.sendall(with_length(400, b"not a proxy request\n"))
            return
        if place is None:
            conn.sendall(with_length(502, b"this proxy reaches only the loopback servers\n"))
            return
        upstream = socket.create_connection(place)
        if method == "CONNECT":
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        else:
            lines = head.split("\r\n")
            kept = [l for l in lines[1:]
                    if not l.lower().startswith(("proxy-authorization:", "proxy-connection:"))]
            request = "\r\n".join(["%s /%s HTTP/1.1" % (method, path)] + kept) + "\r\n\r\n"
            upstream.sendall(request.encode("latin-1"))
        if rest:
            upstream.sendall(rest)
        back = threading.Thread(target=relay, args=(upstream, conn), daemon=True)
        back.start()
        relay(conn, upstream)
        back.join()
    except (OSError, ValueError):
        pass
    finally:
        if upstream is not None:
            upstream.close()
        conn.close()


# ---- start ------------------------------------------------------------------------------

def listen(handler, *handler_args):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)

    def accept_loop():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=handler, args=(conn, *handler_args), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return server.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description="Local release server (127.0.0.1 only)")
    parser.add_argument("--release-host", default="git.orvik.example")
    parser.add_argument("--archive")
    parser.add_argument("--release-scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--proxy-credentials")
    parser.add_argument("--state-dir")
    parser.add_argument("--exit-with-stdin", action="store_true")
    args = parser.parse_args()

    own_state_dir = args.state_dir is None
    state_dir = tempfile.mkdtemp(prefix="release-server-") if own_state_dir else args.state_dir
    os.makedirs(state_dir, exist_ok=True)

    def stop(*_, owner_gone=False):
        if own_state_dir or owner_gone:
            shutil.rmtree(state_dir, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    config = Config(args, state_dir)
    open(config.log_path, "w").close()
    certs = make_certificates(state_dir, args.release_host)
    ports = config.ports
    ports["http"] = listen(serve_origin, config, None)
    ports["https"] = listen(serve_origin, config, tls_context(certs, "server"))
    ports["https_wrong_host"] = listen(serve_origin, config, tls_context(certs, "wrong-host"))
    ports["https_other_ca"] = listen(serve_origin, config, tls_context(certs, "other-ca-server"))
    ports["proxy"] = listen(serve_proxy, config, None)
    ports["proxy_tls"] = listen(serve_proxy, config, None, tls_context(certs, "server"))
    ports["silent"] = listen(serve_silent, config)
    ports["proxy_auth"] = (listen(serve_proxy, config, args.proxy_credentials)
                           if args.proxy_credentials else None)
    report = dict(ports)
    report.update(ca_bundle=os.path.join(certs, "ca-bundle.pem"), state_dir=state_dir,
                  release_host=args.release_host,
                  release_url="https://%s%s" % (args.release_host, RELEASE_PATH))
    sys.stdout.write(json.dumps(report) + "\n")
    sys.stdout.flush()
    if args.exit_with_stdin:
        def watch_stdin():
            while sys.stdin.buffer.read(65536):
                pass
            stop(owner_gone=True)

        threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
