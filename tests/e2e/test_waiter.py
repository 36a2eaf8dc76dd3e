"""While the game runs the loader is the small waiter: once the page has hidden its view, the
loader's process (same pid) runs quillore-loader-wait, with no web engine mapped and no descriptor
but the standard streams and the install lock, the launcher still its child. It ends when the
launcher does, with the code the page would have used; a second start is still refused. With a
page call still open the full loader keeps the wait and ends as before."""

import fcntl
import os
import shutil
import signal
import tempfile
import unittest
from pathlib import Path

import servers
from harness import Display, Loader, wait_until

JAVA = "Quillore/java/jre-18.0.2-full.jre/bin/java"
LOCK = "Quillore/.loader.lock"
# What only the full loader maps.
FULL_LOADER_LIBRARIES = ("libwebkit2gtk", "libjavascriptcore", "libgtk-3", "libcurl", "libssl", "libcrypto")


def parent_of(pid):
    return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])


def children_of(pid):
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if parent_of(int(entry.name)) == pid:
                    found.append(int(entry.name))
            except (OSError, IndexError, ValueError):
                continue
    return found


def alive(pid):
    """Whether process `pid` exists and has not ended (a zombie has)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def lock_is_free(path):
    """Whether another process could take the install lock at `path` now."""
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def launcher_of(pid):
    """The stand-in launcher (java -jar …) among `pid`'s children, or None."""
    for child in children_of(pid):
        try:
            if b"-jar" in Path(f"/proc/{child}/cmdline").read_bytes().split(b"\0"):
                return child
        except OSError:
            continue
    return None


class Waiter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.root = Path(tempfile.mkdtemp(prefix="ql-e2e-server-"))
        servers.make_runtime_zip(cls.root / servers.RUNTIME_PATH)
        servers.make_jar(cls.root / "Quillore.jar", b"launcher v1")
        cls.servers = servers.Servers(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.servers.close()
        cls.display.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def start(self, home=None, test_script=None, **env):
        if home is None:
            home = servers.preinstall(tempfile.mkdtemp(prefix="ql-e2e-waiter-"), self.root)
            self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        loader = Loader(self.display, home=home, test_script=test_script,
                        extra_env={k: str(v) for k, v in env.items()})
        self.addCleanup(loader.close)
        return loader

    def exe(self, loader):
        return os.readlink(f"/proc/{loader.process.pid}/exe")

    def test_the_waiter_holds_the_launcher_and_ends_as_the_page_would(self):
        # (how the launcher ends, the loader's exit code): any exit code of its own is a success;
        # a launcher killed by a signal after the hide is the page's failed step.
        for case, launcher_exit, kill, code in (("own exit code", 3, False, 0), ("killed", 0, True, 4)):
            with self.subTest(case):
                loader = self.start(QL_LAUNCHER_SECONDS=12, QL_LAUNCHER_EXIT=launcher_exit)
                pid = loader.process.pid
                loader.wait_for_line(r"\[hide\]", timeout=60)
                wait_until(lambda: self.exe(loader).endswith("/quillore-loader-wait"), timeout=10,
                           what="the loader to become the waiter")
                maps = Path(f"/proc/{pid}/maps").read_text()
                self.assertEqual([lib for lib in FULL_LOADER_LIBRARIES if lib in maps], [])
                descriptors = {int(fd): os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
                lock = str(loader.home / LOCK)
                self.assertEqual(sorted(fd for fd, target in descriptors.items() if fd > 2 and target != lock), [],
                                 descriptors)
                self.assertIn(lock, descriptors.values())
                # The note named the window that went with the old image; the waiter empties it
                # first thing, which may be just after the image changed.
                wait_until(lambda: (loader.home / LOCK).read_text() == "", timeout=10,
                           what="the waiter to empty the lock note")
                launcher = launcher_of(pid)
                self.assertIsNotNone(launcher, "the launcher should still be the loader's child")

                second = self.start(home=loader.home)
                self.assertEqual(second.wait_exit(20), 2, second.output())
                self.assertIsNone(loader.process.poll())

                if kill:
                    os.kill(launcher, signal.SIGKILL)
                self.assertEqual(loader.wait_exit(30), code, loader.output())
                self.assertIsNone(launcher_of(pid))
                if kill:
                    self.assertIn("quillore-loader: the launcher was ended by signal 9", loader.texts("stderr"))

    def test_a_signal_to_the_waiter_alone_leaves_the_game_and_the_install_locked(self):
        # (signal, sent to the whole process group): the launcher holds the install lock too, so
        # only Ctrl+C to the group, which ends the launcher as well, frees the install at once.
        for sig, group in ((signal.SIGTERM, False), (signal.SIGHUP, False), (signal.SIGKILL, False),
                           (signal.SIGINT, True)):
            with self.subTest(signal.Signals(sig).name, group=group):
                loader = self.start(QL_LAUNCHER_SECONDS=10)
                pid = loader.process.pid
                loader.wait_for_line(r"\[hide\]", timeout=60)
                wait_until(lambda: self.exe(loader).endswith("/quillore-loader-wait"), timeout=10,
                           what="the loader to become the waiter")
                launcher = launcher_of(pid)
                self.assertIsNotNone(launcher)
                (os.killpg if group else os.kill)(pid, sig)
                self.assertEqual(loader.wait_exit(10), -sig)
                if group:
                    wait_until(lambda: not alive(launcher), timeout=10, what="the launcher to end with the group")
                    self.assertTrue(lock_is_free(loader.home / LOCK))
                    continue
                self.assertTrue(alive(launcher), "the game must go on")
                self.assertFalse(lock_is_free(loader.home / LOCK))
                second = self.start(home=loader.home)
                self.assertEqual(second.wait_exit(20), 2, second.output())
                self.assertEqual(second.texts("stderr"), [
                    f"another Quillore Loader is already working on {loader.home / 'Quillore'}; this one ends"])
                wait_until(lambda: not alive(launcher), timeout=20, what="the launcher to end")
                self.assertTrue(lock_is_free(loader.home / LOCK))

    def test_an_open_page_call_keeps_the_full_loader(self):
        # The page asks a slow "Java" for its version alongside the launch: that call is still open
        # when the view hides, so no waiter may stand in for the page.
        home = servers.preinstall(tempfile.mkdtemp(prefix="ql-e2e-waiter-"), self.root)
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        slow = home / "slow-java"
        slow.write_text("#!/bin/sh\nsleep 30\n")
        slow.chmod(0o755)
        script = f'window.__QUILLORE_INVOKE__("java_check", {{java: "{slow}"}});'
        loader = self.start(home=home, test_script=script, QL_LAUNCHER_SECONDS=8)
        loader.wait_for_line(r"^the loader waits for the launcher itself: another page call is still open$",
                             timeout=60, stream="stderr")
        self.assertTrue(self.exe(loader).endswith("/quillore-loader"), self.exe(loader))
        self.assertIsNotNone(launcher_of(loader.process.pid))
        self.assertEqual(loader.wait_exit(30), 0, loader.output())


if __name__ == "__main__":
    unittest.main()
