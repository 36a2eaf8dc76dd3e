"""The GTK platform under Xvfb without a page: work posted from many threads runs on the main
loop in each thread's order, a worker's Yes/No questions appear as dialogs and return the
answer given, and quit ends the process with its code."""

import os
import unittest

from harness import Display, Loader, wait_until

DRIVER = os.environ.get("QUILLORE_PLATFORM_DRIVER", "../../build/test/tests/e2e/platform_driver")


class PlatformDriver(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.driver = Loader(self.display, executable=DRIVER)
        self.addCleanup(self.driver.close)

    def dialog(self, title):
        return wait_until(lambda: self.display.windows_named(title, only_visible=True), timeout=20,
                          what=f"the question {title!r}")[0]

    def answers(self, count):
        def found():
            lines = [text for text in self.driver.texts("stdout") if text.startswith("answer ")]
            return lines if len(lines) >= count else None
        return wait_until(found, timeout=20, what=f"{count} answers")

    def press(self, window, keys):
        # Without a window manager nothing gives the dialog the keyboard: the test does.
        self.display.run(["xdotool", "windowfocus", "--sync", str(window)])
        self.display.run(["xdotool", "key", "--window", str(window), keys])

    def test_posting_questions_and_quit(self):
        line = self.driver.wait_for_line(r"^posted ", timeout=30, stream="stdout")
        self.assertEqual(line, "posted 4000, ran 4000, out of order 0")

        first = self.dialog("First question")
        info = self.display.window_info(first)
        width, height = int(info["Width"]), int(info["Height"])
        self.assertEqual((int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])),
                         ((self.display.width - width) // 2, (self.display.height - height) // 2))
        self.press(first, "alt+y")
        self.assertEqual(self.answers(1), ["answer yes"])

        # Closed without an answer: No.
        self.display.close_window(self.dialog("Second question"))
        self.assertEqual(self.answers(2), ["answer yes", "answer no"])

        self.press(self.dialog("Third question"), "alt+n")
        self.assertEqual(self.answers(3), ["answer yes", "answer no", "answer no"])
        self.assertEqual(self.driver.wait_exit(10), 5)


if __name__ == "__main__":
    unittest.main()
