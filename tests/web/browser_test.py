"""The program in a real headless Chromium: the worked loan typed with real key events."""
import os
import sys
import time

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

    def test_an_untouched_page_stops_blinking_lit_and_a_key_starts_it_again(self):
        from selenium.webdriver.common.keys import Keys
        self.open_session()
        read = "return document.getElementById('cursor').className;"
        classes = set()

        def steady_for(seconds):
            classes.clear()
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                classes.add(self.driver.execute_script(read))
                time.sleep(0.05)
            return len(classes) == 1

        # Ten seconds after the last change the cursor stays as it is, lit.
        self.assertTrue(wait_until(lambda: steady_for(1.5), 20), "the cursor never stopped")
        self.assertNotIn("dim", classes.pop())
        self.press(Keys.ARROW_DOWN)
        self.assertFalse(steady_for(2.5), "a key did not start the cursor blinking again")

    def test_the_page_draws_each_form_of_run(self):
        # The page's socket kept where the test can hand it updates of its own.
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            const Real = window.WebSocket;
            window.WebSocket = function (...args) {
              const ws = new Real(...args);
              window.qvTestSocket = ws;
              return ws;
            };
            window.WebSocket.OPEN = Real.OPEN;"""})
        self.open_session()
        self.wait_for_text(5, "Client")
        # The entry screen drawn whole: no update for half a second.
        count = "return document.getElementById('screen').dataset.updates;"

        def settled():
            before = self.driver.execute_script(count)
            time.sleep(0.5)
            return self.driver.execute_script(count) == before
        self.assertTrue(wait_until(settled, 10), "the entry screen kept changing")
        # Cursor on row 3, then: cells 0-1 as pairs, 80-82 in one attribute, 160-164 one cell
        # repeated (0xCD, the double line), 1995-1999 a run of pairs across nothing else.
        update = ([0x55, 2, 4] + [0, 0, 2, 0x00, ord("x"), 0x1F, ord("y"), 0x4E] +
                  [80, 0, 3, 0x40, 0x1E, ord("a"), ord("b"), ord("c")] +
                  [160, 0, 5, 0x80, 0xCD, 0x1F])
        self.driver.execute_script(
            "window.qvTestSocket.onmessage({data: new Uint8Array(arguments[0]).buffer});", update)
        spans = ("return Array.from(document.querySelectorAll('#screen > div')[arguments[0]]"
                 ".children, s => [s.className, s.textContent]);")
        row1 = self.driver.execute_script(spans, 0)
        self.assertEqual(row1[:2], [["f15 b1", "x"], ["f14 b4", "y"]])
        row2 = self.driver.execute_script(spans, 1)
        self.assertEqual(row2[0], ["f14 b1", "abc"])
        row3 = self.driver.execute_script(spans, 2)
        self.assertEqual(row3[0], ["f15 b1", "\u2550" * 5])
        self.assertEqual(self.driver.execute_script(
            "return document.getElementById('cursor').dataset.row;"), "2")


if __name__ == "__main__":
    webtest.main(globals())
