#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan + UBSan) in build/fuzz and runs each one for a
# bounded time, printing its executions and coverage.
#   tests/fuzz/run.sh [seconds per target, default 30] [target name ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-30}"
shift || true
build=build/fuzz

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
  -DQUILLORE_BUILD_TESTS=ON -DQUILLORE_FUZZ=ON >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target fuzz_targets -j"${QUILLORE_FUZZ_JOBS:-8}"

# Symbolised reports; the symboliser that matches the compiler if there is one.
symbolizer="$(command -v "llvm-symbolizer${cxx#clang++}" || command -v llvm-symbolizer || true)"
[[ -z "$symbolizer" ]] || export ASAN_SYMBOLIZER_PATH="$symbolizer"

status=0
while read -r name executable seeds; do
  [[ -n "$name" ]] || continue
  if [[ $# -gt 0 && ! " $* " =~ " $name " ]]; then continue; fi
  work="$build/corpus/$name"
  mkdir -p "$work" "$build/artifacts/$name"
  log="$build/$name.log"
  echo "== $name: ${seconds}s"
  if "$executable" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/artifacts/$name/" "$work" "$seeds" >"$log" 2>&1; then
    runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
    read -r edges features < <(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | awk '{print $2, $4}')
    echo "$name: $runs executions, coverage ${edges:-?} edges, ${features:-?} features, $(ls "$work" | wc -l) corpus inputs kept"
  else
    echo "$name: FAILED (see $log)"
    grep -E 'ERROR|SUMMARY|runtime error' "$log" | head -20 || true
    status=1
  fi
done <"$build/fuzz_targets.txt"
exit "$status"
