#!/usr/bin/env bash
# Start-up cost of the loader against a bare WebKitGTK window, measured in one run under a private
# Xvfb display: time from exec to the page's load-finished, and the total PSS of the whole process
# tree (the program and its WebKit helper processes) 2 s after load. Then the slowest request on
# the program's scheme (the largest page file). Prints figures and ratios; asserts nothing.
#
#   bench/startup.sh [runs]      (default 5 runs of each program, interleaved)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-5}"
OUT=build/bench
mkdir -p "$OUT"

# The test build prints the load-finished line the measurement waits for.
cmake --preset test >/dev/null
cmake --build --preset test -j8 --target quillore-loader asset_request >/dev/null
cc -O2 -o "$OUT/bare_window" bench/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1)

python3 - "$RUNS" build/test/src/main/quillore-loader "$OUT/bare_window" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, time

runs, loader, bare = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        return xvfb, ":" + pipe.readline().strip()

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

def pss_kib(pid, field="Pss:"):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(field))
    except (OSError, StopIteration):
        return 0

# The loader again, its document replaced by the baseline's paragraph as soon as it has loaded:
# separates what the host costs from what the page's own content (images, animation) costs.
PARAGRAPH = 'window.stop(); document.documentElement.innerHTML = "<body><p>One paragraph.</p></body>";'

def measure(program, display, test_script=None):
    home = tempfile.mkdtemp(prefix="ql-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CACHE_HOME=f"{home}/.cache",
               XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
               WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    env.pop("QUILLORE_TEST_SCRIPT", None)
    if test_script:
        with open(f"{home}/paragraph.js", "w") as f:
            f.write(test_script)
        env["QUILLORE_TEST_SCRIPT"] = f"{home}/paragraph.js"
    started = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        deadline = started + 30
        loaded = None
        while loaded is None and time.monotonic() < deadline:
            line = process.stdout.readline().decode(errors="replace")
            if not line:
                break
            if line.startswith("load-finished "):
                loaded = int(line.split()[-1]) / 1e6
        if loaded is None:
            raise SystemExit(f"{program}: no load-finished line within 30 s")
        time.sleep(2)
        pids = tree(process.pid)
        return ((loaded - started) * 1000, sum(pss_kib(p) for p in pids) / 1024, len(pids),
                sum(pss_kib(p, "Pss_Anon:") for p in pids) / 1024)
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(10)
        shutil.rmtree(home, ignore_errors=True)

xvfb, display = start_display()
try:
    results = {"loader": [], "bare": [], "loader+paragraph": []}
    measure(bare, display)  # warms the file cache for both: they share the WebKit libraries
    for _ in range(runs):
        results["loader"].append(measure(loader, display))
        results["bare"].append(measure(bare, display))
        results["loader+paragraph"].append(measure(loader, display, PARAGRAPH))
finally:
    xvfb.terminate()
    xvfb.wait(10)

def median(name, index):
    return statistics.median(r[index] for r in results[name])

print(f"{runs} runs of each, interleaved; medians")
for name in ("loader", "bare", "loader+paragraph"):
    print(f"  {name:16}  exec -> load-finished {median(name, 0):7.1f} ms   PSS 2 s after load {median(name, 1):6.1f} MiB"
          f" (anonymous {median(name, 3):5.1f} MiB, {int(median(name, 2))} processes)")
    print("                    runs: " + ", ".join(f"{r[0]:.0f} ms / {r[1]:.1f} MiB" for r in results[name]))
print(f"  ratio loader / bare: load time {median('loader', 0) / median('bare', 0):.2f} x"
      f"   PSS {median('loader', 1) / median('bare', 1):.2f} x   (target: both within 1.15 x)")
print(f"  ratio loader with the paragraph page / bare: PSS {median('loader+paragraph', 1) / median('bare', 1):.2f} x")
PY
build/test/bench/asset_request
