#!/usr/bin/env bash
# Extraction speed of the loader's unzip against Info-ZIP unzip, bsdtar and 7z on Java runtime
# archives built from a JDK on this machine: the whole JDK and a jlinked runtime, each deflated
# at level 9 and as BZIP2. Prints the median wall time of each tool, our speed-up over the
# fastest peer and our peak RSS, and checks that our output matches Info-ZIP's. A last archive of
# 100,000 tiny entries (as many as the loader unpacks) measures what each entry costs.
#
#   bench/unzip.sh [--two-cores] [--runs N] [--only NAME]
#
# Environment: BUILD (build folder with bench/unzip_driver, default build/test), JDK (default: the
# first OpenJDK 17 found, installed with apt-get if there is none), WORK (scratch folder on the file
# system to measure, default /tmp/ql-bench-unzip; archives are kept there between runs).
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/test}
WORK=${WORK:-/tmp/ql-bench-unzip}
DRIVER=$BUILD/bench/unzip_driver
RUNS=5
PIN=()
ONLY=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --two-cores) PIN=(taskset -c 0,1); shift ;;
    --runs) RUNS=$2; shift 2 ;;
    --only) ONLY=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

cmake --build "$BUILD" --target unzip_driver >/dev/null
for tool in zip unzip bsdtar 7z /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see tools/packages.txt)" >&2; exit 1; }
done

find_jdk() {
  for candidate in /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/java-17-openjdk-* /usr/lib/jvm/*; do
    [[ -x $candidate/bin/java && -f $candidate/lib/modules ]] && { echo "$candidate"; return; }
  done
}
JDK=${JDK:-$(find_jdk)}
if [[ -z $JDK ]]; then
  apt-get install -y openjdk-17-jdk-headless >/dev/null
  JDK=$(find_jdk)
fi

mkdir -p "$WORK"
RUNTIME_MODULES=java.base,java.desktop,java.logging,java.management,java.naming,java.net.http,java.prefs,java.scripting,java.security.jgss,java.sql,java.xml,jdk.crypto.ec,jdk.unsupported,jdk.zipfs,jdk.charsets

# zip_tree FOLDER ARCHIVE ZIP-OPTIONS...: the folder's content at the archive's top level.
zip_tree() {
  local folder=$1 archive=$2
  shift 2
  [[ -f $archive ]] && return
  (cd "$folder" && zip -q -r "$@" "$archive.part" .) && mv "$archive.part" "$archive"
}

if [[ ! -d $WORK/runtime ]] && [[ -x $JDK/bin/jlink ]]; then
  "$JDK/bin/jlink" --add-modules "$RUNTIME_MODULES" --output "$WORK/runtime.part" && mv "$WORK/runtime.part" "$WORK/runtime"
fi
zip_tree "$JDK" "$WORK/jdk-deflate.zip" -9
zip_tree "$JDK" "$WORK/jdk-bzip2.zip" -9 -Z bzip2
ARCHIVES=(jdk-deflate jdk-bzip2)
if [[ -d $WORK/runtime ]]; then
  zip_tree "$WORK/runtime" "$WORK/runtime-deflate.zip" -9
  zip_tree "$WORK/runtime" "$WORK/runtime-bzip2.zip" -9 -Z bzip2
  ARCHIVES=(runtime-deflate jdk-deflate runtime-bzip2 jdk-bzip2)
fi
# 100,000 entries: 100 folders of 999 files of a few bytes; the time and memory that go with each entry.
if [[ ! -d $WORK/tiny-100k ]]; then
  python3 -c 'import os, sys
for d in range(100):
    os.makedirs(f"{sys.argv[1]}/d{d}")
    for f in range(999):
        open(f"{sys.argv[1]}/d{d}/f{f}", "w").write(str(f))' "$WORK/tiny-100k.part" && mv "$WORK/tiny-100k.part" "$WORK/tiny-100k"
fi
zip_tree "$WORK/tiny-100k" "$WORK/tiny-100k.zip" -9
ARCHIVES+=(tiny-100k)

# extract TOOL ARCHIVE OUT
extract() {
  case $1 in
    ours) "${PIN[@]}" "$DRIVER" "$2" "$3" ;;
    infozip) "${PIN[@]}" unzip -qq -o "$2" -d "$3" ;;
    bsdtar) "${PIN[@]}" bsdtar -xf "$2" -C "$3" ;;
    7z) "${PIN[@]}" 7z x -y -bd -bso0 -bsp0 "-o$3" "$2" ;;
  esac
}

# time_once TOOL ARCHIVE OUT: prints "seconds peak-kib" for one fresh extraction.
time_once() {
  rm -rf "$3"
  mkdir -p "$3"
  sync
  local rss_file=$WORK/rss start end
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$rss_file" bash -c "$(declare -f extract); DRIVER='$DRIVER'; PIN=(${PIN[*]}); extract $1 '$2' '$3'"
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(cat "$rss_file")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "cores: $(if [[ ${#PIN[@]} -gt 0 ]]; then echo "2 (taskset -c 0,1)"; else nproc; fi), runs: $RUNS, JDK: $JDK, load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %9s %9s %9s %9s %9s %9s\n' archive ours infozip bsdtar 7z speedup ours-rss
for name in "${ARCHIVES[@]}"; do
  [[ -n $ONLY && $name != "$ONLY" ]] && continue
  archive=$WORK/$name.zip
  declare -A med=() times=()
  peak=0
  # Tools take turns within each round, so that a change in the machine's load hits them alike.
  for ((run = 0; run < RUNS; ++run)); do
    for tool in ours infozip bsdtar 7z; do
      read -r seconds kib < <(time_once "$tool" "$archive" "$WORK/out-$tool")
      times[$tool]+="$seconds "
      [[ $tool == ours && $kib -gt $peak ]] && peak=$kib
    done
  done
  for tool in ours infozip bsdtar 7z; do
    med[$tool]=$(printf '%s\n' ${times[$tool]} | median)
  done
  fastest=$(printf '%s\n' "${med[infozip]}" "${med[bsdtar]}" "${med[7z]}" | sort -g | head -1)
  speedup=$(awk -v a="$fastest" -v b="${med[ours]}" 'BEGIN { print a / b }')
  printf '%-16s %9.3f %9.3f %9.3f %9.3f %8.2fx %6d MB  %s\n' "$name" "${med[ours]}" "${med[infozip]}" \
    "${med[bsdtar]}" "${med[7z]}" "$speedup" $((peak / 1024)) "$(du -sh "$archive" | cut -f1)"
  if ! diff -r "$WORK/out-ours" "$WORK/out-infozip" >/dev/null; then
    echo "  output differs from Info-ZIP's:" >&2
    diff -rq "$WORK/out-ours" "$WORK/out-infozip" | head -5 >&2
  fi
done
rm -rf "$WORK"/out-*
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
