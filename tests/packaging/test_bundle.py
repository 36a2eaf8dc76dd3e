"""The portable Linux bundle made by tools/make_bundle.sh from the test build: the archive's exact
layout, licences, property list and hardened executable, the unpacked bundle's executable starting under Xvfb, showing its window
and asking the update server (the test build has the self-updater on), and the unpacked bundle
replacing itself with a signed newer build and restarting into it."""
import platform
import plistlib
import shutil
import tarfile
import tempfile
import unittest
from pathlib import Path

from packages import (PRIVATE_JAVA, SOURCE, TEST_TREE, VERSION, answer_yes, assert_hardened, harness, help_text, png_size, run,
                      serve_first_run, servers, without_progress)

APP = "Quillore Loader.app"
MEMBERS = [
    APP,
    f"{APP}/Contents",
    f"{APP}/Contents/Info.plist",
    f"{APP}/Contents/MacOS",
    f"{APP}/Contents/MacOS/quillore-loader",
    f"{APP}/Contents/MacOS/quillore-loader-wait",
    f"{APP}/Contents/Resources",
    f"{APP}/Contents/Resources/128x128.png",
    f"{APP}/Contents/Resources/128x128@2x.png",
    f"{APP}/Contents/Resources/LICENSE",
    f"{APP}/Contents/Resources/THIRD-PARTY-NOTICES",
    f"{APP}/Contents/Resources/icon.icns",
]


class PortableBundle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="ql-pkg-bundle-"))
        made = run(["bash", SOURCE / "tools/make_bundle.sh", TEST_TREE, cls.work / "out"])
        if made.returncode != 0:
            raise AssertionError(f"make_bundle.sh failed: {made.stderr}")
        cls.archive = Path(made.stdout.strip().splitlines()[-1])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def unpack(self):
        target = Path(tempfile.mkdtemp(prefix="unpacked-", dir=self.work))
        done = run(["tar", "-xzf", self.archive, "-C", target])
        self.assertEqual(done.returncode, 0, done.stderr)
        return target / APP

    def test_archive_layout(self):
        self.assertEqual(self.archive.name, f"quillore-loader-{VERSION}-linux-{platform.machine()}.tar.gz")
        with tarfile.open(self.archive) as archive:
            members = archive.getmembers()
        self.assertEqual([m.name for m in members], MEMBERS)
        self.assertEqual({(m.uid, m.gid) for m in members}, {(0, 0)})
        modes = {m.name: m.mode for m in members}
        self.assertEqual(modes[f"{APP}/Contents/MacOS/quillore-loader"], 0o755)
        self.assertEqual(modes[f"{APP}/Contents/Info.plist"] & 0o777, 0o644)

    def test_property_list_and_icons(self):
        bundle = self.unpack()
        with open(bundle / "Contents/Info.plist", "rb") as source:
            plist = plistlib.load(source)
        self.assertEqual(
            {key: plist[key] for key in ("CFBundleExecutable", "CFBundleShortVersionString", "CFBundleVersion",
                                         "CFBundleIconFile", "CFBundleIdentifier", "CFBundleName")},
            {"CFBundleExecutable": "quillore-loader", "CFBundleShortVersionString": VERSION,
             "CFBundleVersion": VERSION, "CFBundleIconFile": "icon.icns", "CFBundleIdentifier": "Quillore",
             "CFBundleName": "Quillore Loader"})
        resources = bundle / "Contents/Resources"
        self.assertEqual((resources / "icon.icns").read_bytes()[:4], b"icns")
        self.assertEqual(png_size(resources / "128x128.png"), (128, 128))
        self.assertEqual(png_size(resources / "128x128@2x.png"), (256, 256))
        self.assertIn(", stripped", run(["file", "-b", bundle / "Contents/MacOS/quillore-loader"]).stdout)
        for name in ("LICENSE", "THIRD-PARTY-NOTICES"):
            self.assertEqual((resources / name).read_bytes(), (SOURCE / name).read_bytes(), name)

    def test_help_names_the_self_update(self):
        done = run([self.unpack() / "Contents/MacOS/quillore-loader", "--help"])
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, help_text("It updates itself when a signed newer build is published.", PRIVATE_JAVA), ""))

    def test_executable_is_hardened(self):
        assert_hardened(self, self.unpack() / "Contents/MacOS/quillore-loader")

    def test_unpacked_bundle_starts_under_xvfb(self):
        bundle = self.unpack()
        served = self.work / "served"
        serve_first_run(served)
        display = harness.Display()
        running = servers.Servers(served)
        loader = harness.Loader(display, executable=bundle / "Contents/MacOS/quillore-loader")
        try:
            windows = harness.wait_until(lambda: display.windows_named(harness.WINDOW_TITLE, only_visible=True),
                                         timeout=60, what="the bundle's window on screen")
            info = display.window_info(windows[0])
            display.screenshot("packaging_bundle")
            code = loader.wait_exit(90)
            output, statuses = loader.output(), loader.statuses()
            updates = running.update.paths()
        finally:
            loader.close()
            running.close()
            display.close()
        self.assertEqual(len(windows), 1)
        self.assertEqual((info["Width"], info["Height"], info["Map State"]), ("300", "252", "IsViewable"))
        self.assertEqual(code, 0, output)
        self.assertEqual(updates[0], f"/update/linux/{VERSION}", updates)
        self.assertEqual(without_progress(statuses)[:3],
                         ["Подготовка к запуску лаунчера", "Проверка обновлений", "Проверка Java"], output)

    def make_next_build(self, served):
        """Version 3.5.0 of the bundle, whose executable only records where it was started from,
        packed, signed with the test update key and announced; the announcement's path."""
        next_bundle = self.work / "next" / APP
        shutil.copytree(self.unpack(), next_bundle)
        plist = next_bundle / "Contents/Info.plist"
        plist.write_text(plist.read_text().replace(f"<string>{VERSION}</string>", "<string>3.5.0</string>"))
        (next_bundle / "Contents/MacOS/quillore-loader").write_text(NEXT_EXECUTABLE)
        tool = TEST_TREE / "tools/quillore-release"
        archive = served / "next.tar.gz"
        steps = [
            [tool, "pack", next_bundle, archive],
            [tool, "sign", servers.KEYS / "update.key", archive],
            [tool, "announce", "--version", "3.5.0", "--notes", "Faster start.",
             "--url", f"https://localhost:{servers.DOWNLOAD_PORT}/next.tar.gz",
             "--signature", f"{archive}.minisig", "--out", self.work / "announcement.json"],
        ]
        for step in steps:
            done = run(step)
            self.assertEqual(done.returncode, 0, done.stderr)
        return next_bundle, self.work / "announcement.json"

    def test_unpacked_bundle_updates_itself(self):
        bundle = self.unpack()
        beside_before = sorted(p.name for p in bundle.parent.iterdir())
        served = self.work / "served-update"
        serve_first_run(served)
        next_bundle, announcement = self.make_next_build(served)
        home, temp = self.work / "update-home", self.work / "update-tmp"
        home.mkdir()
        temp.mkdir()
        display = harness.Display()
        running = servers.Servers(served, update=announcement)
        loader = harness.Loader(display, home=home, extra_env={"TMPDIR": str(temp)},
                                executable=bundle / "Contents/MacOS/quillore-loader")
        try:
            answer_yes(display, "A new version of Quillore Loader is available! ")
            answer_yes(display, "Ready to Restart")
            code = loader.wait_exit(60)
            relaunched = harness.wait_until(lambda: (home / "relaunched.txt").exists(), timeout=10,
                                            what="the new build's start")
            output = loader.output()
            downloads, updates = running.download.paths(), running.update.paths()
        finally:
            loader.close()
            running.close()
            display.close()
        self.assertEqual(code, 0, output)
        self.assertTrue(relaunched)
        self.assertEqual((home / "relaunched.txt").read_text(), f"{bundle / 'Contents/MacOS/quillore-loader'}\n")
        self.assertEqual(sorted(p.relative_to(bundle).as_posix() for p in bundle.rglob("*")),
                         [m[len(APP) + 1:] for m in MEMBERS[1:]])
        for name in ("Contents/Info.plist", "Contents/MacOS/quillore-loader", "Contents/Resources/icon.icns"):
            self.assertEqual((bundle / name).read_bytes(), (next_bundle / name).read_bytes(), name)
        self.assertEqual((downloads, updates), (["/next.tar.gz"], [f"/update/linux/{VERSION}"]))
        # The working folders sit beside the bundle and are gone afterwards; the temporary folder is unused.
        self.assertEqual(sorted(p.name for p in bundle.parent.iterdir()), beside_before)
        self.assertEqual(list(temp.iterdir()), [])


# The next build's executable: records the path it was started as, then ends.
NEXT_EXECUTABLE = """#!/bin/sh
echo "$0" > "$HOME/relaunched.txt"
"""


if __name__ == "__main__":
    unittest.main()
