#!/usr/bin/env python3
"""Soak: many complete runs of the real loader back to back against the local test servers, then
one long run that issues many commands. Not part of CI (it takes minutes and holds the test ports).

    python3 tests/e2e/soak.py [--runs 50] [--commands 500]

Checked after every run: the loader exited 0 having started the launcher, no process of its
session is left, its private temporary folder is empty, and the install folder holds the
install files only. In the long run the loader's open descriptors are counted before and after
the commands. Exits 1 when any check fails; prints one line per run and a summary.
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import servers  # noqa: E402
from harness import Display, Loader  # noqa: E402

JAR = "Quillore/launcher/Quillore Launcher.jar"
INSTALL_FILES = {JAR, *(f"Quillore/java/{n}" for n in (
    "jre-18.0.2-full.jre/bin/java", "jre-18.0.2-full.jre/release", "jre-18.0.2-full.jre/lib/modules"))}

# Issues the commands in batches once the launcher runs; the harness counts descriptors while the
# script waits after "E2E fd-before" and "E2E fd-after".
COMMANDS_SCRIPT = r"""
(async () => {
  const log = (name, value) => console.log("E2E " + name + " " + JSON.stringify(value));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const invoke = (cmd, args) => window.__QUILLORE_INVOKE__(cmd, args).then(() => "ok", (e) => "error: " + e);
  const jar = "JAR_PATH";
  const calls = [
    () => invoke("getfilesize", { path: jar }),
    () => invoke("checkfilesize", { url: "JAR_URL" }),
    () => invoke("archfinder", {}),
  ];
  async function batch(rounds) {
    const failures = [];
    for (let i = 0; i < rounds; i += 25) {
      const answers = await Promise.all(
        Array.from({ length: Math.min(25, rounds - i) }, () => Promise.all(calls.map((call) => call()))));
      for (const answer of answers.flat()) if (answer !== "ok") failures.push(answer);
    }
    return failures;
  }
  while (!document.body || !document.body.textContent.includes("Запуск лаунчера")) await sleep(100);
  await batch(25);  // first calls make what the process keeps for later ones
  log("fd-before", true);
  await sleep(2000);
  const failures = await batch(ROUNDS);
  log("failures", failures.slice(0, 5).concat(failures.length > 5 ? ["…" + failures.length] : []));
  log("fd-after", true);
})().catch((error) => console.log("E2E script-error " + String(error)));
"""


def session_processes(session):
    """Pids of live processes in session `session` (the loader's, as the harness starts it)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session and fields[0] != "Z":
            found.append(int(entry.name))
    return found


def command_line(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ")
    except OSError:
        return b""


def parent_of(pid):
    try:
        return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
    except OSError:
        return 0


def install_tree(home):
    """Every file and link below HOME/Quillore, relative to HOME."""
    root = home / "Quillore"
    if not root.exists():
        return set()
    return {str(p.relative_to(home)) for p in root.rglob("*") if not p.is_dir() or p.is_symlink()}


def describe(pids):
    return [f"{pid} {command_line(pid)[:100].decode(errors='replace')}" for pid in pids]


def open_files(pid):
    """What each open descriptor of `pid` refers to ("socket:[…]", "anon_inode:[eventfd]", paths)."""
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            found.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return found


def commands_could_open(files):
    return [f for f in files if not f.startswith(("/proc/", "/sys/fs/cgroup/"))]


def kinds(files):
    """Descriptor counts by kind (sockets, pipes and anonymous inodes without their numbers)."""
    counted = {}
    for target in files:
        kind = target.split(":[", 1)[0] if ":[" in target else target
        counted[kind] = counted.get(kind, 0) + 1
    return counted


class Soak:
    def __init__(self, work):
        self.work = work
        self.display = Display()
        self.served = work / "served"
        servers.make_runtime_zip(self.served / servers.RUNTIME_PATH)
        servers.make_jar(self.served / "Quillore.jar", b"launcher 0")
        self.home = work / "home"
        self.problems = []

    def close(self):
        self.display.close()

    def problem(self, text):
        self.problems.append(text)
        print("  PROBLEM: " + text, flush=True)

    def loader_env(self, name):
        tmp = self.work / f"tmp-{name}"
        tmp.mkdir()
        return tmp, {"TMPDIR": str(tmp), "QL_LAUNCHER_SECONDS": "0"}

    def one_run(self, index):
        # Every tenth run starts from an empty HOME (a whole install); every seventh brings a new JAR.
        if index % 10 == 0:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home.mkdir()
        if index % 7 == 3:
            servers.make_jar(self.served / "Quillore.jar", f"launcher {index}".encode())
        tmp, env = self.loader_env(f"run{index}")
        running = servers.Servers(self.served)
        try:
            loader = Loader(self.display, home=self.home, extra_env=env)
            started = time.monotonic()
            try:
                code = loader.wait_exit(60)
                left = self.wait_session_empty(loader.process.pid)
            finally:
                loader.close()
        finally:
            running.close()
        seconds = time.monotonic() - started
        statuses = loader.statuses()
        print(f"run {index:2d}: exit {code}, {seconds:4.1f} s, last status {statuses[-1] if statuses else None!r}",
              flush=True)
        if code != 0 or not statuses or statuses[-1] != "Запуск лаунчера":
            self.problem(f"run {index}: exit {code}, statuses {statuses}\n{loader.output()}")
        if left:
            self.problem(f"run {index}: processes of the loader's session left: {describe(left)}")
        if any(tmp.iterdir()):
            self.problem(f"run {index}: left in the temporary folder: {sorted(p.name for p in tmp.iterdir())}")
        tree = install_tree(self.home)
        if tree != INSTALL_FILES:
            self.problem(f"run {index}: install folder holds {sorted(tree ^ INSTALL_FILES)} beyond or short of the install files")

    def wait_session_empty(self, session):
        """The session's processes still alive 10 s after the loader exited."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            left = session_processes(session)
            if not left:
                return []
            time.sleep(0.1)
        return session_processes(session)

    def long_run(self, rounds):
        self.home.mkdir(exist_ok=True)
        tmp, env = self.loader_env("long")
        env["QL_LAUNCHER_SECONDS"] = "600"
        script = (COMMANDS_SCRIPT.replace("JAR_PATH", str(self.home / JAR))
                  .replace("JAR_URL", f"https://localhost:{servers.DOWNLOAD_PORT}/Quillore.jar")
                  .replace("ROUNDS", str(rounds)))
        running = servers.Servers(self.served)
        try:
            loader = Loader(self.display, home=self.home, extra_env=env, test_script=script)
        except Exception:
            running.close()
            raise
        pid = loader.process.pid
        try:
            loader.wait_for_line(r"CONSOLE LOG E2E fd-before", timeout=60)
            before, threads_before = open_files(pid), len(os.listdir(f"/proc/{pid}/task"))
            loader.wait_for_line(r"CONSOLE LOG E2E fd-after", timeout=600)
            after, threads_after = open_files(pid), len(os.listdir(f"/proc/{pid}/task"))
            failures = loader.wait_for_line(r"CONSOLE LOG E2E failures", timeout=5).split("CONSOLE LOG ", 1)[1]
            # The stand-in launcher sleeps for ten minutes: ending its sleep lets it exit 0, and the
            # loader with it.
            launcher = [p for p in session_processes(pid) if b"-jar" in command_line(p)]
            for child in session_processes(pid):
                if parent_of(child) in launcher and command_line(child).startswith(b"sleep"):
                    os.kill(child, signal.SIGTERM)
            code = loader.wait_exit(30)
            left = self.wait_session_empty(pid)
        finally:
            loader.close()
            running.close()
        print(f"long run: {3 * rounds} commands; descriptors {len(before)} before, {len(after)} after; "
              f"threads {threads_before} before, {threads_after} after; exit {code}; {failures}", flush=True)
        print(f"  descriptors before: {kinds(before)}\n  descriptors after:  {kinds(after)}", flush=True)
        # WebKit's memory pressure monitor opens its /proc and cgroup files once, some seconds into
        # the run, and keeps them; no command reads there.
        own_before, own_after = commands_could_open(before), commands_could_open(after)
        if len(own_after) > len(own_before):
            self.problem(f"descriptors grew from {len(own_before)} to {len(own_after)} over {3 * rounds} commands: "
                         f"{kinds(own_before)} -> {kinds(own_after)}")
        if failures != "E2E failures []":
            self.problem(f"commands failed: {failures}")
        if left:
            self.problem(f"long run: processes of the loader's session left: {describe(left)}")
        if any(tmp.iterdir()):
            self.problem(f"long run: left in the temporary folder: {sorted(p.name for p in tmp.iterdir())}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--commands", type=int, default=500, help="rounds of getfilesize+checkfilesize+archfinder")
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="ql-soak-"))
    soak = Soak(work)
    started = time.monotonic()
    try:
        for index in range(args.runs):
            soak.one_run(index)
        soak.long_run(args.commands)
    finally:
        soak.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"soak: {args.runs} runs and one long run in {time.monotonic() - started:.0f} s, "
          f"{len(soak.problems)} problem(s)")
    return 1 if soak.problems else 0


if __name__ == "__main__":
    sys.exit(main())
