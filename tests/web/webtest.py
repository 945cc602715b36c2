"""A quorvant-web server on loopback and a headless Chromium driven through WebDriver."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77  # what CTest is told means "skipped"

TOKEN = "test-token-0123456789abcdef"


def need_browser():
    """Ends the test run as skipped when there is no Chromium to drive."""
    if not (shutil.which("chromium") and shutil.which("chromedriver")):
        print("SKIPPED: chromium and chromedriver are not installed")
        sys.exit(SKIP)
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("SKIPPED: python3-selenium is not installed")
        sys.exit(SKIP)


def wait_until(what, timeout=30.0, step=0.05):
    """Polls `what` until it returns something true; that value, or None at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = what()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(step)


def children_of(parent, name="quorvant", zombies=False):
    """Pids of the processes called `name` whose parent is `parent`; zombies only if asked."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid ...
        comm = stat[stat.find("(") + 1:stat.rfind(")")]
        rest = stat[stat.rfind(")") + 2:].split()
        if int(rest[1]) != parent or (zombies is False and rest[0] == "Z"):
            continue
        if name is None or comm == name:
            out.append(int(entry))
    return out


class Server:
    """quorvant-web in a folder of its own holding the screen file."""

    def __init__(self, binary, screen_file, args=(), env=None, with_screen_file=True):
        self.folder = tempfile.mkdtemp(prefix="qvweb-")
        if with_screen_file:
            shutil.copy(screen_file, os.path.join(self.folder, "QUORVANT.SCN"))
        self.tmp = tempfile.mkdtemp(prefix="qvweb-run-")
        environment = dict(os.environ)
        environment["QUORVANT_WEB_TOKEN"] = TOKEN
        environment["TMPDIR"] = self.tmp
        environment.pop("QUORVANT_PRINTER", None)
        # Empty branch defaults: the sessions find settings (the built-in ones) and start on the
        # entry screen, not on the notice that no settings file exists.
        environment.setdefault("QUORVANT_DEFAULTS", os.devnull)
        environment.update(env or {})
        # The server's log, read by the tests from a file of its own.
        log_fd, self.log_file = tempfile.mkstemp(prefix="qvweb-log-")
        self.proc = subprocess.Popen(
            [binary, "--listen", "127.0.0.1:0", "--dir", self.folder, *args],
            stdout=subprocess.PIPE, stderr=log_fd, env=environment, text=True)
        os.close(log_fd)
        self.url = self.proc.stdout.readline().strip()
        if not self.url.startswith("http"):
            raise RuntimeError("no address from the server: " + self.log())
        self.base = self.url.split("?")[0]
        self.port = int(self.base.rsplit(":", 1)[1].rstrip("/"))

    def log(self):
        """What the server has logged so far."""
        with open(self.log_file) as f:
            return f.read()

    def programs(self):
        """The session programs running now."""
        return children_of(self.proc.pid)

    def files(self, suffix=""):
        """The files ending in `suffix` under the server's folder for the sessions' reports."""
        found = []
        for folder, _, files in os.walk(self.tmp):
            found += [os.path.join(folder, f) for f in files if f.endswith(suffix)]
        return found

    def session_folders(self):
        """The folders of the live sessions (one per session, inside the server's own)."""
        return [os.path.join(top, d) for top, dirs, _ in os.walk(self.tmp)
                if top != self.tmp for d in dirs]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)
        if os.path.exists(self.log_file):
            os.remove(self.log_file)


def start_browser(download_dir):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    profile = tempfile.mkdtemp(prefix="qvweb-profile-")
    for flag in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,900",
                 "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start its sandbox as root
    options.add_experimental_option("prefs", {
        "download.default_directory": download_dir,
        "download.prompt_for_download": False,
        "safebrowsing.enabled": False,
    })
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": download_dir})
    driver.qv_profile = profile
    return driver


def stop_browser(driver):
    profile = driver.qv_profile
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


class BrowserCase(unittest.TestCase):
    """One server and one browser for the tests of a class."""

    binary = None
    screen_file = None
    server_args = ()

    @classmethod
    def setUpClass(cls):
        cls.downloads = tempfile.mkdtemp(prefix="qvweb-dl-")
        cls.server = Server(cls.binary, cls.screen_file, cls.server_args)
        cls.driver = start_browser(cls.downloads)

    @classmethod
    def tearDownClass(cls):
        try:
            stop_browser(cls.driver)
        finally:
            cls.server.stop()
            shutil.rmtree(cls.downloads, ignore_errors=True)

    # -- reading the screen --------------------------------------------------------------
    def rows(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#screen > div'), d => d.textContent);")

    def row(self, n):
        """Row n, 1-based as the program counts."""
        rows = self.rows()
        return rows[n - 1] if len(rows) >= n else ""

    def wait_for_text(self, row, text, timeout=30.0):
        found = wait_until(lambda: text in self.row(row), timeout)
        self.assertTrue(found, "row %d never showed %r; it shows %r" % (row, text, self.row(row)))

    def text_at(self, row, col, length):
        return self.row(row)[col - 1:col - 1 + length]

    def state(self):
        return self.driver.execute_script("return document.body.dataset.state || '';")

    # -- typing --------------------------------------------------------------------------
    def press(self, *keys):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.driver).send_keys(*keys).perform()

    def open_session(self):
        self.driver.get(self.server.url)
        self.wait_for_text(1, "", timeout=5)
        self.assertTrue(wait_until(lambda: self.state() == "open", 30), "the session never opened")
        # The entry screen is drawn once its field labels are there.
        self.assertTrue(wait_until(lambda: self.row(25).strip() or self.row(4).strip(), 30),
                        "the entry screen never came")


def main(case_module_globals):
    need_browser()
    BrowserCase.binary = sys.argv[1]
    BrowserCase.screen_file = sys.argv[2]
    unittest.main(module=case_module_globals["__name__"], argv=[sys.argv[0]] + sys.argv[3:],
                  verbosity=2)
