"""The loader from the Debian package, built with the self-updater switched off, run under Xvfb
against the local download and update servers: it does its whole job without ever asking the
update server and without showing the update check; its window carries the startup id the desktop
gave it, which lets the desktop entry ask for startup notification."""
import shutil
import tempfile
import unittest
from pathlib import Path

from packages import (FIRST_RUN_WITHOUT_UPDATER, extract_deb, harness, help_text, run, serve_first_run, servers,
                      the_deb, without_progress)

STARTUP_ID = "quillore-test_TIME4242"


class WithoutUpdater(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = extract_deb(the_deb())
        cls.served = Path(tempfile.mkdtemp(prefix="ql-pkg-served-"))
        serve_first_run(cls.served)
        cls.display = harness.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        shutil.rmtree(cls.served, ignore_errors=True)

    def test_first_run_sends_no_update_request(self):
        running = servers.Servers(self.served)
        loader = harness.Loader(self.display, executable=self.root / "usr/games/quillore-loader",
                                extra_env={"DESKTOP_STARTUP_ID": STARTUP_ID})
        try:
            window = self.display.wait_for_window(harness.WINDOW_TITLE, timeout=60)
            leader = self.display.window_properties(window).get("WM_CLIENT_LEADER", "").split()[-1:]
            startup_ids = [self.display.window_properties(w).get("_NET_STARTUP_ID") for w in [window] + leader]
            code = loader.wait_exit(90)
            output = loader.output()
            updates, downloads = running.update.requests(), running.download.paths()
            statuses = loader.statuses()
        finally:
            loader.close()
            running.close()
        self.assertEqual(code, 0, output)
        # On the window itself or on its group's leader, where the toolkit puts it.
        self.assertIn(f'"{STARTUP_ID}"', startup_ids, output)
        self.assertEqual(updates, [], output)
        self.assertIn("/Quillore.jar", downloads)
        self.assertIn("/" + servers.RUNTIME_PATH, downloads)
        self.assertFalse([path for path in downloads if path.startswith("/update/")], downloads)
        self.assertEqual(without_progress(statuses), FIRST_RUN_WITHOUT_UPDATER, output)

    def test_help_promises_no_self_update(self):
        done = run([self.root / "usr/games/quillore-loader", "--help"])
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, help_text("This build does not update itself: new versions come as package updates."), ""))


if __name__ == "__main__":
    unittest.main()
