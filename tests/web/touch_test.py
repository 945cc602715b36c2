"""The page on phones and a tablet: the whole screen in view, the loan typed by touch alone."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webtest  # noqa: E402
from browser_test import WORKED_RESULTS  # noqa: E402
from webtest import BrowserCase, wait_until  # noqa: E402

# (width, height, device pixel ratio, whether the page asks for the device turned sideways)
VIEWPORTS = [(390, 844, 3, True), (844, 390, 3, False), (768, 1024, 2, False)]

# Every box the page shows that must lie inside the window.
IN_VIEW = """
return Array.from(document.querySelectorAll('#screen, #panel button, #turn, #reports > *'))
  .filter(e => e.getClientRects().length)
  .map(e => { const r = e.getBoundingClientRect();
              return [e.id || e.getAttribute('aria-label') || e.textContent,
                      r.left, r.top, r.right, r.bottom, r.width, r.height]; });
"""


class Touch(BrowserCase):
    def emulate(self, width, height, ratio):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": ratio, "mobile": True})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                    {"enabled": True, "maxTouchPoints": 5})

    def tearDown(self):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})

    def tap(self, selector):
        """A finger's touch on the middle of the element, as the device reports it."""
        x, y = self.driver.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];", selector)
        for kind, points in (("touchStart", [{"x": x, "y": y}]), ("touchEnd", [])):
            self.driver.execute_cdp_cmd("Input.dispatchTouchEvent",
                                        {"type": kind, "touchPoints": points})

    def key(self, label):
        """One of the panel's buttons, by its name on the page or the key it sends."""
        if label in KEYS:
            self.tap('#panel button[data-key="%s"]' % KEYS[label])
        else:
            self.tap('#panel button[aria-label="%s"]' % label)

    def type_by_keyboard(self, text):
        """Text from the device's keyboard: input events on the focused input, no keydown."""
        self.driver.execute_cdp_cmd("Input.insertText", {"text": text})

    def compose(self, *steps):
        """A word spelled through the keyboard's composition, then committed."""
        for step in steps:
            self.driver.execute_cdp_cmd("Input.imeSetComposition", {
                "text": step, "selectionStart": len(step), "selectionEnd": len(step)})
        self.driver.execute_cdp_cmd("Input.insertText", {"text": steps[-1]})

    def keyboard_backspace(self):
        # What the keyboard's delete key does to the input: its last character goes.
        self.driver.execute_script("document.execCommand('delete');")

    def typing_focused(self):
        return self.driver.execute_script(
            "return document.activeElement === document.getElementById('typing');")

    def test_each_viewport_shows_the_whole_screen_and_takes_the_loan_by_touch(self):
        for width, height, ratio, asks_to_turn in VIEWPORTS:
            with self.subTest(viewport="%dx%d" % (width, height)):
                self.emulate(width, height, ratio)
                self.open_session()
                self.tap("#digits-toggle")
                self.assertTrue(wait_until(lambda: self.driver.execute_script(
                    "return !document.getElementById('digits').hidden;"), 5))
                self.check_in_view(width, height)
                turn = self.driver.execute_script(
                    "const t = document.getElementById('turn'); return t.getClientRects().length"
                    " ? t.textContent : '';")
                self.assertEqual(bool(turn), asks_to_turn, turn)
                if asks_to_turn:
                    self.assertIn("sideways", turn)

                self.tap("#screen")
                self.assertTrue(wait_until(self.typing_focused, 5), "a tap left no input focused")
                self.compose("P", "Pe", "Pe\u00f1", "Pe\u00f1a")
                self.wait_for_text(5, "Pe\u00f1a")
                self.type_by_keyboard(" Lee")
                self.wait_for_text(5, "Pe\u00f1a Lee")
                self.assertTrue(wait_until(lambda: self.cursor_cell_drift() == 0.0, 5),
                                "the cursor is %s px off its cell" % self.cursor_cell_drift())
                self.key("Enter")
                self.assertTrue(self.typing_focused(), "a button put the device's keyboard away")
                self.type_by_keyboard("1000009")
                self.wait_for_text(7, "1000009")
                self.keyboard_backspace()
                self.assertTrue(wait_until(lambda: "1000009" not in self.row(7), 10))
                self.key("Enter")
                self.key("Down")
                self.key("Down")
                for digit in "37<60":  # < the pad's Backspace
                    self.tap('#digits button[aria-label="Backspace"]' if digit == "<" else
                             '#digits button[data-key="%s"]' % DIGITS[digit])
                self.key("Enter")
                self.type_by_keyboard("10")
                self.key("Enter")
                self.key("F9")
                self.wait_for_text(15, "877.57")
                self.key("F9")
                self.wait_for_text(13, "215,929.06")
                for row, centre, figure in WORKED_RESULTS:
                    col = centre - len(figure) // 2
                    self.assertEqual(self.text_at(row, col, len(figure)), figure, "row %d" % row)
                self.check_in_view(width, height)

    def check_in_view(self, width, height):
        # Nothing wider than the device, nothing zoomed out to make it fit.
        self.assertEqual(self.driver.execute_script(
            "return [innerWidth, document.documentElement.scrollWidth, visualViewport.scale];"),
            [width, width, 1])
        boxes = self.driver.execute_script(IN_VIEW)
        self.assertGreater(len(boxes), 10)
        for name, left, top, right, bottom, w, h in boxes:
            self.assertTrue(left >= 0 and top >= 0 and right <= width and bottom <= height,
                            "%s lies at %r, outside %dx%d" % (name, (left, top, right, bottom),
                                                               width, height))
            if name != "screen" and name != "turn" and "report" not in name:
                self.assertGreaterEqual(min(w, h), 44, "%s is %gx%g" % (name, w, h))

    def cursor_cell_drift(self):
        """How far, in px, the cursor lies from the column of the screen's cells it names."""
        return self.driver.execute_script("""
            const c = document.getElementById('cursor'), s = document.getElementById('screen');
            const row = s.children[Number(c.dataset.row)];
            const range = document.createRange();
            let left = null, at = 0;
            for (const span of row.children) {
              const n = span.textContent.length;
              if (Number(c.dataset.col) < at + n) {
                range.setStart(span.firstChild, Number(c.dataset.col) - at);
                range.setEnd(span.firstChild, Number(c.dataset.col) - at + 1);
                left = range.getBoundingClientRect().left;
                break;
              }
              at += n;
            }
            return Math.round(Math.abs(c.getBoundingClientRect().left - left) * 4) / 4;""")

    def test_report_links_are_marked_once_the_session_ends(self):
        self.emulate(390, 844, 3)
        self.open_session()
        self.tap("#screen")
        self.assertTrue(wait_until(self.typing_focused, 5))
        self.key("Down")
        self.type_by_keyboard("100000")
        self.key("Enter")
        self.key("Down")
        self.key("Down")
        self.type_by_keyboard("360")
        self.key("Enter")
        self.type_by_keyboard("10")
        self.key("Enter")
        self.key("F9")
        self.wait_for_text(15, "877.57")
        self.key("F9")
        self.wait_for_text(13, "215,929.06")
        self.key("F8")
        link = wait_until(lambda: self.driver.execute_script(
            "const a = document.querySelector('#reports a'); return a && a.href;"), 60)
        self.assertTrue(link, "no report was listed")
        self.wait_for_text(13, "215,929.06")
        self.key("Esc")
        self.key("Esc")
        self.type_by_keyboard("y")
        self.assertTrue(wait_until(lambda: self.state() == "ended", 30), "the session never ended")
        # The old address finds nothing now, and the page offers it no more.
        status = self.driver.execute_async_script(
            "fetch(arguments[0]).then(r => arguments[1](r.status));", link)
        self.assertEqual(status, 404)
        listed = self.driver.execute_script(
            "return [document.querySelectorAll('#reports a, #reports [href]').length,"
            " Array.from(document.querySelectorAll('#reports > *'), e => e.textContent)];")
        self.assertEqual(listed[0], 0)
        self.assertEqual(len(listed[1]), 1)
        self.assertRegex(listed[1][0], r"^Narrow report saved as .*\.pdf \(removed from the "
                                       r"server with the session\)$")
        self.check_in_view(390, 844)


KEYS = {"Esc": "011B", "F8": "4200", "F9": "4300", "Enter": "1C0D"}
DIGITS = {"0": "0B30", "1": "0231", "2": "0332", "3": "0433", "4": "0534", "5": "0635",
          "6": "0736", "7": "0837", "8": "0938", "9": "0A39"}


if __name__ == "__main__":
    webtest.main(globals())
