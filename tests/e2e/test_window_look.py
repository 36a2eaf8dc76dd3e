"""What the player sees: the real window under Xvfb, read back pixel by pixel with ImageMagick.
The panel's geometry, the white Manrope status line, the turning spinner, transparent corners,
no context menu, and long or markup-bearing status texts shown literally and wrapped centred.
Screenshots are kept in the artifacts folder."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import ARTIFACTS, WINDOW_TITLE, Display, Loader, wait_until

W, H = 300, 252
MANROPE = "/usr/share/fonts/truetype/manrope/Manrope-SemiBold.ttf"
FIRST_STATUS = "Подготовка к запуску лаунчера"

# Keeps the sequence from starting (its 1000 ms start timer never fires), so the first status
# stays drawn; the 500 ms show timer runs as usual.
HOLD_SEQUENCE = r"""
(() => {
  const original = window.setTimeout.bind(window);
  window.setTimeout = (callback, ms, ...rest) => (ms === 1000 ? 0 : original(callback, ms, ...rest));
})();
"""

# Reports what the status element holds once the page has drawn an error text.
REPORT_STATUS = r"""
(() => {
  const report = () => {
    const p = document.querySelector(".posttitle");
    if (!p || !p.textContent.includes("os error")) return setTimeout(report, 100);
    console.log("E2E status " + JSON.stringify({ text: p.textContent, html: p.innerHTML, children: p.children.length }));
  };
  document.addEventListener("DOMContentLoaded", report);
})();
"""


class Frame:
    """The window's 300 × 252 pixels, RGB."""

    def __init__(self, png, x, y):
        raw = subprocess.run(["convert", str(png), "-crop", f"{W}x{H}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True, timeout=30).stdout
        assert len(raw) == W * H * 3, len(raw)
        self.raw = raw

    def pixel(self, x, y):
        i = (y * W + x) * 3
        return tuple(self.raw[i:i + 3])

    def box(self, predicate, rows=range(H), cols=range(W)):
        """(left, top, right, bottom) of the pixels matching `predicate`, or None."""
        xs, ys = [], []
        for y in rows:
            for x in cols:
                if predicate(self.pixel(x, y)):
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None

    def region(self, rows):
        return bytes(self.raw[rows.start * W * 3:rows.stop * W * 3])


def white(p):
    return min(p) >= 200


def gold(p):
    r, g, b = p
    return r >= 150 and r - b >= 70 and g >= 90


def text_width(text):
    info = subprocess.run(["convert", "-background", "none", "-fill", "white", "-font", MANROPE, "-pointsize", "16",
                           f"label:{text}", "-trim", "info:"], capture_output=True, text=True, check=True).stdout
    return int(re.search(r" (\d+)x\d+ ", info).group(1))


class WindowLook(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def shown_window(self, loader):
        window = wait_until(lambda: self.display.windows_named(WINDOW_TITLE), timeout=30, what="the window")[0]
        info = wait_until(lambda: (i := self.display.window_info(window)).get("Map State") == "IsViewable" and i,
                          timeout=20, what="the page to show the window")
        return window, int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])

    def capture(self, name, x, y):
        return Frame(self.display.screenshot(name), x, y)

    def test_first_status_panel(self):
        loader = Loader(self.display, test_script=HOLD_SEQUENCE)
        try:
            window, x, y = self.shown_window(loader)
            time.sleep(1.0)  # fonts and images settle
            frame = self.capture("window_first_status", x, y)

            with self.subTest("logotype in its box, centred"):
                logo = frame.box(gold)
                self.assertIsNotNone(logo)
                left, top, right, bottom = logo
                self.assertGreaterEqual(top, 20)
                self.assertLessEqual(bottom, 99)
                self.assertAlmostEqual((left + right) / 2, W / 2, delta=3)

            with self.subTest("status line white on its first line, centred, in Manrope"):
                text = frame.box(white, rows=range(180, 216))
                self.assertIsNotNone(text)
                left, top, right, bottom = text
                self.assertGreaterEqual(top, 193)
                self.assertLessEqual(bottom, 212)
                self.assertAlmostEqual((left + right) / 2, W / 2, delta=3)
                self.assertAlmostEqual(right - left + 1, text_width(FIRST_STATUS), delta=6)

            with self.subTest("spinner in its box, centred, turning"):
                spinner = frame.box(white, rows=range(213, H))
                self.assertIsNotNone(spinner)
                left, top, right, bottom = spinner
                self.assertGreaterEqual(top, 216)
                self.assertLessEqual(bottom, 232)
                self.assertAlmostEqual((left + right) / 2, W / 2, delta=2)
                time.sleep(0.3)
                later = self.capture("window_spinner_later", x, y)
                self.assertNotEqual(frame.region(range(216, 232)), later.region(range(216, 232)))

            with self.subTest("rounded corners are transparent, the panel is not"):
                panel = frame.pixel(W // 2, 140)
                for cx, cy in ((1, 1), (W - 2, 1), (1, H - 2), (W - 2, H - 2)):
                    self.assertNotEqual(frame.pixel(cx, cy), panel)
                    self.assertLess(sum(frame.pixel(cx, cy)), sum(panel))

            with self.subTest("a right-click opens nothing"):
                visible = lambda: sorted(self.display.run(["xdotool", "search", "--onlyvisible", "--name", ""]).split())
                before = visible()
                self.display.run(["xdotool", "mousemove", str(x + 150), str(y + 140), "click", "3"])
                time.sleep(0.7)
                after = self.capture("window_after_right_click", x, y)
                self.assertEqual(visible(), before, "a new window (a menu) appeared")
                self.assertEqual(frame.region(range(0, 213)), after.region(range(0, 213)))
        finally:
            loader.close()

    def test_long_status_with_markup_wraps_centred_and_shows_literally(self):
        # A home whose name holds markup, with a file where the Java folder should be: the Java
        # step fails with an error text naming the path, which stays 10 s before the exit.
        parent = Path(tempfile.mkdtemp(prefix="ql-e2e-look-"))
        home = parent / "<i>игрок&amp;"
        home.mkdir()
        (home / "Quillore").mkdir()
        (home / "Quillore/java").write_text("not a folder")
        loader = Loader(self.display, test_script=REPORT_STATUS, home=home)
        try:
            window, x, y = self.shown_window(loader)
            line = loader.wait_for_line(r"CONSOLE LOG E2E status ", timeout=30)
            status = json.loads(line.split("E2E status ", 1)[1])
            expected = f"path: {home}/Quillore/java: File exists (os error 17)"
            self.assertEqual(status["text"], expected)
            self.assertEqual(status["children"], 0)
            self.assertIn("&lt;i&gt;", status["html"])
            time.sleep(0.5)
            frame = self.capture("window_long_markup_status", x, y)
            text = frame.box(white, rows=range(190, 211))  # the first line only
            below = frame.box(white, rows=range(213, H), cols=list(range(0, 130)) + list(range(170, W)))
            self.assertIsNotNone(text)
            self.assertIsNotNone(below, "the long text did not wrap onto further lines")
            left, _, right, _ = text
            # A word wider than the panel runs past its edge; a line that fits is centred.
            if left > 0 and right < W - 1:
                self.assertAlmostEqual((left + right) / 2, W / 2, delta=12)
            self.assertEqual(loader.wait_exit(20), 4)
        finally:
            loader.close()
            shutil.rmtree(parent, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
