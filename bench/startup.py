"""The measurements of bench/startup.sh, under a private Xvfb display, interleaved round by round,
for each backend given (its loader against the bare window of its own toolkit):

  bare               the bare WebKitGTK window (bench/bare_window*.c) as WebKit ships it: the baseline
  bare, no DMA-BUF   the same with the one environment variable the loader sets for itself
  loader             the loader's test build, its own page
  loader+paragraph   the loader with its document replaced by the bare window's paragraph
  loader hidden      the loader's whole sequence from a home where the stand-in Java and the launcher
                     of tests/e2e/servers.py are already installed, measured 10 s after the page hid
                     its view while the stand-in runs. No servers are started: the test servers'
                     fixed ports belong to the end-to-end runs, so the sequence finds the servers
                     unreachable and starts the launcher on disk, as for a player offline.

Memory is the process tree's total (the program and every descendant: WebKit's helpers, and the
stand-in launcher while it runs), read from /proc/<pid>/smaps_rollup.

    python3 bench/startup.py RUNS NAME LOADER BARE [NAME LOADER BARE ...]
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests/e2e"))
import servers  # noqa: E402
from harness import Display  # noqa: E402

SETTLE_AFTER_LOAD_S = 2
SETTLE_AFTER_HIDE_S = 10
FIELDS = ("Pss:", "Pss_Anon:", "Rss:")
PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = re.compile(rb"[\x80-\xff]")  # the high byte of a pagemap entry whose page is resident

# The environment variable the loader sets for itself: the bare window with it is a stricter
# baseline than the bare window as WebKit ships it.
NO_DMABUF = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}

# The loader again, its document replaced by the baseline's paragraph as soon as it has loaded:
# separates what the host costs from what the page's own content (images, animation) costs.
PARAGRAPH = 'window.stop(); document.documentElement.innerHTML = "<body><p>One paragraph.</p></body>";'


def tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def rollup_mib(pid):
    """Pss, Pss_Anon and Rss of one process in MiB (zeros once it has gone)."""
    values = dict.fromkeys(FIELDS, 0)
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name = line.split()[0] if line.strip() else ""
                if name in values:
                    values[name] = int(line.split()[1]) / 1024
    except OSError:
        pass
    return values


def resident_ranges(pid):
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if fields and "-" in fields[0] and not fields[0].endswith(":"):
                start, end = fields[0].split("-")
                current = (int(start, 16), int(end, 16))
            elif fields[:1] == ["Rss:"] and int(fields[1]) > 0:
                ranges.append(current)
    return ranges


def distinct_mib(pids):
    """The tree's resident pages counted once each: what the tree holds when nothing outside it
    shares its pages. PSS moves with every other process mapping the same libraries (any other
    WebKit program on the machine); this does not. Needs root: others read page frame numbers as 0."""
    if os.geteuid() != 0:
        return float("nan")
    frames = set()
    for pid in pids:
        try:
            ranges = resident_ranges(pid)
            with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                for start, end in ranges:
                    pagemap.seek(start // PAGE * 8)
                    entries = pagemap.read((end - start) // PAGE * 8)
                    for match in PRESENT.finditer(entries[7::8]):
                        at = match.start() * 8
                        frames.add(int.from_bytes(entries[at:at + 8], "little") & ((1 << 55) - 1))
        except OSError:
            pass
    return len(frames) * PAGE / 2**20


def tree_memory(root):
    pids = tree(root)
    totals = dict.fromkeys(FIELDS, 0.0)
    for pid in pids:
        for name, value in rollup_mib(pid).items():
            totals[name] += value
    return {"pss": totals["Pss:"], "anon": totals["Pss_Anon:"], "rss": totals["Rss:"], "processes": len(pids),
            "alone": distinct_mib(pids)}


class Run:
    """One program under the display with a temporary home; its merged output read line by line."""

    def __init__(self, program, display, test_script=None, home=None, extra_env=None):
        self.home = Path(home or tempfile.mkdtemp(prefix="ql-bench-"))
        env = dict(os.environ, DISPLAY=display, HOME=str(self.home), XDG_CACHE_HOME=f"{self.home}/.cache",
                   XDG_DATA_HOME=f"{self.home}/.local/share", XDG_CONFIG_HOME=f"{self.home}/.config",
                   NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        env.pop("QUILLORE_TEST_SCRIPT", None)
        if test_script:
            (self.home / "bench-script.js").write_text(test_script)
            env["QUILLORE_TEST_SCRIPT"] = str(self.home / "bench-script.js")
        env.update(extra_env or {})
        self.lines, self.changed = [], threading.Condition()
        self.started = time.monotonic()
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in iter(self.process.stdout.readline, b""):
            with self.changed:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, prefix_or_text, timeout=60):
        """The first output line that starts with (or, for "[...]" markers, holds) the text."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines:
                    if line.startswith(prefix_or_text) or (prefix_or_text.startswith("[") and prefix_or_text in line):
                        return line
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise SystemExit(f"no {prefix_or_text!r} line within {timeout} s; output:\n" + "\n".join(self.lines))
                self.changed.wait(0.2)

    def load_ms(self):
        line = self.wait_for("load-finished ", timeout=30)
        return (int(line.split()[-1]) / 1e6 - self.started) * 1000

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(10)
        shutil.rmtree(self.home, ignore_errors=True)


def measure_loaded(program, display, test_script=None, extra_env=None):
    run = Run(program, display, test_script, extra_env=extra_env)
    try:
        load = run.load_ms()
        time.sleep(SETTLE_AFTER_LOAD_S)
        return {"load": load, **tree_memory(run.process.pid)}
    finally:
        run.close()


def installed_home(root):
    """A player's home after a first evening: the runtime unpacked and the launcher in place."""
    return servers.preinstall(tempfile.mkdtemp(prefix="ql-bench-player-"), root)


def measure_hidden(program, display, root):
    run = Run(program, display, home=installed_home(root), extra_env={"QL_LAUNCHER_SECONDS": "600"})
    try:
        load = run.load_ms()
        run.wait_for("[hide]", timeout=60)
        time.sleep(SETTLE_AFTER_HIDE_S)
        if run.process.poll() is not None:
            raise SystemExit("the loader ended while the launcher ran; output:\n" + "\n".join(run.lines))
        return {"load": load, **tree_memory(run.process.pid)}
    finally:
        run.close()


def main():
    runs, rest = int(sys.argv[1]), sys.argv[2:]
    backends = {rest[i]: (rest[i + 1], rest[i + 2]) for i in range(0, len(rest) - 2, 3)}
    root = Path(tempfile.mkdtemp(prefix="ql-bench-server-"))
    servers.make_runtime_zip(root / servers.RUNTIME_PATH)
    servers.make_jar(root / "Quillore.jar")
    screen = Display()
    display = screen.name
    names = ("bare", "bare, no DMA-BUF", "loader", "loader+paragraph", "loader hidden")
    results = {backend: {name: [] for name in names} for backend in backends}
    try:
        for loader, bare in backends.values():
            measure_loaded(bare, display)  # warms the file cache: loader and bare share the WebKit libraries
        for _ in range(runs):
            for backend, (loader, bare) in backends.items():
                rows = results[backend]
                rows["bare"].append(measure_loaded(bare, display))
                rows["bare, no DMA-BUF"].append(measure_loaded(bare, display, extra_env=NO_DMABUF))
                rows["loader"].append(measure_loaded(loader, display))
                rows["loader+paragraph"].append(measure_loaded(loader, display, PARAGRAPH))
                rows["loader hidden"].append(measure_hidden(loader, display, root))
    finally:
        screen.close()
        shutil.rmtree(root, ignore_errors=True)
    ratios = {}
    for backend, rows in results.items():
        print(f"== {backend}")
        ratios[backend] = report(runs, rows)
    print("ratios side by side (each backend against its own bare window):")
    print("  " + " " * 44 + "".join(f"{backend:>10}" for backend in ratios))
    for i, label in enumerate(("start-up (loader / bare)", "PSS 2 s after load (loader / bare)",
                               "PSS hidden, launcher running / bare")):
        print(f"  {label:44}" + "".join(f"{values[i]:9.2f}x" for values in ratios.values()))


def report(runs, results):
    def median(name, key):
        return statistics.median(r[key] for r in results[name])

    print(f"{runs} runs of each, interleaved; medians. Memory: the whole process tree in MiB; 'alone' counts"
          " each resident page once, as PSS would with nothing else on the machine sharing the tree's pages."
          " Runs: load ms / PSS / alone")
    for name, rows in results.items():
        when = "10 s after hide" if name == "loader hidden" else "2 s after load"
        print(f"  {name:17} exec -> load-finished {median(name, 'load'):6.0f} ms   {when}: PSS {median(name, 'pss'):6.1f}"
              f"  (anonymous {median(name, 'anon'):5.1f}, RSS {median(name, 'rss'):6.1f}, alone {median(name, 'alone'):6.1f},"
              f" {int(median(name, 'processes'))} processes)")
        print("                     runs: " + ", ".join(f"{r['load']:.0f} ms / {r['pss']:.1f} / {r['alone']:.1f}" for r in rows))
    bare_load, bare_pss = median("bare", "load"), median("bare", "pss")
    ratios = (median("loader", "load") / bare_load, median("loader", "pss") / bare_pss,
              median("loader hidden", "pss") / bare_pss)
    print(f"  ratio start-up (loader / bare):              {median('loader', 'load') / bare_load:.2f} x   (target <= 1.15)")
    print(f"  ratio PSS 2 s after load (loader / bare):    {median('loader', 'pss') / bare_pss:.2f} x   (target <= 1.00)")
    print(f"  ratio PSS hidden, launcher running / bare:   {median('loader hidden', 'pss') / bare_pss:.2f} x   (target <= 0.80)")
    print(f"  ratio PSS with the paragraph page / bare:    {median('loader+paragraph', 'pss') / bare_pss:.2f} x")
    for baseline in ("bare", "bare, no DMA-BUF"):
        alone = median(baseline, "alone")
        print(f"  memory counted alone, against {baseline}: after load {median('loader', 'alone') / alone:.2f} x,"
              f" hidden {median('loader hidden', 'alone') / alone:.2f} x, paragraph page"
              f" {median('loader+paragraph', 'alone') / alone:.2f} x")
    return ratios


if __name__ == "__main__":
    main()
