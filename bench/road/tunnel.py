#!/usr/bin/env python3
"""A fast CONNECT proxy on 127.0.0.1 for the whole-road benchmark (run by road.py).

    python3 tunnel.py RELEASE_HOST TARGET_PORT

Answers CONNECT for RELEASE_HOST:443 only, and tunnels it to 127.0.0.1:TARGET_PORT (nginx,
with a certificate of the test CA for the release host); every other request gets 502, so
nothing leaves the machine. The bytes move with splice(2) through a pipe, so they never
enter Python, and the relay adds little to what the server delivers.

Prints its port on the first line of standard output, then runs until SIGTERM or SIGINT.
"""

import fcntl
import os
import signal
import socket
import sys
import threading

PIPE_SIZE = 1 << 20
HEAD_LIMIT = 16 << 10


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > HEAD_LIMIT:
            return None, b""
        piece = conn.recv(4096)
        if not piece:
            return None, b""
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def relay(source, sink):
    """Moves bytes from source to sink until source ends, then ends sink's sending side."""
    read_end, write_end = os.pipe()
    try:
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
        # No SPLICE_F_MORE: it corks the socket, and each small TLS handshake flight would
        # then wait for the kernel's cork timeout.
        flags = os.SPLICE_F_MOVE
        while True:
            moved = os.splice(source.fileno(), write_end, PIPE_SIZE, flags=flags)
            if moved == 0:
                break
            while moved:
                moved -= os.splice(read_end, sink.fileno(), moved, flags=flags)
    except OSError:
        pass
    finally:
        os.close(read_end)
        os.close(write_end)
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(conn, release_host, target_port):
    upstream = None
    try:
        head, rest = read_head(conn)
        if head is None:
            return
        method, target, _ = (head.split("\r\n", 1)[0].split(" ") + ["", ""])[:3]
        host, _, port = target.rpartition(":")
        if method != "CONNECT" or host.strip("[]").lower() != release_host or port != "443":
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        upstream = socket.create_connection(("127.0.0.1", target_port))
        for sock in (conn, upstream):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        back = threading.Thread(target=relay, args=(upstream, conn), daemon=True)
        back.start()
        relay(conn, upstream)
        back.join()
    except OSError:
        pass
    finally:
        if upstream is not None:
            upstream.close()
        conn.close()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    release_host, target_port = sys.argv[1].lower(), int(sys.argv[2])
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, release_host, target_port), daemon=True).start()


if __name__ == "__main__":
    main()
