#!/usr/bin/env python3
"""Takes docs/screenshot.png: the test build's real window under Xvfb, while it downloads Java from
the local test servers (on the test ports, so no test may run at the same time).

    python3 tools/make_screenshot.py [build/test] [docs/screenshot.png]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/e2e"))

TREE = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/test").resolve()
OUT = Path(sys.argv[2] if len(sys.argv) > 2 else ROOT / "docs/screenshot.png").resolve()
os.environ.setdefault("QUILLORE_LOADER", str(TREE / "src/app/quillore-loader"))
os.environ.setdefault("QUILLORE_TEST_KEYS", str(TREE / "test-keys"))

import harness  # noqa: E402
import servers  # noqa: E402

CORNER_RADIUS = 20  # the panel's border-radius in page/styles/main.css
RATE = 256 * 1024  # bytes per second: the Java download stays on screen for a few seconds


def main():
    served = Path(tempfile.mkdtemp(prefix="ql-shot-served-"))
    work = Path(tempfile.mkdtemp(prefix="ql-shot-"))
    servers.make_runtime_zip(served / servers.RUNTIME_PATH, extra_files=[("pad.bin", os.urandom(4 << 20))])
    servers.make_jar(served / "Quillore.jar")
    display = harness.Display()
    running = servers.Servers(served, download_args=("--rate", str(RATE)))
    loader = harness.Loader(display)
    try:
        loader.wait_for_line(r"\[status\] Загрузка Java - [3-9]\d%", timeout=60)
        window = harness.wait_until(lambda: display.windows_named(harness.WINDOW_TITLE, only_visible=True),
                                    timeout=10, what="the window")[0]
        info = display.window_info(window)
        x, y = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
        width, height = int(info["Width"]), int(info["Height"])
        screen = work / "screen.png"
        display.run(["import", "-window", "root", str(screen)], timeout=20)
        # The window is transparent around the panel's rounded corners; Xvfb shows black there.
        subprocess.run([
            "convert", screen, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
            "(", "-size", f"{width}x{height}", "xc:none", "-fill", "white",
            "-draw", f"roundrectangle 0,0 {width - 1},{height - 1} {CORNER_RADIUS},{CORNER_RADIUS}", ")",
            "-alpha", "set", "-compose", "DstIn", "-composite",
            "-strip", "-define", "png:exclude-chunk=date,time", f"PNG32:{OUT}",
        ], check=True)
        print(f"{OUT}: {width}x{height} at {x},{y}; status {loader.statuses()[-1]!r}")
    finally:
        loader.close()
        running.close()
        display.close()
        shutil.rmtree(served, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
