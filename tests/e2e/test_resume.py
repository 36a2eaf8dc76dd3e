"""Runtime downloads over a bad connection, with the real loader under Xvfb: a first run whose
runtime download is dropped three times still installs Java and starts the launcher, and a run
killed part way through the download leaves bytes the next start resumes from (its request
carries a Range)."""

import os
import re
import shutil
import signal
import tempfile
import unittest
import zipfile
from pathlib import Path

import servers
from harness import Display, Loader, wait_until

RUNTIME_URL_PATH = "/" + servers.RUNTIME_PATH
DOWNLOAD_JAVA = "Загрузка Java - "
JAVA = "Quillore/java/" + servers.JAVA_IN_ARCHIVE
SIZE = 8 << 20  # incompressible: the archive is about this large


def java_progress(statuses):
    return [int(s[len(DOWNLOAD_JAVA):].rstrip("%")) for s in statuses if s.startswith(DOWNLOAD_JAVA)]


def runtime_requests(server):
    """The ranges asked by each runtime request ("" for a whole one)."""
    asked = []
    for line in server.requests():
        parts = line.split(" ")
        if parts[1] == RUNTIME_URL_PATH:
            asked.append(next((p[len("range="):] for p in parts[3:] if p.startswith("range=")), ""))
    return asked


def partials(home):
    return sorted(p.name for p in home.rglob("*") if ".part" in p.name)


class Resume(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.root = Path(tempfile.mkdtemp(prefix="ql-e2e-resume-"))
        servers.make_runtime_zip(cls.root / servers.RUNTIME_PATH, compression=zipfile.ZIP_STORED,
                                 extra_files=[("jre-18.0.2-full.jre/lib/big", os.urandom(SIZE))])
        servers.make_jar(cls.root / "Quillore.jar")

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="ql-e2e-resume-home-"))
        self.addCleanup(shutil.rmtree, self.home, True)

    def run_to_end(self, download_args=(), timeout=90):
        running = servers.Servers(self.root, download_args=download_args)
        try:
            loader = Loader(self.display, home=self.home)
            try:
                code = loader.wait_exit(timeout)
            finally:
                loader.close()
            return code, loader, runtime_requests(running.download)
        finally:
            running.close()

    def assert_launcher_started(self, code, loader):
        self.assertEqual(code, 0, loader.output())
        self.assertTrue(os.access(self.home / JAVA, os.X_OK), loader.output())
        self.assertTrue((self.home / "launcher-args.txt").exists(), loader.output())
        self.assertEqual(partials(self.home), [], "partial files left behind")

    def test_runtime_dropped_three_times_still_starts_the_launcher(self):
        code, loader, asked = self.run_to_end(download_args=("--fault", f"{RUNTIME_URL_PATH}=drop*3"))
        self.assert_launcher_started(code, loader)
        # Each drop ends after half of what was asked; each retry asks for the rest only.
        self.assertEqual(len(asked), 4, asked)
        self.assertEqual(asked[0], "")
        offsets = [int(re.fullmatch(r"bytes=(\d+)-", a).group(1)) for a in asked[1:]]
        self.assertEqual(offsets, sorted(offsets))
        self.assertGreater(offsets[0], 0)
        values = java_progress(loader.statuses())
        self.assertEqual(values, sorted(values), "progress went back")
        # 100 % is drawn at most once; under load the next step's text can replace it before a frame
        # shows it, and a text replaced so is never drawn.
        self.assertLessEqual(values.count(100), 1)

    def test_run_killed_at_60_percent_resumes_on_the_next_start(self):
        # About 4 s for the runtime, so the kill lands part way.
        running = servers.Servers(self.root, download_args=("--rate", str(SIZE // 4)))
        try:
            loader = Loader(self.display, home=self.home)
            try:
                wait_until(lambda: any(v >= 60 for v in java_progress(loader.statuses())), timeout=60,
                           what="60 % of the runtime download")
                os.killpg(loader.process.pid, signal.SIGKILL)
                loader.process.wait(10)
            finally:
                loader.close()
        finally:
            running.close()
        kept = self.home / "Quillore/java/.java-quillore.zip.part"
        self.assertGreaterEqual(kept.stat().st_size, SIZE * 6 // 10 - (1 << 20), loader.output())

        code, second, asked = self.run_to_end()
        self.assert_launcher_started(code, second)
        self.assertEqual(len(asked), 1, asked)
        match = re.fullmatch(r"bytes=(\d+)-", asked[0])
        self.assertIsNotNone(match, asked)
        self.assertGreater(int(match.group(1)), SIZE // 2)
        values = java_progress(second.statuses())
        self.assertGreaterEqual(values[0], 50, "progress starts where the first run stopped")
        # The download's end is shown by the launcher having started from one range request; whether
        # the last percentages reach a frame before the next step's text depends on the load.
        self.assertEqual(values, sorted(values))


if __name__ == "__main__":
    unittest.main()
