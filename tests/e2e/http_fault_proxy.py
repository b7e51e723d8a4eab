#!/usr/bin/python3
"""An HTTP/1.1 proxy on 127.0.0.1 in front of one upstream server, for tests:
it relays every request (keep-alive towards the client, a connection per
request upstream) except the one its rule names, which it answers with a
fault. The rule is read anew for each request from the file given, a JSON
object (absent or empty: relay everything):

  {"method": "DELETE", "suffix": "/upload", "mode": "...", "count": 1,
   "seconds": 1.0}

modes (each for the first `count` matching requests, then relayed again):
  before-500, before-503  answered with the status, never relayed
  after-500,  after-503   relayed, the upstream answer dropped, the status given
  late                    relayed, answered `seconds` later
  never                   never relayed, never answered (held until the client goes)
  after-timeout           held until the client goes, then relayed
  cut                     relayed, then the connection cut without an answer

Each faulted request is appended to the file `<rule>.log` as "METHOD PATH MODE".
Prints "LISTENING <port>" once it listens."""

import http.client
import json
import os
import select
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

UPSTREAM = urllib.parse.urlsplit(sys.argv[1])
RULE = sys.argv[2]
LOCK = threading.Lock()
USED = {}


def rule_for(method, path):
    try:
        with open(RULE, encoding="utf-8") as f:
            rule = json.load(f)
    except (OSError, ValueError):
        return None
    if not rule or rule.get("method") != method or not path.split("?")[0].endswith(rule.get("suffix", "")):
        return None
    key = json.dumps(rule, sort_keys=True)
    with LOCK:
        used = USED.get(key, 0)
        if used >= rule.get("count", 1):
            return None
        USED[key] = used + 1
    with open(RULE + ".log", "a", encoding="utf-8") as log:
        log.write("%s %s %s\n" % (method, path, rule["mode"]))
    return rule


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def relay(self, body):
        conn = http.client.HTTPConnection(UPSTREAM.hostname, UPSTREAM.port, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("connection", "keep-alive", "expect")}
        conn.request(self.command, self.path, body=body, headers=headers)
        answer = conn.getresponse()
        data = answer.read()
        conn.close()
        return answer, data

    def answer(self, status, headers, data):
        self.send_response(status)
        for k, v in headers:
            if k.lower() not in ("connection", "keep-alive", "transfer-encoding", "content-length", "date", "server"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def fault_status(self, status):
        text = "Falla del servidor de prueba.".encode("utf-8")
        self.answer(status, [("Content-Type", "text/plain; charset=utf-8")], text)

    def wait_client_gone(self):
        while True:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable and not self.connection.recv(1, 0x2):  # MSG_PEEK: EOF
                return

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        rule = rule_for(self.command, self.path)
        mode = rule["mode"] if rule else "relay"
        if mode.startswith("before-"):
            self.fault_status(int(mode[7:]))
            return
        if mode in ("never", "after-timeout"):
            self.wait_client_gone()
            if mode == "after-timeout":
                self.relay(body)
            self.close_connection = True
            return
        answer, data = self.relay(body)
        if mode.startswith("after-"):
            self.fault_status(int(mode[6:]))
            return
        if mode == "cut":
            self.close_connection = True
            return
        if mode == "late":
            time.sleep(float(rule.get("seconds", 1.0)))
        self.answer(answer.status, answer.getheaders(), data)

    do_GET = do_PUT = do_DELETE = do_POST = handle_any


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print("LISTENING %d" % server.server_address[1], flush=True)
    # Ends with the test that started it.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
