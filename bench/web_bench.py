#!/usr/bin/env python3
"""The browser front end's figures, each beside a baseline measured in the same run.

web_bench.py BUILD_DIR [SESSIONS] [--json]   (Debian's python3 with python3-selenium and
python3-websockets; 200 sessions; --json prints the figures for the table of make bench)

Keys go in through the browser's own input path (the DevTools protocol's Input.dispatchKeyEvent)
into one headless Chromium on loopback; the times are the page's own performance.now() from the
key's event time.
- key to screen text changed (a MutationObserver on the screen) and key to frame painted (the
  first requestAnimationFrame callback after that change), median and 99th percentile;
  baselines: the floor page changing its text in the keydown itself, the floor page changing it
  on the answer of a WebSocket echo on loopback (bench/web_floor.py), and the same program in
  a terminal served by shellinabox, when it is installed.
- idle CPU of the visible tab, renderer and GPU processes, over 20 s of /proc/PID/stat from
  when its cursor has stopped blinking; baseline: shellinabox's page, over the same 20 s after
  its last key; and the tab's CPU in the seconds its cursor blinks after a change.
- bytes of the second load of the page (Resource Timing's transferSize), bytes down the socket
  for the first screen and per typed character (WebSocket framing included).
- resident memory of a session's program; baseline: the server itself.
- open to the first full screen painted, median of a few opens; baseline: shellinabox.
- SESSIONS idle sessions opened at once: how many opened, the programs' total memory beside
  the memory the machine had available before, and the time a key then takes in the
  browser's session beside the same without them.
"""
import base64
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import webtest  # noqa: E402

SAMPLES = int(os.environ.get("QV_WEB_BENCH_SAMPLES", "200"))
OPENS = 10
IDLE_SECONDS = int(os.environ.get("QV_WEB_BENCH_IDLE_SECONDS", "20"))
# The page's cursor stops blinking this long after the last key or change (app.js).
BLINK_SECONDS = 10
# The entry screen is whole once these stand on it, in the page and in a terminal alike.
FULL_SCREEN = ["Client name", "Payment per draft", "Esc Exit"]

# Before any page's script: every WebSocket's bytes counted as they travel (2 bytes of framing
# up to 125 bytes, 4 up to 65535, 10 above; 4 more for the mask of what the page sends), and
# the time the first full screen is painted, from the start of the navigation.
EVERY_PAGE = """
(() => {
  const frame = (n) => n + (n < 126 ? 2 : n < 65536 ? 4 : 10);
  const size = (d) => typeof d === 'string' ? new TextEncoder().encode(d).length
                                             : (d.byteLength !== undefined ? d.byteLength : d.size);
  window.qvSocket = {down: 0, downMessages: 0, up: 0};
  const Real = window.WebSocket;
  window.WebSocket = class extends Real {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (m) => {
        window.qvSocket.down += frame(size(m.data));
        ++window.qvSocket.downMessages;
      });
    }
    send(data) {
      window.qvSocket.up += frame(size(data)) + 4;
      super.send(data);
    }
  };
  window.qvFullScreenPainted = null;
  const words = %s;
  const watch = new MutationObserver(() => {
    const text = document.body.textContent.replace(/\u00a0/g, ' ');
    if (!words.every((w) => text.includes(w))) return;
    watch.disconnect();
    requestAnimationFrame(() => { window.qvFullScreenPainted = performance.now(); });
  });
  document.addEventListener('DOMContentLoaded', () => {
    watch.observe(document.body, {subtree: true, childList: true, characterData: true});
  });
})();
""" % json.dumps(FULL_SCREEN)

# Once a page is open: every keydown of "a" starts a clock that the next change of the screen's
# text stops, and the first frame after that change stops a second. In the local mode the key
# goes no further and the page changes its text itself.
MEASURE = """
const el = document.querySelector(arguments[0]);
window.qvTimes = [];
window.qvLocal = false;
let start = null, before = null;
document.addEventListener('keydown', (e) => {
  if (e.key !== 'a') return;  // the key that empties the field is not timed
  start = e.timeStamp;
  before = el.textContent;
  if (window.qvLocal) {
    e.stopImmediatePropagation();
    e.preventDefault();
    el.textContent = 'local ' + start;
  }
}, {capture: true});
new MutationObserver(() => {
  if (start === null || el.textContent === before) return;
  const from = start;
  start = null;
  const dom = performance.now() - from;
  requestAnimationFrame(() => { window.qvTimes.push([dom, performance.now() - from]); });
}).observe(el, {subtree: true, childList: true, characterData: true});
"""

KEYS = {"a": {"key": "a", "code": "KeyA", "windowsVirtualKeyCode": 65, "text": "a"},
        "F3": {"key": "F3", "code": "F3", "windowsVirtualKeyCode": 114}}


def press(driver, name):
    """One key down and up through the browser's input path."""
    k = KEYS[name]
    down = dict(k, type="keyDown" if "text" in k else "rawKeyDown")
    driver.execute_cdp_cmd("Input.dispatchKeyEvent", down)
    up = {key: v for key, v in k.items() if key != "text"}
    driver.execute_cdp_cmd("Input.dispatchKeyEvent", dict(up, type="keyUp"))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def summary(times):
    """Median and 99th percentile of each of key to text and key to frame."""
    dom = [t[0] for t in times]
    painted = [t[1] for t in times]
    return {"dom_median": statistics.median(dom), "dom_p99": percentile(dom, 99),
            "painted_median": statistics.median(painted), "painted_p99": percentile(painted, 99)}


def socket_counts(driver):
    return driver.execute_script("return window.qvSocket || {down: 0, downMessages: 0, up: 0};")


def screen_text(driver, selector):
    return driver.execute_script(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", selector)


def wait_settled(driver, selector, quiet=0.5, timeout=30):
    """Waits until the screen's text has stayed the same for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    last = screen_text(driver, selector)
    since = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = screen_text(driver, selector)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return True
    return False


def open_page(driver, url, selector, full=True):
    driver.get(url)
    if full:
        webtest.wait_until(lambda: driver.execute_script(
            "return window.qvFullScreenPainted !== null;"), 30)
    else:
        webtest.wait_until(lambda: driver.execute_script(
            "return document.body.dataset.state") == "open", 30)
    wait_settled(driver, selector)


def key_times(driver, selector, local=False, samples=SAMPLES, clear=True):
    """[key to text, key to frame] in ms for each typed "a", and the socket's bytes down and up
    per typed character. With `clear`, F3 empties the field now and then, untimed."""
    driver.execute_script(MEASURE, selector)
    driver.execute_script("window.qvLocal = arguments[0];", local)
    typed = down = up = 0
    for i in range(samples):
        if clear and i % 20 == 0:
            press(driver, "F3")
            wait_settled(driver, selector, 0.2, 10)
        before = socket_counts(driver)
        count = len(driver.execute_script("return window.qvTimes"))
        press(driver, "a")
        if not webtest.wait_until(lambda: len(driver.execute_script(
                "return window.qvTimes")) > count, 10, 0.002):
            raise RuntimeError("a key on %s never changed the screen" % driver.current_url)
        # Keys at no fixed phase of the display's frames.
        time.sleep(random.uniform(0.01, 0.03))
        after = socket_counts(driver)
        typed += 1
        down += after["down"] - before["down"]
        up += after["up"] - before["up"]
    return list(driver.execute_script("return window.qvTimes")), down / typed, up / typed


def descendants(root):
    """Pids of every process under `root`."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            ppid = int(stat[stat.rfind(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        for c in children.get(pid, []):
            out.append(c)
            todo.append(c)
    return out


def cpu_ticks(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except OSError:
        return 0


def browser_processes(driver):
    """The browser's renderer and GPU processes."""
    kinds = {"renderer": [], "gpu": []}
    for pid in descendants(driver.service.process.pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                # Chromium writes its arguments over its own, as one string.
                args = f.read().replace(b"\0", b" ").split()
        except OSError:
            continue
        if b"--top-chrome-webui" in args:
            continue  # the browser's own pages, no tab's
        if b"--type=renderer" in args:
            kinds["renderer"].append(pid)
        elif b"--type=gpu-process" in args:
            kinds["gpu"].append(pid)
    return kinds


def idle_cpu(driver, seconds=IDLE_SECONDS, after=0):
    """Per cent of one core the open, visible tab's renderer and GPU processes take over
    `seconds`, `after` seconds from now."""
    time.sleep(after)
    kinds = browser_processes(driver)
    before = {k: sum(cpu_ticks(p) for p in pids) for k, pids in kinds.items()}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    hz = os.sysconf("SC_CLK_TCK")
    return {k: 100.0 * (sum(cpu_ticks(p) for p in pids) - before[k]) / hz / elapsed
            for k, pids in kinds.items()}


def reopen_bytes(driver, url, selector):
    """Bytes over HTTP for opening the page again: the document and everything it loads."""
    open_page(driver, url, selector)
    return driver.execute_script("""
        return performance.getEntriesByType('navigation').concat(
            performance.getEntriesByType('resource')).reduce((n, e) => n + e.transferSize, 0);""")


def open_times(driver, url, selector, opens=OPENS):
    """Milliseconds from each navigation's start to its first full screen painted."""
    times = []
    for _ in range(opens):
        open_page(driver, url, selector)
        times.append(driver.execute_script("return window.qvFullScreenPainted;"))
    return times


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Floor:
    """bench/web_floor.py, the echo on loopback, for as long as this lives."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "web_floor.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url.startswith("http"):
            raise RuntimeError("the floor page's server did not start")

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class ShellInABox:
    """The same program in a terminal that shellinaboxd serves on loopback, or None."""

    @staticmethod
    def start(build, screen_file):
        daemon = shutil.which("shellinaboxd")
        return ShellInABox(daemon, build, screen_file) if daemon else None

    def __init__(self, daemon, build, screen_file):
        self.folder = tempfile.mkdtemp(prefix="qv-web-bench-sib-")
        shutil.copy(screen_file, os.path.join(self.folder, "QUORVANT.SCN"))
        # The branch's defaults as settings, so the program starts on the entry screen.
        shutil.copy(os.path.join(build, "branch-defaults", "QUORVANT.CFG"),
                    os.path.join(self.folder, "QUORVANT.CFG"))
        program = os.path.abspath(os.path.join(build, "quorvant"))
        user = "root" if os.geteuid() == 0 else str(os.geteuid())
        group = "root" if os.geteuid() == 0 else str(os.getegid())
        port = free_port()
        self.proc = subprocess.Popen(
            [daemon, "--disable-ssl", "--localhost-only", "--port", str(port), "--no-beep",
             "--service", "/:%s:%s:%s:%s" % (user, group, self.folder, program)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = "http://127.0.0.1:%d/" % port
        if not webtest.wait_until(lambda: self.answers(port), 10):
            self.stop()
            raise RuntimeError("shellinaboxd did not start")

    @staticmethod
    def answers(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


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


def measure_floor(driver, f):
    floor = Floor()
    try:
        open_page(driver, floor.url, "#screen", full=False)
        times, _, _ = key_times(driver, "#screen", local=True, clear=False)
        f["local"] = summary(times)
        times, _, _ = key_times(driver, "#screen", clear=False)
        f["floor"] = summary(times)
    finally:
        floor.stop()


def measure_shellinabox(driver, build, screen_file, f):
    sib = ShellInABox.start(build, screen_file)
    if not sib:
        return
    try:
        opens = open_times(driver, sib.url, "body")
        f["sib_open_median"] = statistics.median(opens)
        f["sib_reopen_bytes"] = reopen_bytes(driver, sib.url, "body")
        f["sib_idle"] = idle_cpu(driver, after=BLINK_SECONDS + 1)
        times, _, _ = key_times(driver, "body")
        f["sib"] = summary(times)
    finally:
        driver.get("about:blank")
        sib.stop()


def measure(build, sessions):
    """Every figure and its baseline, by name."""
    binary = os.path.join(build, "quorvant-web")
    screen_file = os.path.join(build, "QUORVANT.SCN")
    downloads = tempfile.mkdtemp(prefix="qv-web-bench-")
    server = webtest.Server(binary, screen_file, ["--max-sessions", str(2 * sessions + 10)])
    driver = webtest.start_browser(downloads)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": EVERY_PAGE})
    f = {"sessions": sessions}
    try:
        measure_floor(driver, f)
        measure_shellinabox(driver, build, screen_file, f)

        # The first open logs in (the token in the address, answered with a cookie); the rest
        # open the page as an officer who has it in a tab would.
        open_page(driver, server.url, "#screen")
        counts = socket_counts(driver)
        f["screen_bytes"] = counts["down"]
        f["screen_messages"] = counts["downMessages"]
        opens = open_times(driver, server.base, "#screen")
        f["open_median"] = statistics.median(opens)
        f["reopen_bytes"] = reopen_bytes(driver, server.base, "#screen")
        # The first seconds after the page's last change, while its cursor blinks, and idle.
        f["blinking"] = idle_cpu(driver, BLINK_SECONDS - 1)
        f["idle"] = idle_cpu(driver, after=2)
        times, f["bytes_per_char"], f["bytes_up_per_char"] = key_times(driver, "#screen")
        f["web"] = summary(times)
        programs = webtest.children_of(server.proc.pid)
        f["program_mib"] = sum(rss_kib(p) for p in programs) / 1024.0 / max(1, len(programs))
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
        idle_programs = [p for p in webtest.children_of(server.proc.pid) if p not in programs]
        f["idle_mib"] = sum(rss_kib(p) for p in idle_programs) / 1024.0
        loaded, _, _ = key_times(driver, "#screen", samples=60)
        f["loaded_median"] = summary(loaded)["dom_median"]
        for s in idle:
            if s:
                s.close()
    finally:
        webtest.stop_browser(driver)
        server.stop()
        shutil.rmtree(downloads, ignore_errors=True)
    return f


def rows(f):
    """(figure, measured, baseline name, baseline, unit) for every figure, as make bench and
    this script print them."""
    web, sib = f["web"], f.get("sib")
    out = []
    for what, key in (("key to screen text, median", "dom_median"),
                      ("key to screen text, 99th percentile", "dom_p99")):
        out.append((what, web[key], "the page alone, no server", f["local"][key], "ms"))
        if sib:
            out.append((what, web[key], "shellinabox, same program", sib[key], "ms"))
    for what, key in (("key to frame painted, median", "painted_median"),
                      ("key to frame painted, 99th percentile", "painted_p99")):
        out.append((what, web[key], "floor page, loopback echo", f["floor"][key], "ms"))
        if sib:
            out.append((what, web[key], "shellinabox, same program", sib[key], "ms"))
    idle = f["idle"]["renderer"] + f["idle"]["gpu"]
    out.append(("tab while its cursor blinks", f["blinking"]["renderer"] + f["blinking"]["gpu"],
                "the same tab idle", idle, "% core"))
    if sib:
        out.append(("idle tab, renderer + GPU", idle, "shellinabox",
                    f["sib_idle"]["renderer"] + f["sib_idle"]["gpu"], "% core"))
        out.append(("bytes on reopening the page", f["reopen_bytes"], "shellinabox",
                    f["sib_reopen_bytes"], "bytes"))
        out.append(("open to first full screen painted", f["open_median"], "shellinabox",
                    f["sib_open_median"], "ms"))
    else:
        out.append(("idle tab, renderer + GPU", idle, "(no shellinabox)", 0, "% core"))
        out.append(("bytes on reopening the page", f["reopen_bytes"], "(no shellinabox)", 0,
                    "bytes"))
        out.append(("open to first full screen painted", f["open_median"], "(no shellinabox)", 0,
                    "ms"))
    out += [("first screen, socket bytes down", f["screen_bytes"], "one screen as pairs", 4011,
             "bytes"),
            ("bytes down per typed character", f["bytes_per_char"], "first screen",
             f["screen_bytes"], "bytes"),
            ("bytes up per typed character", f["bytes_up_per_char"], "first screen",
             f["screen_bytes"], "bytes"),
            ("resident memory per program", f["program_mib"], "the server itself",
             f["server_mib"], "MB"),
            ("idle sessions opened", f["opened"], "asked for", f["sessions"], "sessions"),
            ("seconds to open them", f["opening_s"], "", 0, "s"),
            ("their programs' memory together", f["idle_mib"], "memory available before",
             f["available_mib"], "MB"),
            ("key to screen text beside them, median", f["loaded_median"], "alone",
             web["dom_median"], "ms")]
    return out


def targets(f):
    """The set targets, each beside the figure it is set for."""
    web, sib = f["web"], f.get("sib")
    idle = f["idle"]["renderer"] + f["idle"]["gpu"]
    lines = [
        "target: key to frame painted median at most the floor's + 3 ms: %.1f ms, floor %.1f ms"
        % (web["painted_median"], f["floor"]["painted_median"]),
        "target: key to frame painted 99th percentile at most 20 ms: %.1f ms" % web["painted_p99"],
        "target: idle visible tab at most 0.5 %% of a core (renderer %.2f + GPU %.2f): %.2f %%"
        % (f["idle"]["renderer"], f["idle"]["gpu"], idle),
        "target: reopening the page under 10,000 bytes: %d bytes" % f["reopen_bytes"],
        "target: first screen under 2,000 bytes down the socket: %d bytes in %d messages"
        % (f["screen_bytes"], f["screen_messages"]),
    ]
    lines.append("target: key to screen text median at most 15 ms, 99th percentile at most "
                 "50 ms: %.1f ms, %.1f ms; at most 64 bytes per typed character: %.1f; at most "
                 "10 MB per session program: %.1f MB; %d idle sessions: %d opened"
                 % (web["dom_median"], web["dom_p99"], f["bytes_per_char"], f["program_mib"],
                    f["sessions"], f["opened"]))
    if sib:
        lines.append("target: key to frame painted below shellinabox's: median %.1f ms beside "
                     "%.1f ms, 99th percentile %.1f ms beside %.1f ms"
                     % (web["painted_median"], sib["painted_median"], web["painted_p99"],
                        sib["painted_p99"]))
    return lines


def main():
    args = [a for a in sys.argv[1:] if a != "--json"]
    webtest.need_browser()
    f = measure(args[0], int(args[1]) if len(args) > 1 else 200)
    if "--json" in sys.argv:
        print(json.dumps(f))
        return
    print("%-40s %12s   %-28s %12s" % ("figure", "measured", "baseline (same run)", "baseline"))
    for name, value, base_name, base, unit in rows(f):
        print("%-40s %12.2f   %-28s %12.2f %s" % (name, value, base_name, base, unit))
    for line in targets(f):
        print(line)


if __name__ == "__main__":
    main()
