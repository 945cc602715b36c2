"""The touch buttons, the end of a session with the offer of a new one, reloads and tabs."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webtest  # noqa: E402
from webtest import BrowserCase, wait_until  # noqa: E402


class Session(BrowserCase):
    def click(self, label):
        from selenium.webdriver.common.by import By
        buttons = self.driver.find_elements(By.CSS_SELECTOR, "#keys button")
        (button,) = [b for b in buttons if (b.get_attribute("aria-label") or b.text) == label]
        button.click()

    def test_the_buttons_give_the_keys_a_touch_screen_lacks(self):
        self.open_session()
        self.click("Down")
        self.press("100000")
        self.click("+")  # keypad plus leaves the loan amount forward: principal remaining copied
        self.wait_for_text(10, "100000.00")
        self.click("Down")
        self.click("Down")
        self.press("360")
        self.click("Enter")
        self.press("10")
        self.click("Enter")
        self.click("F9")
        self.wait_for_text(15, "877.57")
        self.click("F9")
        self.wait_for_text(13, "215,929.06")
        self.click("Esc")
        self.wait_for_text(21, "877.57")  # the entry screen again, with the last analysis
        self.click("F3")
        self.wait_for_text(21, "0.00")
        self.assertNotIn("100000", self.row(7))

    def test_leaving_the_program_ends_the_session_and_offers_a_new_one(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        self.open_session()
        self.press("Ann Example")
        self.wait_for_text(5, "Ann Example")
        self.press(Keys.ESCAPE, "y")
        self.assertTrue(wait_until(lambda: self.state() == "ended", 30), "no end was shown")
        box = self.driver.find_element(By.ID, "ended")
        self.assertTrue(box.is_displayed())
        self.assertIn("ended", box.text)
        # Keys go nowhere now.
        self.press("x")
        self.driver.find_element(By.ID, "new-session").click()
        self.assertTrue(wait_until(lambda: self.state() == "open", 30))
        self.wait_for_text(21, "0.00")
        self.assertTrue(wait_until(lambda: "Client" in self.row(5), 30))
        self.assertNotIn("Ann Example", self.row(5))
        self.assertFalse(box.is_displayed())

    def typed_amount_session(self):
        """A new session with the loan amount typed; its program's pid."""
        from selenium.webdriver.common.keys import Keys
        before = set(self.server.programs())
        self.open_session()
        self.press(Keys.ARROW_DOWN, "100000")
        self.wait_for_text(7, "100000")
        found = wait_until(lambda: set(self.server.programs()) - before)
        self.assertTrue(found, "no program started")
        (program,) = found
        return program

    def links(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#reports a'), a => a.href);")

    def test_a_reload_comes_back_to_the_tabs_own_session(self):
        from selenium.webdriver.common.keys import Keys
        program = self.typed_amount_session()
        self.press(Keys.ENTER, Keys.ARROW_DOWN, Keys.ARROW_DOWN, "360", Keys.ENTER, "10", Keys.ENTER,
                   Keys.F9)
        self.wait_for_text(15, "877.57")
        self.press(Keys.F9)
        self.wait_for_text(13, "215,929.06")
        self.press(Keys.F8)
        self.assertTrue(wait_until(lambda: len(self.links()) == 1, 60), "no report link")
        self.wait_for_text(13, "215,929.06")
        (link,) = self.links()
        self.press(Keys.ESCAPE)
        self.wait_for_text(7, "100000")
        log_before = self.server.log()
        self.driver.refresh()
        self.assertTrue(wait_until(lambda: self.state() == "open", 30))
        # The whole screen again, the amount typed included, from the same program.
        self.wait_for_text(7, "100000")
        self.assertTrue(wait_until(lambda: "Client" in self.row(5)), self.rows())
        self.assertEqual(self.server.programs(), [program])
        self.assertEqual(self.links(), [link])
        status = self.driver.execute_script(
            "return fetch(arguments[0]).then(r => r.status);", link)
        self.assertEqual(status, 200)
        self.assertTrue(wait_until(lambda: "reattached" in self.server.log()[len(log_before):]))
        self.wait_for_text(21, "877.57")  # the last analysis, as before the reload
        # Keys reach the program: F3 clears the loan.
        self.press(Keys.F3)
        self.wait_for_text(21, "0.00")
        self.assertNotIn("100000", self.row(7))

    def test_a_second_tab_has_a_session_of_its_own(self):
        first = self.typed_amount_session()
        before = set(self.server.programs())
        self.driver.switch_to.new_window("tab")
        try:
            self.driver.get(self.server.base)  # the same login, by its cookie
            self.assertTrue(wait_until(lambda: self.state() == "open", 30))
            self.assertTrue(wait_until(lambda: "Client" in self.row(5)))
            self.assertNotIn("100000", self.row(7))
            self.assertEqual(len(set(self.server.programs()) - before), 1)
            self.assertIn(first, self.server.programs())
        finally:
            self.driver.close()
            self.driver.switch_to.window(self.driver.window_handles[0])
        self.wait_for_text(7, "100000")

    def test_closing_the_tab_ends_its_program(self):
        self.driver.switch_to.new_window("tab")
        program = self.typed_amount_session()
        log_before = len(self.server.log())
        self.driver.close()
        self.driver.switch_to.window(self.driver.window_handles[0])
        # After the time a reload has to come back.
        self.assertTrue(wait_until(lambda: program not in self.server.programs(), 30),
                        "the closed tab's program still runs")
        self.assertRegex(self.server.log()[log_before:], r"session \d+ ended: closed\n")

    def test_the_key_mapping(self):
        self.open_session()
        # (key, code, ctrl, shift, alt) -> the PC key code, as the keyboard table lists them.
        cases = [
            ("F1", "F1", 0, 0, 0, 0x3B00), ("F2", "F2", 0, 0, 0, 0x3C00),
            ("F3", "F3", 0, 0, 0, 0x3D00), ("F8", "F8", 0, 0, 0, 0x4200),
            ("F9", "F9", 0, 0, 0, 0x4300), ("F10", "F10", 0, 0, 0, 0x4400),
            ("Escape", "Escape", 0, 0, 0, 0x011B), ("Enter", "Enter", 0, 0, 0, 0x1C0D),
            ("Enter", "NumpadEnter", 0, 0, 0, 0x1C0D), ("Backspace", "Backspace", 0, 0, 0, 0x0E08),
            ("Tab", "Tab", 0, 0, 0, 0x0F09), ("ArrowLeft", "ArrowLeft", 0, 0, 0, 0x4B00),
            ("ArrowRight", "ArrowRight", 0, 0, 0, 0x4D00), ("ArrowUp", "ArrowUp", 0, 0, 0, 0x4800),
            ("ArrowDown", "ArrowDown", 0, 0, 0, 0x5000), ("Home", "Home", 0, 0, 0, 0x4700),
            ("End", "End", 0, 0, 0, 0x4F00), ("PageUp", "PageUp", 0, 0, 0, 0x4900),
            ("PageDown", "PageDown", 0, 0, 0, 0x5100), ("Insert", "Insert", 0, 0, 0, 0x5200),
            ("Delete", "Delete", 0, 0, 0, 0x5300), ("ArrowLeft", "ArrowLeft", 1, 0, 0, 0x7300),
            ("ArrowRight", "ArrowRight", 1, 0, 0, 0x7400), ("End", "End", 1, 0, 0, 0x7500),
            ("Home", "Home", 1, 0, 0, 0x7700), ("+", "NumpadAdd", 0, 0, 0, 0x4E2B),
            ("+", "Equal", 0, 1, 0, 0x0D2B), ("y", "KeyY", 0, 0, 0, 0x1579),
            ("Y", "KeyY", 0, 1, 0, 0x1559), ("1", "Digit1", 0, 0, 0, 0x0231),
            (" ", "Space", 0, 0, 0, 0x3920), (".", "Period", 0, 0, 0, 0x342E),
            ("-", "Minus", 0, 0, 0, 0x0C2D), ("\u00e9", "KeyE", 0, 0, 0, 0x0082),
            ("\u00d1", "KeyN", 0, 1, 0, 0x00A5), ("\u00fc", "KeyU", 0, 0, 0, 0x0081),
            # Kept by the browser: copy, a letter with Alt, keys the program has no use for.
            ("c", "KeyC", 1, 0, 0, 0), ("x", "KeyX", 0, 0, 1, 0), ("Shift", "ShiftLeft", 0, 1, 0, 0),
            ("\u20ac", "KeyE", 0, 0, 0, 0), ("F11", "F11", 0, 0, 0, 0),
        ]
        for key, code, ctrl, shift, alt, want in cases:
            got = self.driver.execute_script(
                "return window.qvKeyFor(new KeyboardEvent('keydown', {key: arguments[0], "
                "code: arguments[1], ctrlKey: arguments[2], shiftKey: arguments[3], "
                "altKey: arguments[4]}));", key, code, bool(ctrl), bool(shift), bool(alt))
            self.assertEqual(got, want, "%s %s ctrl=%d shift=%d alt=%d" % (key, code, ctrl, shift, alt))

    def test_letters_outside_the_pc_set_go_to_the_program_by_code_point(self):
        self.open_session()
        # (key, ctrl, alt) -> the code point the page sends, or 0 when keyFor has the key or the
        # browser keeps it.
        cases = [("\u0101", 0, 0, 0x0101), ("\u20ac", 0, 0, 0x20AC), ("\U0001F600", 0, 0, 0x1F600),
                 ("\u00f1", 0, 0, 0), ("a", 0, 0, 0), ("\u263a", 0, 0, 0), ("Dead", 0, 0, 0),
                 ("\u0101", 1, 0, 0), ("\u0101", 0, 1, 0)]
        for key, ctrl, alt, want in cases:
            got = self.driver.execute_script(
                "return window.qvTypedFor(new KeyboardEvent('keydown', {key: arguments[0], "
                "ctrlKey: arguments[1], altKey: arguments[2]}));", key, bool(ctrl), bool(alt))
            self.assertEqual(got, want, "%r ctrl=%d alt=%d" % (key, ctrl, alt))
        # Typed: a with tilde goes in as a, with the program's note on the key line; the euro
        # sign has no PC letter and is refused with its own note.
        self.press("Jo\u00e3")
        self.wait_for_text(5, "Joa")
        self.wait_for_text(24, "not in the PC character set: typed as \"a\"")
        rang = "return document.getElementById('screen').classList.contains('bell');"
        self.assertFalse(self.driver.execute_script(rang))
        self.press("\u20ac")
        self.wait_for_text(24, "That character is not in the PC character set: not typed")
        self.assertTrue(wait_until(lambda: self.driver.execute_script(rang), 30),
                        "the bell did not flash the screen")
        self.assertNotIn("\u20ac", self.row(5))

    def test_f3_is_not_the_browsers_find(self):
        from selenium.webdriver.common.keys import Keys
        self.open_session()
        prevented = self.driver.execute_script(
            "const e = new KeyboardEvent('keydown', {key: 'F3', code: 'F3', cancelable: true});"
            "document.dispatchEvent(e); return e.defaultPrevented;")
        self.assertTrue(prevented)
        self.press("Name")
        self.wait_for_text(5, "Name")
        self.press(Keys.F3)  # the program's own F3: the loan is cleared
        self.assertTrue(wait_until(lambda: "Name" not in self.row(5), 30))


if __name__ == "__main__":
    webtest.main(globals())
