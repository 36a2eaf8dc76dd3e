"""The latency line of bench/journey.sh: a player's whole first start, from exec until the launcher
runs, over a link with DELAY_MS each way (bench/delay_proxy.py in front of the test servers), the
loader's test build against the shell pipeline that does the same work: curl for the update check,
the runtime and the JAR, unzip, chmod, java -jar (the stand-in Java of tests/e2e/servers.py).
Rounds are interleaved; prints the median of each and the ratios; asserts nothing.

    python3 bench/journey.py RUNS DELAY_MS LOADER [LOADER ...]
       (QUILLORE_TEST_KEYS names the test keys the loaders trust; run in a private network
       namespace: the test build's ports are fixed)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests/e2e"))
import servers  # noqa: E402
from harness import Display, Loader  # noqa: E402

# The servers sit behind the relay, on ports of their own; the test build asks for the fixed ones.
BEHIND = {servers.DOWNLOAD_PORT: servers.DOWNLOAD_PORT + 10, servers.UPDATE_PORT: servers.UPDATE_PORT + 10}
UPDATE_URL = "https://localhost:%d/update/linux/3.4.1" % servers.UPDATE_PORT
RUNTIME_URL = "https://localhost:%d/%s" % (servers.DOWNLOAD_PORT, servers.RUNTIME_PATH)
JAR_URL = "https://localhost:%d/Quillore.jar" % servers.DOWNLOAD_PORT

PIPELINE = """set -e
curl -sS --fail --cacert "$CA" -o /dev/null "$UPDATE_URL"
mkdir -p "$HOME/Quillore/java" "$HOME/Quillore/launcher"
curl -sS --fail --cacert "$CA" -o "$HOME/Quillore/java/java-quillore.zip" "$RUNTIME_URL"
unzip -q -o "$HOME/Quillore/java/java-quillore.zip" -d "$HOME/Quillore/java"
rm "$HOME/Quillore/java/java-quillore.zip"
chmod 755 "$HOME/Quillore/java/%s"
curl -sS --fail --cacert "$CA" -o "$HOME/Quillore/launcher/Quillore Launcher.jar" "$JAR_URL"
"$HOME/Quillore/java/%s" -jar "$HOME/Quillore/launcher/Quillore Launcher.jar"
""" % (servers.JAVA_IN_ARCHIVE, servers.JAVA_IN_ARCHIVE)


def time_loader(display, executable):
    """Seconds from exec until the stand-in launcher has written its arguments."""
    home = Path(tempfile.mkdtemp(prefix="ql-bench-journey-"))
    started = time.monotonic()
    loader = Loader(display, home=home, executable=executable, extra_env={"QL_LAUNCHER_SECONDS": "0"})
    try:
        while not (home / "launcher-args.txt").exists():
            if loader.process.poll() is not None or time.monotonic() - started > 120:
                raise RuntimeError("the loader ended without starting the launcher:\n" + loader.output())
            time.sleep(0.002)
        return time.monotonic() - started
    finally:
        loader.close()
        shutil.rmtree(home, ignore_errors=True)


def time_pipeline():
    home = Path(tempfile.mkdtemp(prefix="ql-bench-pipeline-"))
    env = dict(os.environ, HOME=str(home), CA=str(servers.KEYS / "ca.pem"), UPDATE_URL=UPDATE_URL,
               RUNTIME_URL=RUNTIME_URL, JAR_URL=JAR_URL, QL_LAUNCHER_SECONDS="0")
    try:
        started = time.monotonic()
        subprocess.run(["bash", "-c", PIPELINE], env=env, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.monotonic() - started
        if not (home / "launcher-args.txt").exists():
            raise RuntimeError("the pipeline did not start the launcher")
        return elapsed
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    runs, delay_ms, loaders = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    root = Path(tempfile.mkdtemp(prefix="ql-bench-journey-root-"))
    servers.make_runtime_zip(root / servers.RUNTIME_PATH)
    servers.make_jar(root / "Quillore.jar")
    download = servers.Server(BEHIND[servers.DOWNLOAD_PORT], root)
    update = servers.Server(BEHIND[servers.UPDATE_PORT], root, "--update", "204")
    proxy = subprocess.Popen(["python3", str(REPO / "bench/delay_proxy.py"), str(delay_ms)] +
                             ["%d:%d" % pair for pair in BEHIND.items()], stdout=subprocess.PIPE, text=True)
    display = Display()
    try:
        if proxy.stdout.readline().strip() != "ready":
            raise RuntimeError("the delay proxy did not start")
        times = {name: [] for name in ["pipeline"] + loaders}
        for _ in range(runs):
            times["pipeline"].append(time_pipeline())
            for executable in loaders:
                times[executable].append(time_loader(display, executable))
        pipeline = statistics.median(times["pipeline"])
        print("first start over a link of %d ms each way (%d ms round trip), median of %d runs, s:"
              % (delay_ms, 2 * delay_ms, runs))
        print("  pipeline (curl, unzip, chmod, java -jar)  %7.3f" % pipeline)
        for executable in loaders:
            median = statistics.median(times[executable])
            print("  loader %-34s %7.3f   loader/pipeline %.3f, loader/(pipeline + 1 s start delay) %.3f"
                  % (executable, median, median / pipeline, median / (pipeline + 1)))
        print("  connections: download %d, update %d" % (download.connections(), update.connections()))
    finally:
        display.close()
        proxy.kill()
        proxy.wait()
        download.close()
        update.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
