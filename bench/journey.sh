#!/usr/bin/env bash
# The whole first start over a slow link: the loader's test build against the shell pipeline, in a
# private network namespace (the test build's server ports are fixed). Asserts nothing.
#   bench/journey.sh [RUNS] [DELAY_MS] [LOADER ...]   (default 5 runs, 50 ms each way, build/test's loader)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
delay=${2:-50}
shift $(($# < 2 ? $# : 2))
loaders=("$@")
if ((${#loaders[@]} == 0)); then
  cmake --build --preset test --target quillore-loader >/dev/null
  loaders=(build/test/src/app/quillore-loader)
fi
exec unshare -rn sh -c 'ip link set lo up && exec python3 bench/journey.py "$@"' journey "$runs" "$delay" "${loaders[@]}"
