#!/usr/bin/env bash
# Start-up and footprint of the loader against a bare WebKitGTK window of the same toolkit, for
# each backend (GTK 3 + WebKitGTK 4.1, GTK 4 + WebKitGTK 6.0), measured in one run under a private
# Xvfb display (bench/startup.py): time from exec to the page's load-finished, the total PSS of the
# whole process tree 2 s after load, and the loader's PSS 10 s after its page hid the view while a
# stand-in launcher runs. Then the slowest request on the program's scheme (the largest page
# file). Prints figures and the three ratios of each backend side by side; asserts nothing.
#
#   bench/startup.sh [runs]      (default 5 runs of each program, interleaved)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-5}"
OUT=build/bench
mkdir -p "$OUT"

# The test builds print the load-finished line the measurement waits for.
for preset in test test-gtk4; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j8 --target quillore-loader asset_request >/dev/null
done
cc -O2 -o "$OUT/bare_window" bench/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1)
cc -O2 -o "$OUT/bare_window_gtk4" bench/bare_window_gtk4.c $(pkg-config --cflags --libs webkitgtk-6.0)

python3 bench/startup.py "$RUNS" \
  gtk3 build/test/src/app/quillore-loader "$OUT/bare_window" \
  gtk4 build/test-gtk4/src/app/quillore-loader "$OUT/bare_window_gtk4"
build/test/bench/asset_request
