#!/usr/bin/env python3
"""Scripted HTTP server on 127.0.0.1 for the launcher's network tests.

  loopback_server.py start STATE_DIR   start in the background; returns once
                                       STATE_DIR/port holds the port
  loopback_server.py stop STATE_DIR    stop the server started there
  loopback_server.py serve STATE_DIR   serve in the foreground

Routes (GET):
  /body/N            N bytes of the test pattern with a Content-Length
  /chunked/N         the same bytes, chunked, no Content-Length
  /status/N          status N with a short body
  /slow/N?ms=M&head=H
                     N pattern bytes in 1000-byte pieces, M ms apart, the
                     status line and headers sent after H ms (default 0)
  /agent             the request's User-Agent as the body
  /files/NAME        the file STATE_DIR/files/NAME (404 when absent)
Routes (POST):
  /upload/NAME       reads the Content-Length body into STATE_DIR/uploads/NAME
                     (what arrived, when the client stops early) and answers
                     the number of bytes received
  /stall?ms=M        reads no body, waits M ms (at most 30000), then closes
Every request's path and User-Agent are appended to STATE_DIR/requests.log.

When the openssl command is there, `start` also makes a test root
certificate (STATE_DIR/tls/root.der) and a certificate for "localhost" signed
by it, and the same routes are served over TLS on the port in
STATE_DIR/tls_port; clients trust that server only once they trust the root.
A second TLS server on STATE_DIR/untrusted_tls_port shows a self-signed
"localhost" certificate that no client trusts.
"""
import http.server
import os
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


_PATTERN = b""


def pattern(n):
    # Byte i is (i * 7 + i // 251) & 0xff: no short period, so a lost or
    # repeated piece shows. Made once (per 251-byte run) and sliced, so that
    # requests never wait on it.
    global _PATTERN
    if len(_PATTERN) < n:
        runs = []
        for run in range(n // 251 + 1):
            base = run * 251
            runs.append(bytes(((base + k) * 7 + run) & 0xFF for k in range(251)))
        _PATTERN = b"".join(runs)
    return _PATTERN[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state_dir = "."

    def log_message(self, fmt, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("X-Zorv-Test", "loopback")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/", 1)
        agent = self.headers.get("User-Agent", "")
        with open(os.path.join(self.state_dir, "requests.log"), "a") as log:
            log.write("%s\t%s\n" % (self.path, agent))
        route = parts[0]
        arg = urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
        try:
            if route == "body":
                self.send_body(200, pattern(int(arg)))
            elif route == "chunked":
                data = pattern(int(arg))
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                step = 3000
                for at in range(0, len(data), step):
                    piece = data[at:at + step]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            elif route == "status":
                status = int(arg)
                # A 204 reply has no body: one would spoil the kept-alive connection.
                body = b"" if status == 204 else b"status page %d" % status
                self.send_body(status, body, "text/plain")
            elif route == "slow":
                data = pattern(int(arg))
                delay = int(query.get("ms", ["200"])[0]) / 1000.0
                time.sleep(int(query.get("head", ["0"])[0]) / 1000.0)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.flush()
                for at in range(0, len(data), 1000):
                    time.sleep(delay)
                    self.wfile.write(data[at:at + 1000])
                    self.wfile.flush()
            elif route == "agent":
                self.send_body(200, agent.encode("utf-8"), "text/plain")
            elif route == "files":
                path = os.path.join(self.state_dir, "files", os.path.basename(arg))
                if not os.path.isfile(path):
                    self.send_body(404, b"missing", "text/plain")
                else:
                    with open(path, "rb") as f:
                        self.send_body(200, f.read())
            else:
                self.send_body(404, b"no route", "text/plain")
        except (BrokenPipeError, ConnectionResetError):
            pass


def _do_POST(self):
    url = urllib.parse.urlsplit(self.path)
    query = urllib.parse.parse_qs(url.query)
    parts = url.path.strip("/").split("/", 1)
    with open(os.path.join(self.state_dir, "requests.log"), "a") as log:
        log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
    route = parts[0]
    arg = urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
    try:
        if route == "upload":
            total = int(self.headers.get("Content-Length", "0"))
            folder = os.path.join(self.state_dir, "uploads")
            os.makedirs(folder, exist_ok=True)
            received = 0
            with open(os.path.join(folder, os.path.basename(arg)), "wb") as f:
                while received < total:
                    piece = self.rfile.read(min(65536, total - received))
                    if not piece:
                        break
                    f.write(piece)
                    received += len(piece)
            if received < total:
                self.close_connection = True
                return
            self.send_body(200, str(received).encode("ascii"), "text/plain")
        elif route == "stall":
            time.sleep(min(int(query.get("ms", ["1000"])[0]), 30000) / 1000.0)
            self.close_connection = True
        else:
            self.send_body(404, b"no route", "text/plain")
    except (BrokenPipeError, ConnectionResetError):
        self.close_connection = True


Handler.do_POST = _do_POST


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class TlsServer(Server):
    """The same routes over TLS; the handshake runs in the request's thread,
    so a client that refuses the certificate holds up no other request."""
    context = None

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a client that refuses the certificate ends its handshake


def make_tls_material(state_dir):
    """A test root and a "localhost" server certificate signed by it, made
    anew for each run; False when there is no openssl command."""
    tls = os.path.join(state_dir, "tls")
    shutil.rmtree(tls, ignore_errors=True)
    openssl = shutil.which("openssl")
    if openssl is None:
        return False
    os.makedirs(tls)

    def run(*args):
        subprocess.run([openssl] + list(args), cwd=tls, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
        "-days", "2", "-subj", "/CN=Zorv Loopback Test Root",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=localhost")
    with open(os.path.join(tls, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    run("x509", "-in", "root.pem", "-outform", "der", "-out", "root.der")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "untrusted.key", "-out", "untrusted.pem",
        "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost")
    return True


def publish_port(state_dir, name, port):
    tmp = os.path.join(state_dir, name + ".tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, os.path.join(state_dir, name))


def serve(state_dir):
    Handler.state_dir = state_dir
    pattern(8 * 1024 * 1024)
    server = Server(("127.0.0.1", 0), Handler)
    tls = os.path.join(state_dir, "tls")
    if os.path.exists(os.path.join(tls, "untrusted.pem")):
        for name, port_name in (("server", "tls_port"), ("untrusted", "untrusted_tls_port")):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(tls, name + ".pem"), os.path.join(tls, name + ".key"))
            secure = TlsServer(("127.0.0.1", 0), Handler)
            secure.context = context
            threading.Thread(target=secure.serve_forever, daemon=True).start()
            publish_port(state_dir, port_name, secure.server_address[1])
    publish_port(state_dir, "port", server.server_address[1])
    server.serve_forever()


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def start(state_dir):
    os.makedirs(os.path.join(state_dir, "files"), exist_ok=True)
    stop(state_dir)
    if not make_tls_material(state_dir):
        sys.stderr.write("no openssl command: the TLS server is left out\n")
    port_file = os.path.join(state_dir, "port")
    with open(os.devnull, "rb") as null_in, open(os.path.join(state_dir, "server.err"), "wb") as err:
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state_dir],
                                stdin=null_in, stdout=err, stderr=err, start_new_session=True,
                                close_fds=True)
    with open(os.path.join(state_dir, "pid"), "w") as f:
        f.write(str(proc.pid))
    deadline = time.time() + 30
    while time.time() < deadline:
        if proc.poll() is not None:
            break
        if os.path.exists(port_file):
            with open(port_file) as f:
                port = int(f.read().strip() or "0")
            if port > 0 and answers(port):
                return 0
        time.sleep(0.05)
    sys.stderr.write("loopback server did not start\n")
    return 1


def stop(state_dir):
    pid_file = os.path.join(state_dir, "pid")
    port_files = [os.path.join(state_dir, name) for name in ("port", "tls_port", "untrusted_tls_port")]
    pid = 0
    if os.path.exists(pid_file):
        with open(pid_file) as f:
            pid = int(f.read().strip() or "0")
        os.remove(pid_file)
    if pid > 0:
        try:
            os.kill(pid, signal.SIGTERM)
            # Wait until it is gone, so a new server never races the old one.
            for _ in range(100):
                os.kill(pid, 0)
                time.sleep(0.05)
        except ProcessLookupError:
            pass
    for port_file in port_files:
        if os.path.exists(port_file):
            os.remove(port_file)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "serve"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    command, state = sys.argv[1], os.path.abspath(sys.argv[2])
    if command == "serve":
        serve(state)
    else:
        sys.exit(start(state) if command == "start" else stop(state))
