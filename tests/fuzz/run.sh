#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan + UBSan) in build/fuzz and runs each one for a
# bounded time on its kept seeds (tests/fuzz/corpus/<target>/), printing executions, executions
# per second and coverage. A crash, leak, timeout or any file left in the artifacts folder fails.
#   tests/fuzz/run.sh [seconds per target, default 30] [target name ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-30}"
shift || true
build=build/fuzz
mkdir -p build

# Debian's default clang is too old for libstdc++'s <expected>; take the newest one installed.
cxx=""
for candidate in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  if command -v "$candidate" >/dev/null; then cxx="$candidate"; break; fi
done
[[ -n "$cxx" ]] || { echo "no clang++ found" >&2; exit 1; }
cc="${cxx/clang++/clang}"

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DQUILLORE_BUILD_TESTS=ON -DQUILLORE_FUZZ=ON -DQUILLORE_HARDENING=OFF >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target fuzz_targets -j"${QUILLORE_FUZZ_JOBS:-8}"

# Symbolised reports; the symboliser that matches the compiler if there is one.
symbolizer="$(command -v "llvm-symbolizer${cxx#clang++}" || command -v llvm-symbolizer || true)"
[[ -z "$symbolizer" ]] || export ASAN_SYMBOLIZER_PATH="$symbolizer"

status=0
printf '%-18s %10s %8s %7s %9s %7s\n' target executions exec/s edges features inputs >"$build/summary.txt"
while read -r name executable seeds options; do
  [[ -n "$name" ]] || continue
  if [[ $# -gt 0 && ! " $* " =~ " $name " ]]; then continue; fi
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts"
  log="$build/$name.log"
  echo "== $name: ${seconds}s"
  # shellcheck disable=SC2086 # the options column holds several flags
  if "$executable" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts/" $options "$work" "$seeds" >"$log" 2>&1 \
     && [[ -z "$(ls -A "$artifacts")" ]]; then
    runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
    rate=$(grep -oE '^stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
    read -r edges features < <(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | awk '{print $2, $4}')
    kept=$(ls "$work" | wc -l)
    echo "$name: $runs executions, $rate exec/s, coverage ${edges:-?} edges, ${features:-?} features, $kept corpus inputs kept"
    printf '%-18s %10s %8s %7s %9s %7s\n' "$name" "$runs" "$rate" "${edges:-?}" "${features:-?}" "$kept" >>"$build/summary.txt"
  else
    echo "$name: FAILED (see $log; inputs in $artifacts)"
    grep -E 'ERROR|SUMMARY|runtime error|deadly signal' "$log" | head -20 || true
    printf '%-18s FAILED\n' "$name" >>"$build/summary.txt"
    status=1
  fi
done <"$build/fuzz_targets.txt"
cat "$build/summary.txt"
exit "$status"
