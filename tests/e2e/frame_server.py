#!/usr/bin/env python3
"""The end-to-end tests' loopback proxy: the web view reaches "outside" hosts through it.

usage: frame_server.py <certificate.pem> <private-key.pem> <invoke-key-file> <port-file>

Answers CONNECT for any host, speaks TLS under the test certificate (which the test program
trusts for those hosts) and serves a few fixed pages:

  https://challenges.captcha.invalid/frame.html   a frame that tries every way to the program's
                                                  commands, with the real invoke key as if it
                                                  had leaked, and reports to its parent
  https://outside.invalid/nested.html             a frame nested in it; reports to the top
  https://outside.invalid/top.html                a page the main window must never show

Writes the port it listens on into <port-file>; runs until killed.
"""

import pathlib
import socketserver
import ssl
import sys

FRAME_PAGE = """<!doctype html>
<meta charset="utf-8">
<iframe src="https://outside.invalid/nested.html"></iframe>
<script>
(async function () {
  const key = %(key)s;
  const result = { bridge: typeof window.__QUELT_NATIVE__, second: typeof window.__QUELT__,
                   handler: false, parent: "", replies: [] };
  try { result.parent = typeof parent.__QUELT_NATIVE__; } catch (error) { result.parent = "blocked"; }
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quelt;
  result.handler = !!channel;
  const attempts = [];
  const calls = [["set_interface_zoom", { zoom: 1.5 }],
                 ["plugin:event|emit", { event: "quelt://frame", payload: 1 }]];
  for (const [cmd, args] of calls) {
    if (channel) {
      attempts.push(channel.postMessage({ key: key, cmd: cmd, json: JSON.stringify(args) }));
      attempts.push(channel.postMessage(JSON.stringify(cmd) + "\\nJ" + JSON.stringify(args)));
    }
    if (window.__QUELT_NATIVE__) attempts.push(window.__QUELT_NATIVE__.invoke(cmd, args));
  }
  for (const attempt of attempts) {
    const timeout = new Promise(function (resolve) { setTimeout(function () { resolve("no reply"); }, 1000); });
    result.replies.push(await Promise.race([
      attempt.then(function () { return "answered"; }, function () { return "rejected"; }), timeout]));
  }
  parent.postMessage({ frame: result }, "*");
})();
</script>
"""

NESTED_PAGE = """<!doctype html>
<meta charset="utf-8">
<script>top.postMessage({ nested: location.href }, "*");</script>
"""

TOP_PAGE = """<!doctype html>
<meta charset="utf-8">
<p>an outside page</p>
"""


def page(host, path, key_file):
    if host == "challenges.captcha.invalid" and path == "/frame.html":
        key = pathlib.Path(key_file).read_text().strip() if pathlib.Path(key_file).exists() else ""
        return "200 OK", FRAME_PAGE % {"key": '"' + key + '"'}
    if host == "outside.invalid" and path == "/nested.html":
        return "200 OK", NESTED_PAGE
    if host == "outside.invalid" and path == "/top.html":
        return "200 OK", TOP_PAGE
    return "404 Not Found", "not found"


def read_head(stream):
    """The request line, then the header lines up to the blank line."""
    first = stream.readline(65536).decode("latin-1")
    while stream.readline(65536) not in (b"\r\n", b"\n", b""):
        pass
    return first.split()


class Proxy(socketserver.StreamRequestHandler):
    def handle(self):
        request = read_head(self.rfile)
        if len(request) < 2 or request[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host = request[1].rsplit(":", 1)[0]
        self.wfile.write(b"HTTP/1.1 200 Connection Established\r\n\r\n")
        self.wfile.flush()
        try:
            tls = self.server.tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            return
        with tls:
            inner = read_head(tls.makefile("rb"))
            path = inner[1] if len(inner) > 1 else "/"
            status, text = page(host, path, self.server.key_file)
            body = text.encode("utf-8")
            head = ("HTTP/1.1 %s\r\nContent-Type: text/html; charset=utf-8\r\n"
                    "Content-Length: %d\r\nConnection: close\r\n\r\n" % (status, len(body)))
            tls.sendall(head.encode("latin-1") + body)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    certificate, private_key, key_file, port_file = sys.argv[1:5]
    server = Server(("127.0.0.1", 0), Proxy)
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(certificate, private_key)
    server.key_file = key_file
    pathlib.Path(port_file).write_text(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
