#!/usr/bin/env python3
"""The browser front end's figures, each beside a baseline measured in the same run.

web_bench.py BUILD_DIR [SESSIONS]   (Debian's python3 with python3-selenium; 200 sessions)

- key press to the changed cells in the page's DOM, in a headless Chromium on loopback: the
  time from a real keydown to the mutation of #screen, median and 99th percentile; baseline:
  the same keydown changing the DOM in the page itself, with no server between.
- bytes over the socket per typed character (WebSocket framing included); baseline: one whole
  screen update.
- resident memory of a session's program; baseline: the server itself.
- SESSIONS idle sessions opened at once: how many opened, the programs' total memory, and the
  time a key then takes in the browser's session.
"""
import base64
import os
import shutil
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import webtest  # noqa: E402

SAMPLES = 200

# Installed once: every keydown starts a clock that the next change of #screen stops. In the
# local mode the key goes no further and the page changes the DOM itself.
MEASURE = """
window.qvLatencies = [];
window.qvLocal = false;
let start = null;
const screen = document.getElementById('screen');
document.addEventListener('keydown', (e) => {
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


def programs_of(server):
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        rest = stat[stat.rfind(")") + 2:].split()
        if int(rest[1]) == server and rest[0] != "Z" and "(quorvant)" in stat:
            out.append(int(name))
    return out


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def key_latencies(driver, local, samples=SAMPLES):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    driver.execute_script("window.qvLocal = arguments[0]; window.qvLatencies = [];", local)
    for i in range(samples):
        # Typing into the client name, emptied again now and then so that it never fills.
        if i % 30 == 29 and not local:
            ActionChains(driver).send_keys(Keys.BACKSPACE * 29).perform()
            webtest.wait_until(lambda: "a" not in driver.execute_script(
                "return document.querySelectorAll('#screen > div')[4].textContent"), 10)
            driver.execute_script("window.qvLatencies.pop();")
            continue
        count = len(driver.execute_script("return window.qvLatencies"))
        ActionChains(driver).send_keys("a").perform()
        webtest.wait_until(lambda: len(driver.execute_script("return window.qvLatencies")) > count,
                           10, 0.005)
        time.sleep(0.01)
    return list(driver.execute_script("return window.qvLatencies"))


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


def main():
    webtest.need_browser()
    build = sys.argv[1]
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    binary = os.path.join(build, "quorvant-web")
    screen_file = os.path.join(build, "QUORVANT.SCN")
    downloads = "/tmp/qv-web-bench-downloads"
    os.makedirs(downloads, exist_ok=True)
    server = webtest.Server(binary, screen_file, ["--max-sessions", str(2 * sessions + 10)])
    driver = webtest.start_browser(downloads)
    rows = []
    try:
        driver.get(server.url)
        webtest.wait_until(lambda: driver.execute_script(
            "return document.body.dataset.state") == "open", 30)
        time.sleep(1)
        full_screen = driver.execute_script("return window.qvStats.bytes") + 2 + 2
        driver.execute_script(MEASURE)
        local = key_latencies(driver, True)
        before = driver.execute_script("return [window.qvStats.bytes, window.qvStats.messages]")
        remote = key_latencies(driver, False)
        after = driver.execute_script("return [window.qvStats.bytes, window.qvStats.messages]")
        typed = SAMPLES - SAMPLES // 30
        erased = (SAMPLES // 30) * 29
        # Each message has 2 bytes of WebSocket framing (4 above 125 bytes) on top.
        framed = (after[0] - before[0]) + 2 * (after[1] - before[1])
        rows.append(("key to DOM, median", statistics.median(remote), statistics.median(local),
                     "ms"))
        rows.append(("key to DOM, 99th percentile", percentile(remote, 99),
                     percentile(local, 99), "ms"))
        rows.append(("bytes per typed character", framed / (typed + erased), full_screen,
                     "bytes"))
        programs = programs_of(server.proc.pid)
        rows.append(("resident memory per program", rss_kib(programs[0]) / 1024.0,
                     rss_kib(server.proc.pid) / 1024.0, "MB"))

        cookie = login(server.port)
        start = time.monotonic()
        idle = [open_idle_session(server.port, cookie) for _ in range(sessions)]
        opened = sum(1 for s in idle if s)
        webtest.wait_until(lambda: len(programs_of(server.proc.pid)) >= opened + 1, 60)
        opening = time.monotonic() - start
        time.sleep(1)
        total = sum(rss_kib(p) for p in programs_of(server.proc.pid)) / 1024.0
        loaded = key_latencies(driver, False, 60)
        rows.append(("idle sessions opened", opened, sessions, "sessions"))
        rows.append(("seconds to open them", opening, 0, "s"))
        rows.append(("their programs' memory together", total, 0, "MB"))
        rows.append(("key to DOM beside them, median", statistics.median(loaded),
                     statistics.median(local), "ms"))
        for s in idle:
            if s:
                s.close()
    finally:
        webtest.stop_browser(driver)
        server.stop()
        shutil.rmtree(downloads, ignore_errors=True)
    print("%-36s %12s %12s" % ("figure", "measured", "baseline"))
    for name, value, base, unit in rows:
        print("%-36s %12.2f %12.2f %s" % (name, value, base, unit))


if __name__ == "__main__":
    main()
