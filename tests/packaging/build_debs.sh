#!/usr/bin/env bash
# Builds the Debian package twice at once, from two copies of the source tree at different paths,
# for the packaging tests (the second build shows that the .debs do not depend on when or where
# they were built):
#
#   build_debs.sh SOURCE_DIR OUT_DIR JOBS_EACH
#
# The packages land in OUT_DIR/first/ and OUT_DIR/second/elsewhere/.
set -euo pipefail
source_dir=$1 out=$2 jobs=$3
rm -rf "$out"
mkdir -p "$out"
"$source_dir/tools/build_deb.sh" "$out/first" "$jobs" >"$out/first.log" 2>&1 &
first=$!
"$source_dir/tools/build_deb.sh" "$out/second/elsewhere" "$jobs" >"$out/second.log" 2>&1 &
second=$!
status=0
wait $first || { echo "the first build failed:"; tail -40 "$out/first.log"; status=1; }
wait $second || { echo "the second build failed:"; tail -40 "$out/second.log"; status=1; }
exit $status
