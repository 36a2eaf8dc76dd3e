"""One loader per install, whatever was planted in place of its lock file: a FIFO, a link or a
second name of another file is replaced by a fresh file (nothing is written through it), a folder
stops the loader with one line, and no second start waits on the file. A second start raises a
window only when it is the lock holder's own loader window: never one a stale or forged note names."""

import fcntl
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from harness import ClickCatcher, Display, Loader, wait_until

LOCK = "Quillore/.loader.lock"
# What the toolkit sets on the loader's window from its program name.
LOADER_CLASS = ("quillore-loader", "Quillore-loader")


class PlantedLockFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.addClassCleanup(cls.display.close)

    def setUp(self):
        self.fresh_home()

    def fresh_home(self):
        self.home = Path(tempfile.mkdtemp(prefix="ql-e2e-lock-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        (self.home / "Quillore").mkdir()
        self.lock = self.home / LOCK
        self.keep = self.home / "keep.txt"
        self.keep.write_text("the player's file\n")

    def start(self):
        loader = Loader(self.display, home=self.home)
        self.addCleanup(loader.close)
        return loader

    def focused(self):
        return self.display.run(["xdotool", "getwindowfocus"]).strip()

    def foreign_window(self, pid, wm_class):
        """A mapped window of the test's own with the given _NET_WM_PID and WM_CLASS, and a decoy that
        has the focus."""
        decoy, window = ClickCatcher(self.display), ClickCatcher(self.display)
        self.addCleanup(decoy.close)
        self.addCleanup(window.close)
        self.display.run(["xdotool", "set_window", "--classname", wm_class[0], "--class", wm_class[1],
                          str(window.window)])
        self.display.run(["xprop", "-id", str(window.window), "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                          str(pid)])
        props = self.display.window_properties(window.window)
        self.assertEqual(props.get("WM_CLASS"), '"%s", "%s"' % wm_class)
        self.assertEqual(props.get("_NET_WM_PID"), str(pid))
        self.display.run(["xdotool", "windowfocus", "--sync", str(decoy.window)])
        self.assertEqual(self.focused(), str(decoy.window))
        return window.window, decoy.window

    def assert_refused_without_raising(self, decoy):
        second = self.start()
        self.assertEqual(second.wait_exit(10), 2, second.output())
        self.assertEqual(second.texts("stderr"),
                         [f"another Quillore Loader is already working on {self.home / 'Quillore'}; this one ends"])
        self.assertEqual(self.focused(), str(decoy))

    def test_a_planted_entry_is_replaced_and_one_loader_holds_the_install(self):
        plants = {
            "fifo": lambda: os.mkfifo(self.lock),
            "symlink": lambda: self.lock.symlink_to(self.keep),
            "hard link": lambda: os.link(self.keep, self.lock),
        }
        for name, plant in plants.items():
            with self.subTest(name):
                self.fresh_home()
                plant()
                first = self.start()
                first.wait_for_line(r"^load-finished quillore://localhost/ ", timeout=30, stream="stdout")
                self.assertTrue(self.lock.is_file() and not self.lock.is_symlink(), name)
                self.assertEqual(os.stat(self.lock).st_nlink, 1)
                self.assertEqual(self.keep.read_text(), "the player's file\n")
                self.assertEqual(os.stat(self.keep).st_nlink, 1)
                second = self.start()
                self.assertEqual(second.wait_exit(10), 2, second.output())
                self.assertIsNone(first.process.poll(), first.output())
                first.close()

    def test_a_folder_in_the_lock_files_place_stops_the_loader_with_one_line(self):
        self.lock.mkdir()
        loader = self.start()
        self.assertEqual(loader.wait_exit(10), 1, loader.output())
        self.assertEqual(loader.texts("stderr"),
                         [f"install lock {self.lock}: Is a directory (os error 21); the loader cannot run without it"])
        self.assertEqual(loader.texts("stdout"), [])

    def test_a_stale_note_is_emptied_when_the_lock_is_taken(self):
        window, decoy = self.foreign_window(os.getpid(), LOADER_CLASS)
        self.lock.write_text("x11 %x\n" % window)
        first = self.start()
        # The loader's own note replaces the stale one once its window exists; never before.
        note = wait_until(lambda: (text := self.lock.read_text()) != "x11 %x\n" % window and text, timeout=30,
                          what="the first loader's note")
        self.assertRegex(note, r"^x11 [0-9a-f]+\n$")
        own = int(note.split()[1], 16)
        self.assertNotEqual(own, window)
        self.assertEqual(self.display.window_properties(own).get("_NET_WM_PID"), str(first.process.pid))
        self.display.run(["xdotool", "windowfocus", "--sync", str(decoy)])
        second = self.start()
        self.assertEqual(second.wait_exit(10), 2, second.output())
        self.assertNotEqual(self.focused(), str(window))

    def test_a_note_naming_a_window_that_is_not_the_holders_loader_raises_nothing(self):
        # The install is held by this test process, with the record lock a loader takes too.
        holder = os.open(self.lock, os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        cases = {
            "the holder's window of another program": (os.getpid(), ("xterm", "XTerm")),
            "a loader window of another process": (os.getppid(), LOADER_CLASS),
        }
        for name, (pid, wm_class) in cases.items():
            with self.subTest(name):
                window, decoy = self.foreign_window(pid, wm_class)
                os.ftruncate(holder, 0)
                os.pwrite(holder, b"x11 %x\n" % window, 0)
                self.assert_refused_without_raising(decoy)


if __name__ == "__main__":
    unittest.main()
