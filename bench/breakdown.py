"""Where the memory of bench/startup.py's states sits: PSS per process of the tree and per kind of
mapping, medians over RUNS runs of each state, interleaved as startup.py does. Asserts nothing.

  kinds: heap      anonymous memory ([heap], anonymous mappings, stacks, the kernel's [vdso])
         shared    shared memory (/memfd:, /dev/shm, SYSV): buffers the processes hand each other
         libs      mapped libraries and programs (*.so*, the executables): their code and constants
         lib data  the pages of those mappings each process has written (relocations, globals):
                   anonymous memory for the kernel (Pss_Anon), one copy per process
         files     other mapped files (fonts, caches, locale data)

    python3 bench/breakdown.py RUNS LOADER BARE [TOP]   (TOP: the largest mappings per process, last run)

LOADER is the test build's program and BARE the bare window bench/startup.sh builds, e.g.
    python3 bench/breakdown.py 3 build/test/src/app/quillore-loader build/bench/bare_window 10
"""
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

import startup
from startup import Run, servers

KINDS = ("heap", "shared", "libs", "lib data", "files")
TOP = int(sys.argv[4]) if len(sys.argv) > 4 else 0


def kind_of(name):
    if not name or name.startswith("[") or name == "[anon]":
        return "heap"
    if name.startswith(("/memfd:", "/dev/shm", "/SYSV")) or "(deleted)" in name:
        return "shared"
    if ".so" in name or "/bin/" in name or "/libexec/" in name or "quillore-loader" in name or "bare_window" in name:
        return "libs"
    return "files"


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def mappings_pss(pid):
    """{(mapped name, written): PSS in MiB} of one process; the name is "" for anonymous memory
    and `written` marks a mapping's private dirty pages."""
    totals, name = {}, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if fields and "-" in fields[0] and not fields[0].endswith(":"):
                    name = " ".join(fields[5:]) if len(fields) > 5 else ""
                elif fields[:1] in (["Pss:"], ["Private_Dirty:"]):
                    value = int(fields[1]) / 1024
                    if fields[0] == "Private_Dirty:":
                        totals[(name, True)] = totals.get((name, True), 0.0) + value
                        value = -value  # private pages count fully in Pss: moved, not added
                    totals[(name, False)] = totals.get((name, False), 0.0) + value
    except OSError:
        pass
    return totals


def kind_of_part(name, written):
    kind = kind_of(name)
    return "lib data" if kind == "libs" and written else kind


def breakdown(root):
    """{process name: {kind: MiB}} for the tree under `root`; same-named processes are summed.
    With TOP set, the process's largest mappings are kept too, under the key "top"."""
    result = {}
    for pid in startup.tree(root):
        mappings = mappings_pss(pid)
        row = result.setdefault(process_name(pid), dict.fromkeys(KINDS, 0.0))
        whole = {}
        for (name, written), value in mappings.items():
            row[kind_of_part(name, written)] += value
            whole[name] = whole.get(name, 0.0) + value
        if TOP:
            row["top"] = sorted(whole.items(), key=lambda item: -item[1])[:TOP]
    return result


def loaded(program, display, settle):
    run = Run(program, display)
    try:
        run.load_ms()
        time.sleep(settle)
        return breakdown(run.process.pid)
    finally:
        run.close()


def hidden(program, display, root):
    run = Run(program, display, home=startup.installed_home(root), extra_env={"QL_LAUNCHER_SECONDS": "600"})
    try:
        run.load_ms()
        run.wait_for("[hide]", timeout=60)
        time.sleep(startup.SETTLE_AFTER_HIDE_S)
        return breakdown(run.process.pid)
    finally:
        run.close()


def print_state(name, samples):
    print(name)
    processes = sorted({p for sample in samples for p in sample})
    grand = dict.fromkeys(KINDS, 0.0)
    for process in processes:
        row = {k: statistics.median(s.get(process, {}).get(k, 0.0) for s in samples) for k in KINDS}
        for k in KINDS:
            grand[k] += row[k]
        cells = "  ".join(f"{k} {row[k]:6.1f}" for k in KINDS)
        print(f"  {process:18} {cells}   total {sum(row.values()):6.1f}")
        for mapping, value in samples[-1].get(process, {}).get("top", []):
            print(f"      {value:6.1f}  {mapping or '(anonymous)'}")
    cells = "  ".join(f"{k} {grand[k]:6.1f}" for k in KINDS)
    print(f"  {'(sum of medians)':18} {cells}   total {sum(grand.values()):6.1f}")


def main():
    runs, loader, bare = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    root = Path(tempfile.mkdtemp(prefix="ql-bench-server-"))
    servers.make_runtime_zip(root / servers.RUNTIME_PATH)
    servers.make_jar(root / "Quillore.jar")
    xvfb, display = startup.start_display()
    states = {"bare, 2 s after load": [], "loader, 2 s after load": [], "loader, 10 s after hide": []}
    try:
        loaded(bare, display, startup.SETTLE_AFTER_LOAD_S)
        for _ in range(runs):
            states["bare, 2 s after load"].append(loaded(bare, display, startup.SETTLE_AFTER_LOAD_S))
            states["loader, 2 s after load"].append(loaded(loader, display, startup.SETTLE_AFTER_LOAD_S))
            states["loader, 10 s after hide"].append(hidden(loader, display, root))
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(root, ignore_errors=True)
    print(f"PSS in MiB, medians of {runs} runs")
    for name, samples in states.items():
        print_state(name, samples)


if __name__ == "__main__":
    main()
