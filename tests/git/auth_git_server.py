#!/usr/bin/env python3
"""Serves the bare repositories under one directory over HTTP with git's own
http-backend, and lets a request through only with the expected HTTP Basic
credentials.

    auth_git_server.py ROOT

The expected user name and password come from the environment variables
GIT_SERVER_USERNAME and GIT_SERVER_PASSWORD (never from the command line, so
that they stay out of the process list). With GIT_SERVER_HOLD_DIR set, a
request for a pack waits while the file "hold" exists in that directory,
after creating the file "holding" there: a clone that hangs on the server. The server listens on a free port on
127.0.0.1, prints that port on a line of its own once it accepts connections,
and serves until it is stopped.
"""

import base64
import http.server
import os
import subprocess
import sys
import time


def http_backend():
    exec_path = subprocess.run(["git", "--exec-path"], check=True, capture_output=True,
                               text=True).stdout.strip()
    return os.path.join(exec_path, "git-http-backend")


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "AuthGitServer/1"

    def log_message(self, format, *args):  # keep the test output quiet
        pass

    def do_GET(self):
        self.serve_quietly()

    def do_POST(self):
        self.serve_quietly()

    def serve_quietly(self):
        try:
            self.serve()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away (a clone that was cut off)

    def authorised_user(self):
        header = self.headers.get("Authorization", "")
        scheme, _, encoded = header.partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            user, sep, password = base64.b64decode(encoded).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return None
        if not sep or user != self.server.username or password != self.server.password:
            return None
        return user

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def hold(self, body):
        hold = self.server.hold
        if not hold or not (b"command=fetch" in body or b"want " in body):
            return
        if os.path.exists(os.path.join(hold, "hold")):
            open(os.path.join(hold, "holding"), "w").close()
        while os.path.exists(os.path.join(hold, "hold")):
            time.sleep(0.05)

    def serve(self):
        body = self.read_body()
        user = self.authorised_user()
        if user is not None:
            self.hold(body)
        if user is None:
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="git"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        path, _, query = self.path.partition("?")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "GIT_PROJECT_ROOT": self.server.root,
            "GIT_HTTP_EXPORT_ALL": "1",
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_PROTOCOL": "HTTP/1.1",
            "REQUEST_METHOD": self.command,
            "PATH_INFO": path,
            "QUERY_STRING": query,
            "REMOTE_USER": user,
            "REMOTE_ADDR": self.client_address[0],
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(len(body)),
        }
        for name, value in self.headers.items():
            key = "HTTP_" + name.upper().replace("-", "_")
            if key not in ("HTTP_AUTHORIZATION", "HTTP_CONTENT_TYPE", "HTTP_CONTENT_LENGTH"):
                env[key] = value

        result = subprocess.run([http_backend()], input=body, env=env, capture_output=True)
        head, _, payload = result.stdout.partition(b"\r\n\r\n")
        if not _:
            head, _, payload = result.stdout.partition(b"\n\n")
        status = 200
        headers = []
        for line in head.decode("latin-1").splitlines():
            name, _, value = line.partition(":")
            if name.lower() == "status":
                status = int(value.strip().split()[0])
            elif name:
                headers.append((name, value.strip()))
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: auth_git_server.py ROOT")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.root = os.path.abspath(sys.argv[1])
    server.username = os.environ["GIT_SERVER_USERNAME"]
    server.password = os.environ["GIT_SERVER_PASSWORD"]
    server.hold = os.environ.get("GIT_SERVER_HOLD_DIR", "")
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
