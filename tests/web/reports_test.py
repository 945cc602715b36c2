"""Both reports printed from the browser arrive as PDF hand-outs of the analysed loan."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webtest  # noqa: E402
from webtest import BrowserCase, wait_until  # noqa: E402

# The plan's name, its saving as the hand-out's benefit box gives it, and what the results
# screen shows of the plan (row and text) once the analysis is done.
PLANS = {"biweekly": ("Bi-Weekly Mortgage Payment Plan", "$75,635.45", (13, "140,293.61")),
         "semimonthly": ("Semi-Monthly Mortgage Payment Plan", "$76,923.25", (13, "139,005.81"))}
# The client each plan's reports are for, and the start of their names as downloaded: the
# client's letters kept in UTF-8, the rest a hyphen.
CLIENTS = {"biweekly": ("Dana & Lee Whitcombe", "Dana-Lee-Whitcombe"),
           "semimonthly": ("Pe\u00f1a M\u00fcller", "Pe\u00f1a-M\u00fcller")}
# The last column headings of each report's schedule.
SCHEDULE = {"wide": "Principal Balance Equity growth Interest saved",
            "narrow": "Equity growth Interest saved"}


def words(text):
    return re.sub(r"\s+", " ", text).strip()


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
        client, file_start = CLIENTS[plan]
        self.press(client, Keys.ENTER, "100000", Keys.ENTER, Keys.ARROW_DOWN,
                   Keys.ARROW_DOWN, "360", Keys.ENTER, "10", Keys.ENTER, Keys.F9)
        self.wait_for_text(15, "877.57")
        self.press(Keys.F9)
        title, saved, (row, figure) = PLANS[plan]
        self.wait_for_text(row, figure)
        names = []
        for key, kind in ((Keys.F9, "wide"), (Keys.F8, "narrow")):
            before = set(self.pdfs())
            self.press(key)
            new = wait_until(lambda: set(self.pdfs()) - before, 60)
            self.assertTrue(new, "no %s report was downloaded" % kind)
            (name,) = new
            self.assertRegex(name, r"^%s_%s_\d{4}-\d\d-\d\d_\d{4}-\d\d(-\d+)?\.pdf$"
                             % (re.escape(file_start), kind))
            names.append(name)
            pdf = os.path.join(self.downloads, name)
            # A download still being written has another name until it is whole.
            self.assertTrue(wait_until(lambda: os.path.getsize(pdf) > 0, 30))
            text = words(subprocess.run(["pdftotext", pdf, "-"], capture_output=True,
                                        text=True, check=True).stdout)
            for phrase in (title, "Prepared for " + client, "Interest saved " + saved,
                           "Year by year", SCHEDULE[kind]):
                self.assertIn(phrase, text, kind)
            # The results screen is back after each report.
            self.wait_for_text(row, figure)
        # The page lists what it downloaded, by ids that name no file of the server, each
        # saying where the report went as the results screen does.
        links = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#reports a'), "
            "a => [a.getAttribute('href'), a.textContent]);")
        self.assertEqual(len(links), 2)
        for (link, text), kind, name in zip(links, ("Wide", "Narrow"), names):
            self.assertRegex(link, r"^/download/[0-9a-f]{32}$")
            self.assertEqual(text, "%s report saved as %s" % (kind, name))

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
