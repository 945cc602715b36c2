"""The program in a real headless Chromium: the worked loan typed with real key events."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webtest  # noqa: E402
from webtest import BrowserCase, wait_until  # noqa: E402

# The six figures of the Bi-Weekly results screen for 100,000.00 over 360 months at 10 %, and
# the (row, centre column) each is centred on.
WORKED_RESULTS = [
    (9, 26, "877.57"), (9, 59, "441.44"), (13, 23, "215,929.06"),
    (13, 58, "140,293.61"), (17, 41, "75,635.45"), (21, 41, "3.86"),
]


class WorkedLoan(BrowserCase):
    def type_worked_loan(self):
        from selenium.webdriver.common.keys import Keys
        self.press(Keys.ARROW_DOWN, "100000", Keys.ENTER, Keys.ARROW_DOWN, Keys.ARROW_DOWN,
                   "360", Keys.ENTER, "10", Keys.ENTER)
        self.press(Keys.F9)
        self.wait_for_text(15, "877.57")
        self.press(Keys.F9)
        self.wait_for_text(13, "215,929.06")

    def test_worked_loan_shows_the_six_figures(self):
        self.open_session()
        self.type_worked_loan()
        for row, centre, figure in WORKED_RESULTS:
            col = centre - len(figure) // 2
            self.assertEqual(self.text_at(row, col, len(figure)), figure, "row %d" % row)
            # Nothing but blanks around it, so no other digit was left beside the figure.
            self.assertEqual(self.text_at(row, col - 1, 1) + self.text_at(row, col + len(figure), 1),
                             "  ")
        self.assertEqual(len(self.rows()), 25)
        self.assertTrue(all(len(r) == 80 for r in self.rows()))

    def test_an_idle_page_runs_no_animation_and_its_cursor_still_blinks(self):
        self.open_session()
        self.assertTrue(wait_until(lambda: self.driver.execute_script(
            "return document.getAnimations().length;") == 0, 5), "an animation keeps running")
        read = "return document.getElementById('cursor').className;"
        first = self.driver.execute_script(read)
        self.assertNotIn("off", first)
        self.assertTrue(wait_until(lambda: self.driver.execute_script(read) != first, 1.5),
                        "the cursor's class stayed " + first)


if __name__ == "__main__":
    webtest.main(globals())
