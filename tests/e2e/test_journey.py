"""The player's whole journey with the real loader under Xvfb against the local HTTPS download
and update servers: a first run installs Java and the launcher and starts it; a second run
downloads nothing; a changed launcher on the server is fetched again; with the servers
unreachable the launcher already on disk is started. While the launcher runs the window is gone
(unmapped: clicks reach what lies below), and the loader still ends when the launcher does, even
when its web process died. A failed launch stays on screen; a second loader on the same install
leaves the first alone."""

import os
import shutil
import tempfile
import time
import unittest
from pathlib import Path

import servers
from harness import WINDOW_TITLE, ClickCatcher, Display, Loader, click, wait_until
from test_window_look import Frame

JAVA = "Quillore/java/jre-18.0.2-full.jre/bin/java"
JAR = "Quillore/launcher/Quillore Launcher.jar"
RUNTIME_URL_PATH = "/" + servers.RUNTIME_PATH

FIRST_RUN_STATUSES = [
    "Подготовка к запуску лаунчера",
    "Проверка обновлений",
    "Проверка Java",
    "Загрузка Java",
    # progress texts come here
    "Установка Java",
    "Проверка лаунчера",
    # progress texts come here
    "Запуск лаунчера",
]


def without_progress(statuses):
    return [s for s in statuses if " - " not in s]


def progress(statuses, prefix):
    values = [s[len(prefix):] for s in statuses if s.startswith(prefix)]
    return [int(v.rstrip("%")) for v in values]


class Journey(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.root = Path(tempfile.mkdtemp(prefix="ql-e2e-server-"))
        cls.home = Path(tempfile.mkdtemp(prefix="ql-e2e-player-"))
        servers.make_runtime_zip(cls.root / servers.RUNTIME_PATH)
        servers.make_jar(cls.root / "Quillore.jar", b"launcher v1")

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        shutil.rmtree(cls.home, ignore_errors=True)

    def run_loader(self, with_servers=True, timeout=60, download_args=()):
        running = servers.Servers(self.root, download_args=download_args) if with_servers else None
        loader = Loader(self.display, home=self.home)
        try:
            code = loader.wait_exit(timeout)
            requests = (running.download.paths(), running.update.paths()) if running else ([], [])
            self.connections = (running.download.connections(), running.update.connections()) if running else (0, 0)
            return code, loader.statuses(), loader.hidden(), requests, loader.output()
        finally:
            loader.close()
            if running:
                running.close()

    def launcher_args(self):
        path = self.home / "launcher-args.txt"
        return path.read_text().splitlines() if path.exists() else None

    def test_journey(self):
        # Ordered steps of one player's evenings; each run starts from what the last one left.
        with self.subTest("first run installs Java and the launcher, starts it, hides, exits 0"):
            # About half a second for the runtime, so its progress is seen on screen.
            code, statuses, hidden, (downloads, updates), output = self.run_loader(download_args=("--rate", "500000"))
            first_jar = (self.home / JAR).stat().st_ino if (self.home / JAR).exists() else None
            self.assertEqual(code, 0, output)
            self.assertEqual(without_progress(statuses), FIRST_RUN_STATUSES, output)
            # A text replaced before the page draws again is never drawn, so only some percentages
            # reach the screen (for a small file maybe none); those that do never go back.
            for prefix in ("Загрузка Java - ", "Загрузка Лаунчера - "):
                drawn = progress(statuses, prefix)
                self.assertEqual(drawn, sorted(drawn), prefix)
                self.assertTrue(all(0 <= p <= 100 for p in drawn), drawn)
            self.assertIn("/Quillore.jar", downloads)
            self.assertGreaterEqual(len(set(progress(statuses, "Загрузка Java - "))), 2, statuses)
            self.assertTrue(all(p.startswith("/update/linux/3.4.1") for p in updates) and updates, updates)
            self.assertEqual(downloads.count(RUNTIME_URL_PATH), 1, downloads)
            # The servers keep connections open: one to each host serves all of the run's requests.
            self.assertEqual(self.connections, (1, 1), (downloads, updates))
            self.assertTrue(os.access(self.home / JAVA, os.X_OK))
            self.assertFalse((self.home / "Quillore/java/java-quillore.zip").exists())
            self.assertEqual(self.launcher_args(), ["-jar", str(self.home / JAR)])
            self.assertTrue(hidden, "the view was not hidden while the launcher ran")

        with self.subTest("second run downloads nothing"):
            (self.home / "launcher-args.txt").unlink()
            java_mtime = (self.home / JAVA).stat().st_mtime_ns
            code, statuses, _, (downloads, _), output = self.run_loader()
            self.assertEqual(code, 0, output)
            self.assertNotIn(RUNTIME_URL_PATH, downloads)
            self.assertEqual(without_progress(statuses),
                             ["Подготовка к запуску лаунчера", "Проверка обновлений", "Проверка Java",
                              "Проверка лаунчера", "Запуск лаунчера"], output)
            self.assertEqual((self.home / JAR).stat().st_ino, first_jar, "the JAR was downloaded again")
            self.assertEqual((self.home / JAVA).stat().st_mtime_ns, java_mtime)
            self.assertEqual(self.launcher_args(), ["-jar", str(self.home / JAR)])

        with self.subTest("a changed launcher on the server is downloaded again"):
            servers.make_jar(self.root / "Quillore.jar", b"launcher v2, a little longer")
            code, statuses, _, _, output = self.run_loader()
            self.assertEqual(code, 0, output)
            self.assertEqual((self.home / JAR).read_bytes(), (self.root / "Quillore.jar").read_bytes())

        with self.subTest("with the servers unreachable the JAR on disk is started"):
            (self.home / "launcher-args.txt").unlink()
            code, statuses, _, _, output = self.run_loader(with_servers=False)
            self.assertEqual(code, 0, output)
            self.assertEqual(statuses[-1], "Запуск лаунчера", output)
            self.assertEqual(self.launcher_args(), ["-jar", str(self.home / JAR)])

    def preinstalled(self, java_script=None):
        """A home with Java and the launcher in place (removed after the test); `java_script`
        replaces the stand-in Java."""
        home = servers.preinstall(tempfile.mkdtemp(prefix="ql-e2e-session-"), self.root)
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        if java_script is not None:
            (home / JAVA).write_text(java_script)
        return home

    def start(self, home, **env):
        loader = Loader(self.display, home=home, extra_env={k: str(v) for k, v in env.items()})
        self.addCleanup(loader.close)
        return loader

    def shown_window(self):
        window = wait_until(lambda: self.display.windows_named(WINDOW_TITLE), timeout=30, what="the window")[0]
        info = wait_until(lambda: (i := self.display.window_info(window)).get("Map State") == "IsViewable" and i,
                          timeout=20, what="the page to show the window")
        return window, info

    def test_hidden_window_is_gone_while_the_launcher_runs(self):
        # The page hides its view 3 s after starting the launcher, which runs 8 s here.
        home = self.preinstalled()
        running = servers.Servers(self.root)
        self.addCleanup(running.close)
        below = ClickCatcher(self.display)
        self.addCleanup(below.close)
        loader = self.start(home, QL_LAUNCHER_SECONDS=8)
        window, shown = self.shown_window()
        centre = (int(shown["Absolute upper-left X"]) + 150, int(shown["Absolute upper-left Y"]) + 126)
        click(self.display, *centre)
        time.sleep(0.3)
        self.assertEqual(below.presses(), 0, "the shown window should lie above the catcher")
        loader.wait_for_line(r"\[hide\]", timeout=60)
        # Unmapped by the loader, then gone with its X connection once the waiter takes over.
        wait_until(lambda: self.display.window_info(window).get("Map State") in ("IsUnMapped", None), timeout=5,
                   what="the hidden window to be unmapped")
        click(self.display, *centre)
        self.assertTrue(wait_until(below.presses, timeout=5, what="the click to reach the window below"))
        self.assertEqual(loader.wait_exit(30), 0, loader.output())
        self.assertEqual((home / "launcher-args.txt").read_text().splitlines(), ["-jar", str(home / JAR)])

    def test_a_failed_launch_stays_on_screen_and_exits_non_zero(self):
        # Java answers -version, then dies by a signal when asked to run the launcher.
        home = self.preinstalled("#!/bin/sh\n[ \"$1\" = -version ] && exit 0\nkill -KILL $$\n")
        running = servers.Servers(self.root)
        self.addCleanup(running.close)
        loader = self.start(home)
        window, shown = self.shown_window()
        x, y = int(shown["Absolute upper-left X"]), int(shown["Absolute upper-left Y"])
        loader.wait_for_line(r"\[status\] Процесс завершён сигналом 9", timeout=60)
        seen = time.monotonic()
        status_rows = range(190, 216)
        white = lambda p: min(p) > 200
        # The status line is reported when it is set; a loaded machine draws it a little later, so the
        # early picture is the first one that two frames half a second apart agree on.
        early, previous = None, None
        while early is None and time.monotonic() < seen + 4:
            time.sleep(0.5)
            box = Frame(self.display.screenshot("journey_failed_launch_early"), x, y).box(white, rows=status_rows)
            early, previous = (box if box is not None and box == previous else None), box
        self.assertIsNotNone(early, "the failure text was not drawn steadily")
        time.sleep(max(0.0, seen + 9.2 - time.monotonic()))
        self.assertIsNone(loader.process.poll(), "the loader ended before the text had been shown 9 s")
        self.assertEqual(self.display.window_info(window).get("Map State"), "IsViewable")
        late = Frame(self.display.screenshot("journey_failed_launch_late"), x, y)
        self.assertEqual(late.box(white, rows=status_rows), early)
        self.assertEqual(loader.wait_exit(10), 4, loader.output())
        self.assertFalse(loader.hidden())

    def test_a_second_loader_on_the_same_install_leaves_the_first_alone(self):
        home = self.preinstalled()
        running = servers.Servers(self.root)
        self.addCleanup(running.close)
        other = ClickCatcher(self.display)
        self.addCleanup(other.close)
        first = self.start(home, QL_LAUNCHER_SECONDS=8)
        window, _ = self.shown_window()
        # The player has moved on to another window, then starts the loader again.
        self.display.run(["xdotool", "windowfocus", "--sync", str(other.window)])
        second = self.start(home)
        self.assertEqual(second.wait_exit(10), 2, second.output())
        self.assertTrue(any("already working on " + str(home / "Quillore") in t for t in second.texts("stderr")),
                        second.output())
        self.assertEqual(second.statuses(), [])
        # The first loader's window was brought back to the front.
        self.assertEqual(self.display.run(["xdotool", "getwindowfocus"]).strip(), str(window))
        self.assertEqual(first.wait_exit(40), 0, first.output())
        self.assertEqual((home / "launcher-args.txt").read_text().splitlines(), ["-jar", str(home / JAR)])

    def test_the_loader_ends_after_the_launcher_when_its_web_process_died(self):
        home = self.preinstalled()
        running = servers.Servers(self.root)
        self.addCleanup(running.close)
        loader = self.start(home, QL_LAUNCHER_SECONDS=7)
        # Before the hide: once hidden, the loader hands the wait to the waiter and the web
        # process goes anyway.
        wait_until(lambda: (home / "launcher-args.txt").exists(), timeout=60, what="the launcher to start")
        web = [pid for pid, exe in loader.group_processes().items() if exe.endswith("WebKitWebProcess")]
        self.assertEqual(len(web), 1, loader.group_processes())
        os.kill(web[0], 9)
        loader.wait_for_line(r"^the page's web process ended \(crashed\); the loader ends when the launcher does$",
                             timeout=10, stream="stderr")
        launcher = [pid for pid, exe in loader.group_processes().items() if exe.endswith("/sleep")]
        self.assertTrue(launcher, "the launcher should still run")
        self.assertIsNone(loader.process.poll())
        self.assertEqual(loader.wait_exit(30), 1, loader.output())
        self.assertFalse(any(pid for pid, exe in loader.group_processes().items() if exe.endswith("/sleep")))


if __name__ == "__main__":
    unittest.main()
