#!/usr/bin/env python3
"""The floor of the browser benchmark: a page that sends each key over a WebSocket on loopback
and changes its text when the answer comes, so that a key meets the same socket and the same
input handling in the browser as on a real page, with no program behind it.

web_floor.py   (Debian's python3 with python3-websockets) prints the page's address, then serves
the page over HTTP and echoes every message of the WebSocket on the next port it names, until
its standard input closes.
"""
import asyncio
import http.server
import sys
import threading

import websockets

PAGE = b"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>floor</title></head>
<body><div id="screen">waiting</div>
<script>
"use strict";
const screen = document.getElementById("screen");
const ws = new WebSocket("ws://127.0.0.1:" + new URLSearchParams(location.search).get("ws"));
ws.binaryType = "arraybuffer";
let answers = 0;
ws.onopen = () => { document.body.dataset.state = "open"; };
ws.onmessage = () => { screen.textContent = "answer " + (++answers); };
document.addEventListener("keydown", (e) => {
  if (e.key.length !== 1 || ws.readyState !== WebSocket.OPEN) return;
  e.preventDefault();
  ws.send(new Uint8Array([e.key.charCodeAt(0), 0]));
});
</script></body></html>
"""


async def echo(ws, _path=None):
    async for message in ws:
        await ws.send(message)


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


async def main():
    server = await websockets.serve(echo, "127.0.0.1", 0, compression=None)
    ws_port = server.sockets[0].getsockname()[1]
    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    print("http://127.0.0.1:%d/?ws=%d" % (pages.server_address[1], ws_port), flush=True)
    # Ends when whoever started it closes the pipe, or goes.
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    pages.shutdown()
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
