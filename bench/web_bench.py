#!/usr/bin/env python3
"""The browser front end's figures, each beside a baseline measured in the same run.

web_bench.py BUILD_DIR [SESSIONS] [--json]   (Debian's python3 with python3-selenium; 200
sessions; --json prints the figures for the table of make bench)

- key press to the changed cells in the page's DOM, in a headless Chromium on loopback: the
  time from a real keydown to the mutation of #screen, median and 99th percentile; baseline:
  the same keydown changing the DOM in the page itself, with no server between.
- bytes over the socket per typed character (WebSocket framing included); baseline: one whole
  screen update.
- resident memory of a session's program; baseline: the server itself.
- SESSIONS idle sessions opened at once: how many opened, the programs' total memory beside
  the memory the machine had available before, and the time a key then takes in the
  browser's session beside the same without them.
"""
import base64
import json
import os
import shutil
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import webtest  # noqa: E402

SAMPLES = 200

# Installed once: every keydown of "a" starts a clock that the next change of #screen stops. In
# the local mode the key goes no further and the page changes the DOM itself.
MEASURE = """
window.qvLatencies = [];
window.qvLocal = false;
let start = null;
const screen = document.getElementById('screen');
document.addEventListener('keydown', (e) => {
  if (e.key !== 'a') return;  // the key that empties the field is not timed
  start = e.timeStamp;
  if (window.qvLocal) {
    e.stopImmediatePropagation();
    e.preventDefault();
    screen.dataset.local = String(start);
  }
}, {capture: true});
new MutationObserver(() => {
  if (start === null) return;
  window.qvLatencies.push(performance.now() - start);
  start = null;
}).observe(screen, {subtree: true, childList: true, characterData: true, attributes: true});
"""


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def row5(driver):
    return driver.execute_script("return document.querySelectorAll('#screen > div')[4].textContent")


def client_name(driver):
    """The client name field of the entry screen: what stands after the row's leader dots."""
    return row5(driver).split("...........", 1)[-1]


def socket_bytes(driver):
    """Bytes the page has had over its socket, with 2 bytes of WebSocket framing a message
    (4 above 125 bytes, which a typed character's update never is)."""
    got, messages = driver.execute_script("return [window.qvStats.bytes, window.qvStats.messages]")
    return got + 2 * messages


def key_latencies(driver, local, samples=SAMPLES):
    """Milliseconds from each typed character's keydown to its change of #screen, and the
    socket's bytes per typed character."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    driver.execute_script("window.qvLocal = arguments[0]; window.qvLatencies = [];", local)
    typed = typed_bytes = 0
    for i in range(samples):
        before = socket_bytes(driver)
        # Typing into the client name, emptied first and again now and then (F3 clears the
        # loan) so that it never fills; neither the time nor the bytes of that key count.
        if i % 30 == 0 and not local:
            if "a" in client_name(driver):
                ActionChains(driver).send_keys(Keys.F3).perform()
                webtest.wait_until(lambda: "a" not in client_name(driver), 10)
                time.sleep(0.05)
            continue
        count = len(driver.execute_script("return window.qvLatencies"))
        ActionChains(driver).send_keys("a").perform()
        webtest.wait_until(lambda: len(driver.execute_script("return window.qvLatencies")) > count,
                           10, 0.005)
        time.sleep(0.01)
        typed += 1
        typed_bytes += socket_bytes(driver) - before
    return list(driver.execute_script("return window.qvLatencies")), typed_bytes / typed


def open_idle_session(port, cookie):
    s = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\n"
               "Cookie: qv_session=%s\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\n\r\n"
               % (port, port, cookie, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    return s if head.startswith(b"HTTP/1.1 101") else None


def login(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET /?token=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
               % (webtest.TOKEN, port)).encode())
    reply = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        reply += chunk
    for line in reply.decode("latin-1").split("\r\n"):
        if line.lower().startswith("set-cookie:"):
            return line.split("=", 1)[1].split(";", 1)[0]
    return ""


def mem_available_mib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def measure(build, sessions):
    """Every figure and its baseline, by name."""
    binary = os.path.join(build, "quorvant-web")
    screen_file = os.path.join(build, "QUORVANT.SCN")
    downloads = tempfile.mkdtemp(prefix="qv-web-bench-")
    server = webtest.Server(binary, screen_file, ["--max-sessions", str(2 * sessions + 10)])
    driver = webtest.start_browser(downloads)
    f = {"sessions": sessions}
    try:
        driver.get(server.url)
        webtest.wait_until(lambda: driver.execute_script(
            "return document.body.dataset.state") == "open", 30)
        webtest.wait_until(lambda: "Client" in row5(driver), 30)
        time.sleep(1)
        # The whole entry screen so far, each message with 4 bytes of framing.
        got, messages = driver.execute_script(
            "return [window.qvStats.bytes, window.qvStats.messages]")
        f["screen_bytes"] = got + 4 * messages
        driver.execute_script(MEASURE)
        local, _ = key_latencies(driver, True)
        remote, f["bytes_per_char"] = key_latencies(driver, False)
        f["local_median"], f["local_p99"] = statistics.median(local), percentile(local, 99)
        f["median"], f["p99"] = statistics.median(remote), percentile(remote, 99)
        (program,) = webtest.children_of(server.proc.pid)
        f["program_mib"] = rss_kib(program) / 1024.0
        f["server_mib"] = rss_kib(server.proc.pid) / 1024.0

        f["available_mib"] = mem_available_mib()
        cookie = login(server.port)
        start = time.monotonic()
        idle = [open_idle_session(server.port, cookie) for _ in range(sessions)]
        f["opened"] = sum(1 for s in idle if s)
        webtest.wait_until(lambda: len(webtest.children_of(server.proc.pid)) >= f["opened"] + 1,
                           60)
        f["opening_s"] = time.monotonic() - start
        time.sleep(1)
        idle_programs = [p for p in webtest.children_of(server.proc.pid) if p != program]
        f["idle_mib"] = sum(rss_kib(p) for p in idle_programs) / 1024.0
        loaded, _ = key_latencies(driver, False, 60)
        f["loaded_median"] = statistics.median(loaded)
        for s in idle:
            if s:
                s.close()
    finally:
        webtest.stop_browser(driver)
        server.stop()
        shutil.rmtree(downloads, ignore_errors=True)
    return f


def main():
    args = [a for a in sys.argv[1:] if a != "--json"]
    webtest.need_browser()
    f = measure(args[0], int(args[1]) if len(args) > 1 else 200)
    if "--json" in sys.argv:
        print(json.dumps(f))
        return
    rows = [("key to DOM, median", f["median"], f["local_median"], "ms"),
            ("key to DOM, 99th percentile", f["p99"], f["local_p99"], "ms"),
            ("bytes per typed character", f["bytes_per_char"], f["screen_bytes"], "bytes"),
            ("resident memory per program", f["program_mib"], f["server_mib"], "MB"),
            ("idle sessions opened", f["opened"], f["sessions"], "sessions"),
            ("seconds to open them", f["opening_s"], 0, "s"),
            ("their programs' memory together", f["idle_mib"], f["available_mib"], "MB"),
            ("key to DOM beside them, median", f["loaded_median"], f["median"], "ms")]
    print("%-36s %12s %12s" % ("figure", "measured", "baseline"))
    for name, value, base, unit in rows:
        print("%-36s %12.2f %12.2f %s" % (name, value, base, unit))


if __name__ == "__main__":
    main()
