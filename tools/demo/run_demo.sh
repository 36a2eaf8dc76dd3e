#!/usr/bin/env bash
# The demo: a demo build pointed at a local HTTPS server, then the loader's whole job — window,
# Java download with percentage, install, launcher download, launcher start, exit.
#
#   scripts/demo [--fresh]
#
# The demo home survives between runs, so a second run shows the path of a player whose Java is
# already installed; --fresh wipes it (and the server's files) and shows the first run again.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
fresh=
case "${1:-}" in
  --fresh) fresh=1 ;;
  "") ;;
  *) echo "usage: scripts/demo [--fresh]" >&2; exit 2 ;;
esac
scripts/install-deps

build=$top/build/demo
keys=$build/test-keys
dl_port=48443
up_port=48444
runtime=jre18.0.2+10-linux-amd64-full.zip
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORE_BUILD_TESTS=OFF \
  -DQUILLORE_TEST_BUILD=ON \
  -DQUILLORE_DOWNLOAD_BASE_URL=https://localhost:$dl_port \
  -DQUILLORE_UPDATE_BASE_URL=https://localhost:$up_port \
  -DQUILLORE_LINUX64_JAVA_URL=https://localhost:$dl_port/java/$runtime >/dev/null
cmake --build "$build" --target quillore-loader

files=$build/demo-server
home=$build/demo-home
screens=$build/demo-screens
[ -n "$fresh" ] && rm -rf "$files" "$home"
# Each run's own screenshots and request log.
rm -rf "$screens" "$build/requests.log"
mkdir -p "$home" "$screens"
if [ ! -f "$files/java/$runtime" ] || [ ! -f "$files/Quillore.jar" ]; then
  rm -rf "$files" && mkdir -p "$files"
  tools/demo/make_demo_files.sh "$files" "$runtime"
fi
if [ -e "$home/Quillore/java" ]; then
  echo "the demo home has Java installed: this run keeps it (scripts/demo --fresh starts from an empty home)"
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

start_server() {  # port, extra args...
  local port=$1; shift
  python3 tests/support/file_server.py --keys "$keys" --port "$port" --lifetime 600 "$@" > "$build/server-$port.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do grep -q PORT "$build/server-$port.out" 2>/dev/null && return; sleep 0.1; done
  echo "demo server on port $port did not start" >&2; exit 1
}
# About 8 MB/s, so the percentages can be watched.
start_server $dl_port --root "$files" --rate 8000000 --log "$build/requests.log"
start_server $up_port --root "$files" --update 204 --log "$build/requests.log"

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$build/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$build/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$build/display")
  headless=1
  echo "no display: running under Xvfb on $DISPLAY, screenshots go to $screens"
fi

log=$build/demo-run.log
HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
  timeout 180 "$build/src/app/quillore-loader" > "$log" 2>&1 &
loader=$!
if [ -n "${headless:-}" ]; then
  n=0
  while kill -0 $loader 2>/dev/null; do
    sleep 1
    n=$((n + 1))
    import -window root -crop 400x340+312+214 "$screens/demo-$(printf %02d $n).png" 2>/dev/null || true
  done
fi
rc=0
wait $loader || rc=$?

echo
echo "== What the player saw (status line, in order) =="
# Progress texts are folded into one line per download: first and last percentage, and how many.
grep -a '\[status\]' "$log" | sed 's/.*\[status\] //' | awk '
  function flush() { if (n) printf "  %s%s … %s (%d progress texts)\n", prefix, first, last, n; n = 0 }
  /^Загрузка (Java|Лаунчера) - [0-9]+%$/ {
    p = $0; sub(/[0-9]+%$/, "", p); v = substr($0, length(p) + 1)
    if (n && p != prefix) flush()
    if (!n) { prefix = p; first = v }
    last = v; n++; next
  }
  { flush(); print "  " $0 }
  END { flush() }' || true
grep -a 'demo launcher' "$log" | sed 's/^/  /' || true
echo "== Requests the servers answered =="
sed 's/^/  /' "$build/requests.log" || true
echo "== Loader exit code: $rc =="
echo "== Files installed under $home =="
(cd "$home" && find Quillore -maxdepth 3 | sort | sed 's/^/  /') || true
if grep -aq '\[status\] Загрузка Java' "$log"; then
  echo "== Java was missing: downloaded and installed (run scripts/demo again for the Java-present path) =="
else
  echo "== Java was present: kept, not downloaded (scripts/demo --fresh shows the first run) =="
fi
if [ -n "${headless:-}" ]; then
  echo "== Screenshots, one a second: $screens =="
  ls "$screens" | sed 's/^/  /'
  echo "  Black ones show the screen while the loader's window is not shown yet (before the page"
  echo "  shows it) or no longer (it hides once the launcher runs): Xvfb has no desktop behind it."
fi
echo "Full output of the loader: $log"
exit $rc
