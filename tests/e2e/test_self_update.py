"""Self-update through the real GTK dialogs: a 3.4.1 loader in an application bundle finds 3.4.2
announced with a signed archive of a real 3.4.2 build. Yes to both questions installs that build
over the bundle and starts it from there, with the system's temporary folder as it is and with it
on a file system of its own (a tmpfs /tmp); No leaves the bundle alone and the page goes on."""

import hashlib
import json
import os
import plistlib
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import servers
from harness import LOADER, REPO, WINDOW_TITLE, Display, HarnessError, Loader, wait_until

NEXT_LOADER = Path(os.environ.get("QUILLORE_NEXT_LOADER", REPO / "build/test/next-version/src/app/quillore-loader"))
NEXT_INFO_PLIST = Path(os.environ.get("QUILLORE_NEXT_INFO_PLIST", REPO / "build/test/next-version/Info.plist"))
INFO_PLIST = Path(os.environ.get("QUILLORE_INFO_PLIST", REPO / "build/test/Info.plist"))
RELEASE_TOOL = Path(os.environ.get("QUILLORE_RELEASE_TOOL", REPO / "build/test/tools/quillore-release"))

APP = "Quillore Loader.app"
EXECUTABLE = "Contents/MacOS/quillore-loader"
ARCHIVE = "updates/quillore-loader-3.4.2.tar.gz"
INSTALL_TITLE = "A new version of Quillore Loader is available! "
RESTART_TITLE = "Ready to Restart"

UPDATE_341 = "GET /update/linux/3.4.1 quillore-updater/3.4.1"
UPDATE_342 = "GET /update/linux/3.4.2 quillore-updater/3.4.2"
UPTODATE = {"event": "quillore://update-status", "payload": {"status": "UPTODATE", "error": None},
            "chunks": 0, "bytes": 0, "total": None}

FIRST_RUN_STATUSES = [
    "Подготовка к запуску лаунчера", "Проверка обновлений", "Проверка Java", "Загрузка Java",
    "Установка Java", "Проверка лаунчера", "Запуск лаунчера",
]

# Listens (with native records, as the page does) to the page's own update request and to every
# update event; logs the request, and each event with the download progress summed up to it.
EVENTS_SCRIPT = r"""
(() => {
  const listen = (event, handler) => window.__QUILLORE_INVOKE__("__service", {
    __module: "Event",
    message: { cmd: "listen", event, windowLabel: null, handler: window.__QUILLORE_CALLBACK__(handler, false) },
  });
  const log = (value) => console.log("[update-event] " + JSON.stringify(value));
  let chunks = 0, bytes = 0, total = null;
  listen("quillore://update-download-progress", (message) => {
    chunks += 1;
    bytes += message.payload.chunkLength;
    total = message.payload.contentLength;
  });
  for (const event of ["quillore://update-available", "quillore://update-status"])
    listen(event, (message) => log({ event, payload: message.payload, chunks, bytes, total }));
  listen("quillore://update", () => console.log("[update-request]"));
})();
"""

# Holds the page's showing of its window for 8 s, longer than a question waits for the window.
SHOW_LATE_SCRIPT = r"""
(() => {
  const add = document.addEventListener.bind(document);
  document.addEventListener = (type, handler, options) =>
    add(type, type === "DOMContentLoaded" ? () => setTimeout(handler, 8000) : handler, options);
})();
"""


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def make_bundle(folder, executable, info_plist):
    bundle = Path(folder) / APP
    (bundle / "Contents/MacOS").mkdir(parents=True)
    shutil.copy2(executable, bundle / EXECUTABLE)
    shutil.copy2(info_plist, bundle / "Contents/Info.plist")
    return bundle


def release(*args):
    done = subprocess.run([str(RELEASE_TOOL), *map(str, args)], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise HarnessError(f"quillore-release {args[0]} failed: {done.stderr}")
    return done.stdout


def without_progress(statuses):
    return [s for s in statuses if " - " not in s]


def update_events(loader):
    marker = "[update-event] "
    return [json.loads(text.split(marker, 1)[1]) for text in loader.texts() if marker in text]


class AnswersQuestions:
    """Answers the update questions on `self.display`, as a player would."""

    def answer(self, title, keys, screenshot):
        """Finds the question, checks that it came over the shown panel, photographs it and answers
        it with `keys`."""
        window = self.display.wait_for_window(title, timeout=90)
        self.assertTrue(self.display.windows_named(WINDOW_TITLE, only_visible=True), "the question came before the panel")
        self.assert_over_panel(window)
        self.display.screenshot(screenshot)
        self.press_until_closed(window, title, keys)

    def press_until_closed(self, window, title, keys, attempts=3):
        # A key typed while the dialog is still taking the focus can be lost: type it again while
        # the same dialog is still there.
        for _ in range(attempts):
            self.display.press(window, keys)
            try:
                return wait_until(lambda: window not in self.display.windows_named(title, only_visible=True),
                                  timeout=5, what=f"the question {title!r} to close")
            except HarnessError:
                continue
        self.fail(f"the question {title!r} stayed open after {attempts} times {keys}")

    def assert_centered(self, window):
        """The question sits in the middle of the screen (there is no window manager to place it)."""
        middle = [r + size // 2 for r, size in zip(self.rect(window)[:2], self.rect(window)[2:])]
        for got, want in zip(middle, (self.display.width // 2, self.display.height // 2)):
            self.assertLessEqual(abs(got - want), 1, self.display.window_info(window))

    def rect(self, window):
        info = self.display.window_info(window)
        return tuple(int(info[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def assert_over_panel(self, question):
        """The question belongs to the loader's panel: transient for it, above it in the stacking
        order (again after something else raises the panel) and beside it, so the page's status
        stays in view."""
        panel = self.display.wait_for_window(WINDOW_TITLE)
        self.assertEqual(self.display.transient_for(question), panel)
        above = lambda: self.display.stacking().index(question) > self.display.stacking().index(panel)
        self.assertTrue(above(), self.display.stacking())
        self.display.run(["xdotool", "windowraise", str(panel)])
        wait_until(above, timeout=5, what="the question above the raised panel")
        (qx, qy, qw, qh), (px, py, pw, ph) = self.rect(question), self.rect(panel)
        self.assertLessEqual(abs((qx + qw // 2) - (px + pw // 2)), 1, (self.rect(question), self.rect(panel)))
        self.assertTrue(qy >= py + ph or qy + qh <= py, (self.rect(question), self.rect(panel)))


class SelfUpdate(AnswersQuestions, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for needed in (NEXT_LOADER, NEXT_INFO_PLIST, INFO_PLIST, RELEASE_TOOL):
            if not needed.exists():
                raise HarnessError(f"{needed} is missing (the e2e_self_update_build test makes the 3.4.2 build)")
        cls.work = Path(tempfile.mkdtemp(prefix="ql-e2e-self-update-"))
        try:
            cls.root = cls.work / "server"
            servers.make_runtime_zip(cls.root / servers.RUNTIME_PATH)
            servers.make_jar(cls.root / "Quillore.jar")
            # The published 3.4.2: its bundle packed, signed with the test build's update key, announced.
            next_bundle = make_bundle(cls.work / "next", NEXT_LOADER, NEXT_INFO_PLIST)
            cls.archive = cls.root / ARCHIVE
            cls.archive.parent.mkdir(parents=True)
            release("pack", next_bundle, cls.archive)
            release("sign", "--trusted-comment", "quillore-loader 3.4.2", servers.KEYS / "update.key", cls.archive)
            cls.announcement = cls.work / "announcement.json"
            release("announce", "--version", "3.4.2", "--notes", "Faster start-up.", "--pub-date",
                    "2024-05-02T10:00:00Z", "--url", f"https://localhost:{servers.DOWNLOAD_PORT}/{ARCHIVE}",
                    "--signature", f"{cls.archive}.minisig", "--out", cls.announcement)
            cls.display = Display()
        except Exception:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def start(self, name, temp="default", folder=None, script=""):
        """A fresh 3.4.1 bundle and HOME, the servers, and the loader started from the bundle; with
        temp="tmpfs" its TMPDIR is a tmpfs of its own, another file system than the bundle's."""
        run = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=self.work))
        bundle = make_bundle(run / "apps", LOADER, INFO_PLIST) if folder is None else folder(run)
        env = {"QL_LAUNCHER_SECONDS": "2"}
        self.temp = None
        if temp == "tmpfs":
            self.temp = self.mount_tmpfs(run / "tmp")
            env["TMPDIR"] = str(self.temp)
        self.servers = servers.Servers(self.root, update=self.announcement)
        self.addCleanup(self.servers.close)
        self.loader = Loader(self.display, test_script=EVENTS_SCRIPT + script, executable=bundle / EXECUTABLE, extra_env=env)
        self.addCleanup(self.loader.close)
        return bundle

    def mount_tmpfs(self, folder):
        folder.mkdir()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=1777", "tmpfs", str(folder)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"mounting a tmpfs was refused here ({done.stderr.strip()}); this run needs root")
        self.addCleanup(subprocess.run, ["umount", "-l", str(folder)], check=False)
        self.assertNotEqual(folder.stat().st_dev, folder.parent.stat().st_dev, "the tmpfs is not a file system of its own")
        return folder

    def leftovers(self, bundle):
        """What the installation left beside the bundle, and in the run's own TMPDIR."""
        left = sorted(p.name for p in bundle.parent.iterdir() if p != bundle)
        if self.temp is not None:
            left += sorted(p.name for p in self.temp.iterdir())
        return left

    def test_yes_installs_the_new_build_and_restarts_from_the_bundle(self):
        self.check_yes("default")

    def test_yes_installs_with_the_temporary_folder_on_another_file_system(self):
        self.check_yes("tmpfs")

    def check_yes(self, temp):
        bundle = self.start(f"yes-{temp}", temp)
        executable = bundle / EXECUTABLE
        mode = bundle.stat().st_mode
        loader = self.loader
        # The page's own request must have joined the start-up check before it is answered.
        loader.wait_for_line(r"\[update-request\]", timeout=60)
        self.answer(INSTALL_TITLE, "alt+y", f"self-update-install-question-{temp}")

        window = self.display.wait_for_window(RESTART_TITLE, timeout=120)
        self.assert_over_panel(window)
        self.display.screenshot(f"self-update-restart-question-{temp}")
        # The new build is in place before the restart is offered.
        self.assertEqual(digest(executable), digest(NEXT_LOADER))
        self.assertEqual(self.leftovers(bundle), [])
        self.press_until_closed(window, RESTART_TITLE, "alt+y")

        self.assertEqual(loader.wait_exit(30), 0, loader.output())
        # The relaunched process runs the replaced bundle's executable (inherits the group and output).
        relaunched = wait_until(
            lambda: [pid for pid, exe in loader.group_processes().items() if exe == os.path.realpath(executable)],
            timeout=30, what="a process running the bundle's new executable")
        self.assertNotIn(loader.process.pid, relaunched)
        wait_until(lambda: UPDATE_342 in self.servers.update.requests(), timeout=60,
                   what="the 3.4.2 build's update check")
        loader.wait_for_line(r"\[status\] Запуск лаунчера", timeout=90)
        loader.wait_closed(timeout=60)
        output = loader.output()

        info = plistlib.loads((bundle / "Contents/Info.plist").read_bytes())
        self.assertEqual((info["CFBundleExecutable"], info["CFBundleShortVersionString"]), ("quillore-loader", "3.4.2"))
        self.assertEqual(digest(executable), digest(NEXT_LOADER))
        self.assertEqual(sorted(p.name for p in bundle.iterdir()), ["Contents"])
        self.assertEqual(oct(bundle.stat().st_mode), oct(mode), "the new bundle did not keep the folder's mode")
        self.assertEqual(self.leftovers(bundle), [])
        # One check by 3.4.1 (the page's request joined it); then only 3.4.2, which finds nothing newer.
        updates = self.servers.update.requests()
        self.assertEqual(updates[0], UPDATE_341, updates)
        self.assertEqual(set(updates[1:]), {UPDATE_342}, updates)
        downloads = self.servers.download.requests()
        self.assertEqual([r for r in downloads if ARCHIVE in r], [f"GET /{ARCHIVE} quillore-updater/3.4.1"])

        size = self.archive.stat().st_size
        events = update_events(loader)
        self.assertGreater(events[0]["chunks"], 0, output)
        self.assertEqual(events[:2], [
            {"event": "quillore://update-status", "payload": {"status": "DOWNLOADED", "error": None},
             "chunks": events[0]["chunks"], "bytes": size, "total": size},
            {"event": "quillore://update-status", "payload": {"status": "DONE", "error": None},
             "chunks": events[0]["chunks"], "bytes": size, "total": size},
        ], output)
        self.assertTrue(events[2:] and all(event == UPTODATE for event in events[2:]), output)
        # The old page stopped while checking; the new build ran the whole sequence.
        self.assertEqual(without_progress(loader.statuses()),
                         ["Подготовка к запуску лаунчера", "Проверка обновлений"] + FIRST_RUN_STATUSES, output)
        self.assertEqual((loader.home / "launcher-args.txt").read_text().splitlines(),
                         ["-jar", str(loader.home / "Quillore/launcher/Quillore Launcher.jar")])

    def test_no_installs_nothing_and_the_page_goes_on(self):
        """With the panel shown late, the question stands alone once it has waited long enough for
        it, then moves over the panel when that appears; No installs nothing."""
        bundle = self.start("no", script=SHOW_LATE_SCRIPT)
        executable = bundle / EXECUTABLE
        before = (digest(executable), (bundle / "Contents/Info.plist").read_bytes(), bundle.stat().st_ino)
        loader = self.loader
        question = self.display.wait_for_window(INSTALL_TITLE, timeout=60)
        self.assertEqual(self.display.windows_named(WINDOW_TITLE, only_visible=True), [])
        self.assertIsNone(self.display.transient_for(question))
        self.assert_centered(question)
        self.display.screenshot("self-update-install-question-alone")
        wait_until(lambda: self.display.transient_for(question), timeout=30, what="the question over the panel")
        self.assert_over_panel(question)
        loader.wait_for_line(r"\[update-request\]", timeout=60)
        self.display.screenshot("self-update-install-declined")
        self.press_until_closed(question, INSTALL_TITLE, "alt+n")

        self.assertEqual(loader.wait_exit(90), 0, loader.output())
        output = loader.output()
        self.assertEqual(without_progress(loader.statuses()), FIRST_RUN_STATUSES, output)
        self.assertEqual(update_events(loader), [UPTODATE], output)
        self.assertEqual(self.servers.update.requests(), [UPDATE_341])
        self.assertEqual([r for r in self.servers.download.requests() if ARCHIVE in r], [])
        self.assertEqual((digest(executable), (bundle / "Contents/Info.plist").read_bytes(), bundle.stat().st_ino),
                         before)
        self.assertEqual(self.leftovers(bundle), [])


    def test_a_folder_that_is_not_a_bundle_is_never_offered(self):
        """The portable folder unpacked without its top folder, beside a player's files: the loader
        runs from Apps/Contents/MacOS; no question, nothing downloaded, nothing moved."""
        def unpacked_flat(run):
            apps = run / "Apps"
            (apps / "Contents/MacOS").mkdir(parents=True)
            shutil.copy2(LOADER, apps / EXECUTABLE)
            shutil.copy2(INFO_PLIST, apps / "Contents/Info.plist")
            (apps / "other-game").mkdir()
            (apps / "other-game/save.dat").write_text("a player's file")
            return apps
        apps = self.start("flat", folder=unpacked_flat)
        before = sorted(str(p.relative_to(apps.parent)) for p in apps.parent.rglob("*"))
        loader = self.loader
        loader.wait_for_line(r"updater: 3\.4\.2 is not offered: Updater error: .*/Apps is not the loader's "
                             r"application bundle: its name does not end in \.app", timeout=60, stream="stderr")
        self.assertEqual(loader.wait_exit(90), 0, loader.output())
        output = loader.output()
        self.assertEqual(self.display.windows_named(INSTALL_TITLE), [], output)
        self.assertEqual(without_progress(loader.statuses()), FIRST_RUN_STATUSES, output)
        self.assertEqual(update_events(loader), [UPTODATE], output)
        self.assertEqual([r for r in self.servers.download.requests() if ARCHIVE in r], [])
        self.assertEqual(sorted(str(p.relative_to(apps.parent)) for p in apps.parent.rglob("*")), before)
        self.assertEqual((apps / "other-game/save.dat").read_text(), "a player's file")


if __name__ == "__main__":
    unittest.main()
