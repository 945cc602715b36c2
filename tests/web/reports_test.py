"""Both reports printed from the browser arrive as PDF downloads holding the expected lines."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webtest  # noqa: E402
from webtest import BrowserCase, wait_until  # noqa: E402

EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "analysis", "expected")
# The expected reports were printed under another letterhead; everything from the report's
# title on is compared.
TITLES = {"biweekly": "Bi-Weekly Mortgage Payment Plan -- Summary of Benefits",
          "semimonthly": "Semi-Monthly Mortgage Payment Plan -- Summary of Benefits"}
# What the results screen shows of each plan (row and text) once the analysis is done.
PLAN_RESULTS = {"biweekly": (13, "140,293.61"), "semimonthly": (13, "139,005.81")}


def words(line):
    return re.sub(r"\s+", " ", line).strip()


def report_lines(text, title):
    """The non-blank lines of a report from its title on, each with its spacing collapsed."""
    lines = [words(l) for l in text.replace("\f", "\n").splitlines()]
    lines = [l for l in lines if l]
    start = next(i for i, l in enumerate(lines) if l.startswith(title))
    return lines[start:]


class Reports(BrowserCase):
    def setUp(self):
        # A folder of downloads for each test: two tests' reports printed within one second
        # have the same name, and the browser would put the second in the first one's place.
        self.downloads = tempfile.mkdtemp(dir=type(self).downloads)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})

    def pdfs(self):
        return sorted(f for f in os.listdir(self.downloads) if f.endswith(".pdf"))

    def print_both_reports(self, plan):
        """Types the worked loan under `plan`, prints F9 and F8 and compares both downloads."""
        from selenium.webdriver.common.keys import Keys
        self.open_session()
        if plan == "semimonthly":
            # Up to the plan field, the form's last; its hot key S moves on to the client name.
            self.press(Keys.ARROW_UP, "S")
            self.wait_for_text(19, "Semi")
        self.press("Dana & Lee Whitcombe", Keys.ENTER, "100000", Keys.ENTER, Keys.ARROW_DOWN,
                   Keys.ARROW_DOWN, "360", Keys.ENTER, "10", Keys.ENTER, Keys.F9)
        self.wait_for_text(15, "877.57")
        self.press(Keys.F9)
        row, figure = PLAN_RESULTS[plan]
        self.wait_for_text(row, figure)
        for key, kind in ((Keys.F9, "wide"), (Keys.F8, "narrow")):
            before = set(self.pdfs())
            self.press(key)
            new = wait_until(lambda: set(self.pdfs()) - before, 60)
            self.assertTrue(new, "no %s report was downloaded" % kind)
            (name,) = new
            self.assertIn("_%s_" % kind, name)
            pdf = os.path.join(self.downloads, name)
            # A download still being written has another name until it is whole.
            self.assertTrue(wait_until(lambda: os.path.getsize(pdf) > 0, 30))
            text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True,
                                  text=True, check=True).stdout
            with open(os.path.join(EXPECTED, "%s_%s.prn" % (kind, plan)), encoding="ascii") as f:
                expected = report_lines(f.read(), TITLES[plan])
            got = report_lines(text, TITLES[plan])
            self.assertGreater(len(expected), 40)
            self.assertEqual(got[:len(expected)], expected, kind)
            # The results screen is back after each report.
            self.wait_for_text(row, figure)
        # The page lists what it downloaded, by ids that name no file of the server.
        links = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#reports a'), a => a.getAttribute('href'));")
        self.assertEqual(len(links), 2)
        for link in links:
            self.assertRegex(link, r"^/download/[0-9a-f]{32}$")

    def test_f9_and_f8_download_the_wide_and_the_narrow_report(self):
        self.print_both_reports("biweekly")

    def test_the_semi_monthly_plans_reports_download_too(self):
        self.print_both_reports("semimonthly")

    def test_a_sessions_reports_are_removed_when_it_ends(self):
        from selenium.webdriver.common.keys import Keys
        self.open_session()
        self.press(Keys.ARROW_DOWN, "100000", Keys.ENTER, Keys.ARROW_DOWN, Keys.ARROW_DOWN,
                   "360", Keys.ENTER, "10", Keys.ENTER, Keys.F9)
        self.wait_for_text(15, "877.57")
        self.press(Keys.F9)
        self.wait_for_text(13, "215,929.06")
        before = set(self.pdfs())
        self.press(Keys.F8)
        self.assertTrue(wait_until(lambda: set(self.pdfs()) - before, 60))
        on_server = lambda: [f for _, _, files in os.walk(self.server.tmp) for f in files
                             if f.endswith(".pdf")]
        self.assertTrue(on_server(), "the report is not in the session's folder")
        self.press(Keys.ESCAPE, Keys.ESCAPE, "y")
        self.assertTrue(wait_until(lambda: self.state() == "ended", 30))
        self.assertTrue(wait_until(lambda: not on_server(), 30), "the session's PDFs stayed")


if __name__ == "__main__":
    webtest.main(globals())
