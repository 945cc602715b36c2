"""Faults seen from the page: a program crashing, a tab closed while a report is made, no start."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webtest  # noqa: E402
from webtest import BrowserCase, wait_until  # noqa: E402


class PageFaults(BrowserCase):
    def new_program(self, known):
        """Waits for the one program that is not in `known`; its pid."""
        found = wait_until(lambda: [p for p in self.server.programs() if p not in known] or None)
        self.assertTrue(found, "no new program started")
        self.assertEqual(len(found), 1)
        return found[0]

    def setUp(self):
        self.first_window = self.driver.current_window_handle

    def tearDown(self):
        # Back to one window on a page of no session, so that the next test starts clean.
        for handle in self.driver.window_handles:
            if handle != self.first_window:
                self.driver.switch_to.window(handle)
                self.driver.close()
        self.driver.switch_to.window(self.first_window)
        self.driver.get("about:blank")
        self.assertTrue(wait_until(lambda: not self.server.programs()), "a program was left")

    def test_a_crash_ends_that_tab_only_and_it_offers_a_new_session(self):
        from selenium.webdriver.common.by import By
        self.open_session()
        self.press("Tab A")
        self.wait_for_text(5, "Tab A")
        crashing = self.new_program([])
        self.driver.switch_to.new_window("window")
        other_window = self.driver.current_window_handle
        self.open_session()
        self.press("Tab B")
        self.wait_for_text(5, "Tab B")
        other = self.new_program([crashing])

        os.kill(crashing, signal.SIGSEGV)
        self.assertTrue(wait_until(lambda: crashing not in self.server.programs()))
        self.driver.switch_to.window(self.first_window)
        self.assertTrue(wait_until(lambda: self.state() == "ended"), "the end was not shown")
        box = self.driver.find_element(By.ID, "ended")
        self.assertTrue(box.is_displayed())
        self.assertIn("ended", box.text)

        # The other tab's session goes on as before, its program untouched.
        self.driver.switch_to.window(other_window)
        self.assertEqual(self.state(), "open")
        self.press(" goes on")
        self.wait_for_text(5, "Tab B goes on")
        self.assertIn(other, self.server.programs())

        # The crashed tab starts afresh.
        self.driver.switch_to.window(self.first_window)
        self.driver.find_element(By.ID, "new-session").click()
        self.assertTrue(wait_until(lambda: self.state() == "open"), "no new session")
        # The old screen stays until the new program draws its own.
        self.assertTrue(wait_until(lambda: "Client" in self.row(5) and "Tab A" not in self.row(5)),
                        "the new session's screen never came")
        self.assertFalse(box.is_displayed())
        self.new_program([other])
        self.press("Again")
        self.wait_for_text(5, "Again")

    def test_a_tab_closed_while_its_report_is_made_leaves_nothing(self):
        from selenium.webdriver.common.keys import Keys
        # A page of the server that opens no session, from which the session's tab is opened,
        # so that one script can press F9 in it and close it at once.
        self.driver.get(self.server.url)
        self.assertTrue(wait_until(lambda: self.state() == "open"))
        self.driver.get(self.server.base + "app.css")
        self.assertTrue(wait_until(lambda: not self.server.programs()))
        self.driver.execute_script("window.qvTab = window.open('/', 'session');")
        self.driver.switch_to.window("session")
        self.assertTrue(wait_until(lambda: self.state() == "open"), "the session never opened")
        self.press(Keys.ARROW_DOWN, "100000", Keys.ENTER, Keys.ARROW_DOWN, Keys.ARROW_DOWN,
                   "360", Keys.ENTER, "10", Keys.ENTER, Keys.F9)
        self.wait_for_text(15, "877.57")
        self.press(Keys.F9)
        self.wait_for_text(13, "215,929.06")
        (program,) = self.server.programs()
        self.assertEqual(len(self.server.session_folders()), 1)

        self.driver.switch_to.window(self.first_window)
        self.driver.execute_script(
            "const tab = window.qvTab;"
            "tab.document.dispatchEvent(new tab.KeyboardEvent('keydown',"
            " {key: 'F9', code: 'F9', bubbles: true, cancelable: true}));"
            "tab.close();")
        self.assertTrue(wait_until(lambda: len(self.driver.window_handles) == 1), "still open")
        self.assertTrue(wait_until(lambda: not webtest.children_of(
            self.server.proc.pid, name=None, zombies=True)), "a process was left")
        self.assertTrue(wait_until(lambda: not self.server.session_folders()),
                        "the session's folder stayed")
        self.assertEqual(self.server.files(), [])
        # The server itself carries on.
        self.driver.get(self.server.base)
        self.assertTrue(wait_until(lambda: self.state() == "open"))

    def test_a_session_that_cannot_start_says_why(self):
        from selenium.webdriver.common.by import By
        broken = webtest.Server(self.binary, self.screen_file, with_screen_file=False)
        try:
            self.driver.get(broken.url)
            self.assertTrue(wait_until(lambda: self.state() == "ended"), "no end was shown")
            text = self.driver.find_element(By.ID, "ended-text").text
            self.assertEqual(text, "The session could not start: the screen file QUORVANT.SCN "
                             "is missing from %s." % broken.folder)
            self.assertEqual(broken.log().count("could not start"), 1, broken.log())
        finally:
            self.driver.get("about:blank")
            broken.stop()


if __name__ == "__main__":
    webtest.main(globals())
