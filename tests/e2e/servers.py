"""The local download and update servers of the end-to-end runs, and the files they serve.

The test build trusts the CA in build/test/test-keys and points at https://localhost:47443
(download) and https://localhost:47444 (update); tests that use them hold the CTest resource
lock "test_ports".
"""
import os
import shutil
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
KEYS = Path(os.environ.get("QUILLORE_TEST_KEYS", REPO / "build/test/test-keys"))
FILE_SERVER = REPO / "tests/support/file_server.py"
DOWNLOAD_PORT = 47443
UPDATE_PORT = 47444
# The archive name the test build's linux64 URL names (QUILLORE_LINUX64_JAVA_URL).
RUNTIME_PATH = "java/jre18.0.2+10-linux-amd64-full.zip"
JAVA_IN_ARCHIVE = "jre-18.0.2-full.jre/bin/java"

# A stand-in Java: answers -version, records the -jar arguments one per line, runs for
# $QL_LAUNCHER_SECONDS (default 4) and exits with $QL_LAUNCHER_EXIT (default 0).
STAND_IN_JAVA = """#!/bin/sh
if [ "$1" = "-version" ]; then echo 'openjdk version "18.0.2" (stand-in)' >&2; exit ${QL_JAVA_VERSION_EXIT:-0}; fi
if [ "$1" = "-jar" ]; then
  for a in "$@"; do printf '%s\\n' "$a"; done > "$HOME/launcher-args.txt"
  echo "stand-in launcher running"
  sleep ${QL_LAUNCHER_SECONDS:-4}
  exit ${QL_LAUNCHER_EXIT:-0}
fi
exit 1
"""


def make_runtime_zip(path, java_script=STAND_IN_JAVA, extra_files=(), compression=zipfile.ZIP_DEFLATED):
    """A runtime archive holding the stand-in at jre-18.0.2-full.jre/bin/java."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w", compression) as archive:
        archive.writestr("jre-18.0.2-full.jre/", "")
        archive.writestr("jre-18.0.2-full.jre/bin/", "")
        archive.writestr(JAVA_IN_ARCHIVE, java_script)
        archive.writestr("jre-18.0.2-full.jre/release", 'JAVA_VERSION="18.0.2"\n')
        archive.writestr("jre-18.0.2-full.jre/lib/modules", os.urandom(256 * 1024))
        for name, data in extra_files:
            archive.writestr(name, data)
    return path


def make_jar(path, payload=b"launcher v1"):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
        archive.writestr("payload.txt", payload)
    return path


def preinstall(home, root):
    """Puts what a first run leaves into `home`: the runtime from `root`'s archive, unpacked with
    its java executable, and `root`'s JAR as the launcher."""
    home, root = Path(home), Path(root)
    with zipfile.ZipFile(root / RUNTIME_PATH) as archive:
        archive.extractall(home / "Quillore/java")
    (home / "Quillore/java" / JAVA_IN_ARCHIVE).chmod(0o755)
    (home / "Quillore/launcher").mkdir(parents=True, exist_ok=True)
    shutil.copy(root / "Quillore.jar", home / "Quillore/launcher/Quillore Launcher.jar")
    return home


class Server:
    """tests/support/file_server.py on a fixed port; stopped by close()."""

    def __init__(self, port, root, *args, busy_wait=180, keys=KEYS):
        self.log = Path(tempfile.mkstemp(prefix="ql-requests-", suffix=".log")[1])
        self.connection_log = Path(tempfile.mkstemp(prefix="ql-connections-", suffix=".log")[1])
        # The ports are fixed: another test run on this machine may hold one for a while.
        deadline = time.monotonic() + busy_wait
        while True:
            self.process = subprocess.Popen(
                ["python3", str(FILE_SERVER), "--keys", str(keys), "--port", str(port), "--root", str(root),
                 "--log", str(self.log), "--connections", str(self.connection_log), "--lifetime", "300", *args],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            line = self.process.stdout.readline()
            if line.startswith("PORT "):
                return
            self.close()
            if time.monotonic() > deadline:
                raise RuntimeError(f"file server on {port} did not start: {line!r}")
            time.sleep(0.5)

    def requests(self):
        """The request lines so far: 'GET /path user-agent'."""
        return self.log.read_text().splitlines() if self.log.exists() else []

    def paths(self):
        return [line.split(" ")[1] for line in self.requests()]

    def connections(self):
        """How many connections the server has accepted."""
        return len(self.connection_log.read_text().splitlines()) if self.connection_log.exists() else 0

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log.unlink(missing_ok=True)
        self.connection_log.unlink(missing_ok=True)


class Servers:
    """The download server over `root` (with java/<runtime>.zip and Quillore.jar) and the update
    server (204 unless an announcement file is given)."""

    def __init__(self, root, download_args=(), update="204", with_download=True):
        self.root = Path(root)
        # Without the download server its port is closed: "server down".
        self.download = Server(DOWNLOAD_PORT, self.root, *download_args) if with_download else None
        try:
            self.update = Server(UPDATE_PORT, self.root, "--update", str(update))
        except Exception:
            if self.download:
                self.download.close()
            raise

    def close(self):
        if self.download:
            self.download.close()
        self.update.close()


def wait_for(predicate, timeout=10, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return False
