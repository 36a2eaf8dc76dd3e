"""Faults a player can meet, each as one run of the real loader under Xvfb against the local test
servers: what the player last sees, the exit code, that the process ends by itself within a bound
(the page keeps a failure text for 10 s before it exits), and that nothing good on disk is lost
and no partial download is left behind but the one a broken transfer keeps for the next start.

A case starts either from an empty HOME ("fresh") or from a copy of the install files a good run
left ("installed"). A failure of the Java download or installation is never drawn: the page goes on
to the launcher check within the same script task, so that text replaces it before the next frame.
A tmpfs HOME needs root (skipped otherwise); a read-only install root is a read-only mount for root
and folders without write permission for anyone else.
"""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile
from dataclasses import dataclass, field
from pathlib import Path

import servers
from harness import LOADER, Display, Loader

BASE = f"https://localhost:{servers.DOWNLOAD_PORT}"
JAR_URL = f"{BASE}/Quillore.jar"
RUNTIME_URL = f"{BASE}/{servers.RUNTIME_PATH}"
JAVA = "Quillore/java/" + servers.JAVA_IN_ARCHIVE
JAR = "Quillore/launcher/Quillore Launcher.jar"

WAITING = "Подготовка к запуску лаунчера"
UPDATES = "Проверка обновлений"
CHECK_JAVA = "Проверка Java"
DOWNLOAD_JAVA = "Загрузка Java"
INSTALL_JAVA = "Установка Java"
CHECK_LAUNCHER = "Проверка лаунчера"
LAUNCH = "Запуск лаунчера"
UNSUPPORTED = "К сожалению, Ваша платформа не поддерживается"

FIRST_STEPS = [WAITING, UPDATES, CHECK_JAVA, DOWNLOAD_JAVA]
INSTALLED_RUN = [WAITING, UPDATES, CHECK_JAVA, CHECK_LAUNCHER, LAUNCH]

READ_ONLY_ERROR = "Read-only file system (os error 30)" if os.geteuid() == 0 else "Permission denied (os error 13)"

# Stand-ins for Java that misbehave in one way each.
JAVA_VERSION_KILLED = servers.STAND_IN_JAVA.replace(
    'if [ "$1" = "-version" ]; then', 'if [ "$1" = "-version" ]; then kill -KILL $$;', 1)
LAUNCHER_CRASHES = servers.STAND_IN_JAVA.replace(
    'echo "stand-in launcher running"', 'echo "stand-in launcher running"; kill -SEGV $$', 1)

# Posts two raw messages past the injected scripts: one without the key, one with a wrong one. A
# reply to either would call window._4242.
RAW_MESSAGES = r"""
window._4242 = () => console.log("E2E answered");
const post = (message) => window.webkit.messageHandlers.quillore.postMessage(JSON.stringify(message));
post({ cmd: "getfilesize", callback: 4242, error: 4242, path: "/etc/hostname" });
post({ cmd: "getfilesize", callback: 4242, error: 4242, path: "/etc/hostname", __key: "not-the-key" });
console.log("E2E posted");
"""


@dataclass
class Case:
    name: str
    start: str                    # "fresh" or "installed"
    statuses: list                # every status text except progress, in order
    code: int = 0                 # the loader's exit code (4: the last text stayed on screen 10 s)
    exit_within: float = 40       # seconds from start
    faults: tuple = ()            # file_server --fault arguments for the download server
    download_server: bool = True
    runtime: dict = field(default_factory=dict)   # make_runtime_zip keywords for the served runtime
    corrupt: str = ""             # archive entry whose stored bytes get one bit flipped
    java_script: str = ""         # replaces the installed stand-in Java
    env: dict = field(default_factory=dict)
    tmpfs_home: str = ""          # size of a tmpfs mounted as HOME ("1m")
    read_only_root: bool = False  # HOME/Quillore read-only
    kept: tuple = ()              # installed files that must come out byte for byte the same
    stderr_lines: dict = field(default_factory=dict)  # line -> exact number of times
    test_script: str = ""
    partials: tuple = ()          # partial downloads kept for the next start (with their state files)
    arch: str = ""                # the machine name the loader's system reports (setarch)


RUNTIME_PARTIAL = ("Quillore/java/.java-quillore.zip.part", "Quillore/java/.java-quillore.zip.part.state")
JAR_PARTIAL = ("Quillore/launcher/.Quillore Launcher.jar.part", "Quillore/launcher/.Quillore Launcher.jar.part.state")


def big_runtime(size):
    """Keywords for a runtime archive with an incompressible extra entry of `size` bytes."""
    return {"extra_files": [("jre-18.0.2-full.jre/lib/big", os.urandom(size))], "compression": zipfile.ZIP_STORED}


CASES = [
    # A host that never answered gets one quick retry.
    Case("download server down", "fresh", download_server=False, exit_within=60,
         statuses=FIRST_STEPS + [f"Failed to GET from '{RUNTIME_URL}'"], code=4),
    Case("404 for the runtime", "fresh", faults=(f"/{servers.RUNTIME_PATH}=404",),
         statuses=FIRST_STEPS + [f"Server answered 404 Not Found for '{RUNTIME_URL}'"], code=4),
    Case("404 for the JAR, nothing installed", "fresh", faults=("/Quillore.jar=404",),
         statuses=FIRST_STEPS + [INSTALL_JAVA, CHECK_LAUNCHER, f"Server answered 404 Not Found for '{JAR_URL}'"],
         code=4),
    Case("404 for the JAR, launcher installed", "installed", faults=("/Quillore.jar=404",), kept=(JAR, JAVA),
         statuses=[WAITING, UPDATES, CHECK_JAVA, CHECK_LAUNCHER, f"Server answered 404 Not Found for '{JAR_URL}'",
                   LAUNCH]),
    # Every attempt resumes and is dropped again, with half of what it asked: once that is less than
    # 64 KiB, three such attempts end the call; the bytes stay for the next start.
    Case("connection dropped mid-body (runtime)", "fresh", faults=(f"/{servers.RUNTIME_PATH}=drop",),
         partials=RUNTIME_PARTIAL, exit_within=60, statuses=FIRST_STEPS + ["Error while downloading file"], code=4),
    Case("connection dropped mid-body (JAR)", "installed", faults=("/Quillore.jar=drop",), kept=(JAR, JAVA),
         partials=JAR_PARTIAL,
         statuses=[WAITING, UPDATES, CHECK_JAVA, CHECK_LAUNCHER, "Error while downloading file", LAUNCH]),
    # One quiet budget of 60 s for the whole call (test builds offer no shorter one), not one per
    # attempt; the bytes stay for the next start and the launcher on disk is started.
    Case("stalled body (JAR)", "installed", faults=("/Quillore.jar=stall",), kept=(JAR, JAVA), partials=JAR_PARTIAL,
         exit_within=100,
         statuses=[WAITING, UPDATES, CHECK_JAVA, CHECK_LAUNCHER, "Error while downloading file", LAUNCH]),
    Case("disk full while downloading", "fresh", tmpfs_home="1m", runtime=big_runtime(3 << 20),
         statuses=FIRST_STEPS + ["Error while writing to file"], code=4),
    # A failed unzip places nothing of the runtime (its staging folder goes), so Java still cannot run.
    Case("disk full while unzipping", "fresh", tmpfs_home="3m", runtime=big_runtime(2 << 20),
         # Entries are written in parallel: whichever runs out of space first is named.
         statuses=FIRST_STEPS + [INSTALL_JAVA, re.compile(r'entry "jre-18\.0\.2-full\.jre/[^"]+": cannot write: '
                                                          r"No space left on device \(os error 28\)")], code=4),
    # No lock file can be made there, and the loader never runs without one.
    Case("read-only install root, nothing installed", "fresh", read_only_root=True, statuses=[], code=1),
    # Its lock file is held read-only: it carries no note, and nothing complains of that.
    Case("read-only install root, all installed", "installed", read_only_root=True, kept=(JAR, JAVA),
         statuses=[WAITING, UPDATES, CHECK_JAVA, CHECK_LAUNCHER, f"Failed to create file '{{home}}/{JAR}'", LAUNCH],
         stderr_lines={"quillore-loader: install lock note: Invalid argument": 0,
                       "install lock: Invalid argument (os error 22)": 0}),
    # The top-level entry holding the damaged file is not put in place at all.
    Case("corrupted runtime archive (CRC)", "fresh", corrupt=servers.JAVA_IN_ARCHIVE,
         statuses=FIRST_STEPS + [INSTALL_JAVA, f'entry "{servers.JAVA_IN_ARCHIVE}": CRC-32 mismatch'], code=4),
    # Any exit code of `java -version` counts as an installed Java.
    Case("java -version exits 1", "installed", env={"QL_JAVA_VERSION_EXIT": "1"}, kept=(JAVA,),
         statuses=INSTALLED_RUN),
    Case("java -version killed by a signal", "installed", java_script=JAVA_VERSION_KILLED,
         statuses=FIRST_STEPS + [INSTALL_JAVA, CHECK_LAUNCHER, LAUNCH]),
    Case("launcher killed by a signal", "installed", java_script=LAUNCHER_CRASHES,
         statuses=INSTALLED_RUN + ["Процесс завершён сигналом 11"], code=4),
    # An i386 personality: the test build publishes no runtime for Linux i386, so nothing is fetched
    # and the text stays 1 s.
    Case("no runtime for the machine", "fresh", arch="i686", exit_within=15,
         statuses=[WAITING, UPDATES, CHECK_JAVA, UNSUPPORTED], code=3),
    Case("bridge messages without the key and with a wrong key", "installed", test_script=RAW_MESSAGES,
         kept=(JAVA,), statuses=INSTALLED_RUN,
         stderr_lines={"bridge: dropped a message that carries no invoke key": 1,
                       "bridge: dropped a message whose invoke key does not match": 1}),
]


def without_progress(statuses):
    return [s for s in statuses if " - " not in s]


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None


def partial_files(folder):
    """Names of partial downloads below `folder`."""
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if ".part" in p.name)


def corrupt_entry(archive, entry):
    """Flips one bit in the stored data of `entry` (which must be stored uncompressed)."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(entry)
    data = bytearray(archive.read_bytes())
    name_length = int.from_bytes(data[info.header_offset + 26:info.header_offset + 28], "little")
    extra_length = int.from_bytes(data[info.header_offset + 28:info.header_offset + 30], "little")
    start = info.header_offset + 30 + name_length + extra_length
    data[start + info.compress_size // 2] ^= 0x01
    archive.write_bytes(bytes(data))


class Mounts:
    """tmpfs mounts made by one case, undone at close."""

    def __init__(self):
        self.points = []

    def tmpfs(self, point, options):
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(point)], capture_output=True)
        if done.returncode != 0:
            raise unittest.SkipTest(f"cannot mount a tmpfs: {done.stderr.decode().strip()}")
        self.points.append(point)

    def remount_read_only(self, point):
        subprocess.run(["mount", "-o", "remount,ro", str(point)], check=True)

    def close(self):
        for point in reversed(self.points):
            subprocess.run(["umount", "-l", str(point)], capture_output=True)


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.work = Path(tempfile.mkdtemp(prefix="ql-e2e-faults-"))
        cls.good_root = cls.work / "served"
        servers.make_runtime_zip(cls.good_root / servers.RUNTIME_PATH)
        servers.make_jar(cls.good_root / "Quillore.jar", b"launcher on the server")
        # One good run fills the home that "installed" cases start from.
        cls.installed = cls.work / "installed"
        cls.installed.mkdir()
        running = servers.Servers(cls.good_root)
        try:
            loader = Loader(cls.display, home=cls.installed)
            try:
                code = loader.wait_exit(60)
            finally:
                loader.close()
        finally:
            running.close()
        output = loader.output()
        if code != 0 or not os.access(cls.installed / JAVA, os.X_OK):
            raise AssertionError("the good run that installs everything failed:\n" + output)
        (cls.installed / "launcher-args.txt").unlink()
        # A different JAR on the server than on disk: every installed case downloads it, so the
        # cases that break that download show the old JAR kept.
        servers.make_jar(cls.good_root / "Quillore.jar", b"a newer launcher on the server")
        cls.results = []

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.work, ignore_errors=True)
        width = max(len(r[0]) for r in cls.results) if cls.results else 0
        print("\nfault table:")
        for name, code, seconds, last in cls.results:
            print(f"  {name:<{width}}  exit {code}  {seconds:5.1f} s  last: {last}")

    def served_root(self, case):
        if not case.runtime and not case.corrupt:
            return self.good_root
        root = self.work / ("served-" + slug(case))
        shutil.copytree(self.good_root, root)
        keywords = dict(case.runtime)
        if case.corrupt:
            keywords["compression"] = zipfile.ZIP_STORED
        archive = servers.make_runtime_zip(root / servers.RUNTIME_PATH, **keywords)
        if case.corrupt:
            corrupt_entry(archive, case.corrupt)
        return root

    def prepare_home(self, case, mounts):
        home = self.work / ("home-" + slug(case))
        home.mkdir()
        if case.tmpfs_home:
            if os.geteuid() != 0:
                raise unittest.SkipTest("a tmpfs HOME needs root")
            mounts.tmpfs(home, f"size={case.tmpfs_home},mode=0755")
        if case.start == "installed":
            shutil.copytree(self.installed / "Quillore", home / "Quillore", symlinks=True)
        if case.java_script:
            (home / JAVA).write_text(case.java_script)
        if case.read_only_root:
            make_read_only(home / "Quillore", self.work / "ro-copy", mounts)
        return home

    def wrapper(self, case):
        """The loader, or for a case with `arch` a script that starts it under that personality."""
        if not case.arch:
            return None
        script = self.work / ("start-" + slug(case))
        script.write_text(f'#!/bin/sh\nexec setarch {case.arch} "{LOADER}" "$@"\n')
        script.chmod(0o755)
        return script

    def run_case(self, case):
        mounts = Mounts()
        try:
            home = self.prepare_home(case, mounts)
            before = {name: digest(home / name) for name in case.kept}
            # WebKit's and the toolkit's own folders live outside HOME, so a full or read-only HOME
            # only hits the loader's install files.
            outside = self.work / ("xdg-" + slug(case))
            # The runtime folder holds sockets (WebKitGTK 6.0's sandbox puts its bus proxies there),
            # whose paths must stay within 108 bytes: a short name, not the case's.
            runtime = self.work / ("run-" + hashlib.sha256(slug(case).encode()).hexdigest()[:8])
            outside.mkdir()
            runtime.mkdir(mode=0o700)
            env = {"XDG_CONFIG_HOME": str(outside / "config"), "XDG_CACHE_HOME": str(outside / "cache"),
                   "XDG_DATA_HOME": str(outside / "data"), "XDG_RUNTIME_DIR": str(runtime), **case.env}
            running = servers.Servers(self.served_root(case), with_download=case.download_server,
                                      download_args=[a for f in case.faults for a in ("--fault", f)])
            try:
                loader = Loader(self.display, home=home, extra_env=env, test_script=case.test_script or None,
                                executable=self.wrapper(case))
                try:
                    started = time.monotonic()
                    code = loader.wait_exit(case.exit_within)
                    seconds = time.monotonic() - started
                finally:
                    loader.close()
            finally:
                running.close()
            return Outcome(code=code, seconds=seconds, statuses=loader.statuses(), output=loader.output(),
                           stderr=loader.texts("stderr"), home=home, before=before,
                           after={name: digest(home / name) for name in case.kept},
                           leftovers=partial_files(home))
        finally:
            mounts.close()

    def test_faults(self):
        for case in CASES:
            with self.subTest(case.name):
                outcome = self.run_case(case)
                self.results.append((case.name, outcome.code, outcome.seconds,
                                     outcome.statuses[-1] if outcome.statuses else "(none)"))
                expected = [s.replace("{home}", str(outcome.home)).replace("{read_only}", READ_ONLY_ERROR)
                            if isinstance(s, str) else s for s in case.statuses]
                # A pattern stands for the text it matches at its place, so a mismatch still diffs plainly.
                got = without_progress(outcome.statuses)
                expected = [got[i] if isinstance(e, re.Pattern) and i < len(got) and e.fullmatch(got[i]) else e
                            for i, e in enumerate(expected)]
                self.assertEqual(got, expected, outcome.output)
                self.assertEqual(outcome.code, case.code, outcome.output)
                self.assertEqual(outcome.after, outcome.before, "a good file changed or went missing")
                self.assertEqual(outcome.leftovers, sorted(case.partials), "partial files left behind")
                for line, times in case.stderr_lines.items():
                    self.assertEqual(outcome.stderr.count(line), times, outcome.output)
                if case.test_script:
                    # Console lines carry the script's place in front.
                    self.assertIn("CONSOLE LOG E2E posted", outcome.output)
                    self.assertNotIn("E2E answered", outcome.output)


@dataclass
class Outcome:
    code: int
    seconds: float
    statuses: list
    output: str
    stderr: list
    home: Path
    before: dict
    after: dict
    leftovers: list


def slug(case):
    return case.name.replace(" ", "-").replace("(", "").replace(")", "")


def make_read_only(root, scratch, mounts):
    """Makes the folder `root` (created if missing) read-only with whatever it holds."""
    root.mkdir(exist_ok=True)
    if os.geteuid() != 0:
        for folder in [root, *[p for p in root.rglob("*") if p.is_dir()]]:
            folder.chmod(0o555)
        return
    # Root writes through permission bits: only a read-only mount stops it.
    shutil.copytree(root, scratch, symlinks=True)
    mounts.tmpfs(root, "size=16m,mode=0755")
    shutil.copytree(scratch, root, symlinks=True, dirs_exist_ok=True)
    shutil.rmtree(scratch)
    mounts.remount_read_only(root)


if __name__ == "__main__":
    unittest.main()
