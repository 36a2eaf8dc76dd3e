"""The loader as a native Wayland client of a headless weston: the first journey with its hide, and
a failed launch that stays on screen. A Wayland client sees only its own surfaces, so the screen
is read back with weston's screenshooter and the panel found by its gold logotype.

A second start cannot raise the first loader's window there: Wayland lets no client raise or focus
another client's window (that test is skipped below, with the reason)."""

import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import servers
from harness import Loader, WaylandDisplay, wait_until
from test_journey import FIRST_RUN_STATUSES, JAR, without_progress
from test_window_look import gold

W, H = 800, 600


class Screen:
    """The whole output's pixels, RGB."""

    def __init__(self, png):
        self.raw = subprocess.run(["convert", str(png), "-depth", "8", "rgb:-"], capture_output=True, check=True,
                                  timeout=30).stdout
        assert len(self.raw) == W * H * 3, len(self.raw)

    def box(self, predicate):
        """(left, top, right, bottom) of the pixels matching `predicate`, or None."""
        raw, xs, ys = self.raw, [], []
        for i in range(0, len(raw), 3):
            if predicate((raw[i], raw[i + 1], raw[i + 2])):
                xs.append(i // 3 % W)
                ys.append(i // 3 // W)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None


class WaylandRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = WaylandDisplay(W, H)
        cls.root = Path(tempfile.mkdtemp(prefix="ql-e2e-server-"))
        servers.make_runtime_zip(cls.root / servers.RUNTIME_PATH)
        servers.make_jar(cls.root / "Quillore.jar", b"launcher v1")

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def home(self):
        home = Path(tempfile.mkdtemp(prefix="ql-e2e-wayland-player-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        return home

    def start(self, home, **env):
        loader = Loader(self.display, home=home, extra_env={k: str(v) for k, v in env.items()})
        self.addCleanup(loader.close)
        return loader

    def logotype(self, name):
        """Where the panel's logotype is on the screen now, or None."""
        return Screen(self.display.screenshot(name)).box(gold)

    def test_the_empty_screen_has_no_logotype(self):
        # What the other tests' "gone" rests on: nothing of the compositor's own looks like it.
        self.assertIsNone(self.logotype("wayland_empty"))

    def test_first_journey_shows_the_panel_then_hides_it(self):
        running = servers.Servers(self.root)
        self.addCleanup(running.close)
        home = self.home()
        loader = self.start(home, QL_LAUNCHER_SECONDS=8)
        loader.wait_for_line(r"\[status\] Проверка Java", timeout=60)
        shown = wait_until(lambda: self.logotype("wayland_journey_shown"), timeout=10, what="the panel on screen")
        left, top, right, bottom = shown
        self.assertLessEqual(right - left, 300)
        self.assertLessEqual(bottom - top, 80)
        loader.wait_for_line(r"\[hide\]", timeout=60)
        wait_until(lambda: self.logotype("wayland_journey_hidden") is None, timeout=5, what="the panel to go")
        self.assertEqual(loader.wait_exit(30), 0, loader.output())
        self.assertEqual(without_progress(loader.statuses()), FIRST_RUN_STATUSES, loader.output())
        self.assertEqual((home / "launcher-args.txt").read_text().splitlines(), ["-jar", str(home / JAR)])

    def test_a_failed_launch_stays_on_screen_and_exits_non_zero(self):
        # Java answers -version, then dies by a signal when asked to run the launcher.
        home = servers.preinstall(self.home(), self.root)
        (home / "Quillore/java/jre-18.0.2-full.jre/bin/java").write_text(
            "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\nkill -KILL $$\n")
        running = servers.Servers(self.root)
        self.addCleanup(running.close)
        loader = self.start(home)
        loader.wait_for_line(r"\[status\] Процесс завершён сигналом 9", timeout=60)
        seen = time.monotonic()
        early = wait_until(lambda: self.logotype("wayland_failed_launch_early"), timeout=4, what="the panel")
        time.sleep(max(0.0, seen + 9.2 - time.monotonic()))
        self.assertIsNone(loader.process.poll(), "the loader ended before the text had been shown 9 s")
        self.assertEqual(self.logotype("wayland_failed_launch_late"), early)
        self.assertEqual(loader.wait_exit(10), 4, loader.output())
        self.assertFalse(loader.hidden())

    @unittest.skip("Wayland lets no client raise or focus another client's window: a second start there "
                   "ends with code 2 and leaves the first window where it is")
    def test_a_second_start_raises_the_first_window(self):
        pass


if __name__ == "__main__":
    unittest.main()
