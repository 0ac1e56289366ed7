#!/usr/bin/env python3
"""A small HTTPS (and plain HTTP) file server on 127.0.0.1 for the install tests.

Usage: https_server.py ROOT CERT KEY [LIFETIME_SECONDS]

Binds two free ports, prints "TLS_PORT PLAIN_PORT" on one line and serves the files under
ROOT on both until it is ended (or LIFETIME_SECONDS pass, 300 by default). Paths whose first
folder is one of these are special (the rest of the path is ignored unless said):
  /truncated/...  announces 65536 bytes, sends 4096 and closes the TLS session cleanly
  /halfway/...    announces 65536 bytes, sends 32768 and drops the connection
  /slow/...       announces 1048576 bytes and sends 1024 every 50 ms (at most 20 s)
  /auth/REST      serves ROOT/REST only with Basic credentials naming the user "user" or
                  the password "secret", else 401
  /endless/...    sends chunks of 64 KiB without announcing a length until the client goes
                  (at most 256 MiB)
  /oversized/REST announces 3 MiB and sends ROOT/REST padded to that length
  /stalled/...    announces 65536 bytes, sends 1024 and then nothing (for at most 20 s)
  /silent/...     accepts the request and answers nothing (for at most 20 s)
  /redirect/REST  answers 302 to /REST with the content of ROOT/REST as its body
"""

import base64
import socket
import ssl
import struct
import sys
import threading
import time
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

class Handler(SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet: the tests read only their own results
        pass

    def send_head_only(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def file_bytes(self, relative):
        with open(self.translate_path("/" + relative), "rb") as served:
            return served.read()

    def wait_for_close(self, seconds):
        # Sends nothing; returns once the client closed the connection or the time is up.
        self.connection.settimeout(seconds)
        try:
            self.connection.recv(1)
        except (OSError, ssl.SSLError):
            pass

    def credentials_match(self):
        # Either part alone is enough, so that a leak of the user name or of the password
        # shows up as a success.
        given = self.headers.get("Authorization", "")
        if not given.startswith("Basic "):
            return False
        try:
            user, _, password = base64.b64decode(given[6:]).decode().partition(":")
        except ValueError:
            return False
        return user == "user" or password == "secret"

    def do_GET(self):
        self.close_connection = True
        parts = self.path.split("/", 2)
        folder = parts[1] if len(parts) > 2 else ""
        if folder == "truncated":
            self.send_head_only(65536)
            self.wfile.write(b"PK" * 2048)
            self.wfile.flush()
            if isinstance(self.connection, ssl.SSLSocket):
                try:
                    self.connection = self.connection.unwrap()
                except (OSError, ssl.SSLError):
                    pass
            return
        if folder == "halfway":
            self.send_head_only(65536)
            self.wfile.write(b"PK" * 16384)
            self.wfile.flush()
            # Reset instead of a clean close.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.connection = None
            return
        if folder == "slow":
            self.send_head_only(1048576)
            deadline = time.monotonic() + 20
            try:
                while time.monotonic() < deadline:
                    self.wfile.write(b"s" * 1024)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        if folder == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"%x\r\n" % 65536 + b"e" * 65536 + b"\r\n"
            try:
                for _ in range(4096):
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        if folder == "oversized":
            body = self.file_bytes(parts[2])
            self.send_head_only(3 << 20)
            try:
                self.wfile.write(body + b"\0" * ((3 << 20) - len(body)))
            except OSError:
                pass
            return
        if folder in ("stalled", "silent"):
            if folder == "stalled":
                self.send_head_only(65536)
                self.wfile.write(b"PK" * 512)
                self.wfile.flush()
            self.wait_for_close(20)
            return
        if folder == "redirect":
            body = self.file_bytes(parts[2])
            self.send_response(302)
            self.send_header("Location", "/" + parts[2])
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if folder == "auth":
            if not self.credentials_match():
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="apps"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.path = "/" + parts[2]
        super().do_GET()

    def finish(self):
        if self.connection is None:
            return
        try:
            super().finish()
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def shutdown_request(self, request):
        if request is None or request.fileno() < 0:
            return
        super().shutdown_request(request)

    def handle_error(self, request, client_address):
        pass  # a client that aborts mid-transfer is expected


class TlsServer(Server):
    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the request's thread, so one slow client blocks no other.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (OSError, ssl.SSLError):
            return
        super().finish_request(request, client_address)


def main():
    root, cert, key = sys.argv[1:4]
    lifetime = float(sys.argv[4]) if len(sys.argv) > 4 else 300.0
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    handler = partial(Handler, directory=root)
    tls = TlsServer(("127.0.0.1", 0), handler, context)
    plain = Server(("127.0.0.1", 0), handler)
    for server in (tls, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(tls.server_address[1], plain.server_address[1], flush=True)
    time.sleep(lifetime)


if __name__ == "__main__":
    main()
