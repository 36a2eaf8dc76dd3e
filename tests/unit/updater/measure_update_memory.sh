#!/usr/bin/env bash
# Peak memory of a 100 MiB update: a bundle holding 100 MiB of random bytes is packed and signed
# with the test build's update key by the release tool, then update_memory_probe downloads it from
# the local HTTPS server, verifies and installs it.
#   tests/unit/updater/measure_update_memory.sh [build dir, default build/test] [MiB, default 100]
set -euo pipefail
build="${1:-build/test}"
mib="${2:-100}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src.app/Contents/MacOS" "$work/src.app/Contents/Resources"
echo "build new" >"$work/src.app/Contents/MacOS/quillore-loader"
chmod 0755 "$work/src.app/Contents/MacOS/quillore-loader"
cat >"$work/src.app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>quillore-loader</string>
<key>CFBundleShortVersionString</key><string>3.4.2</string></dict></plist>
PLIST
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/src.app/Contents/Resources/payload.bin"
"$build/tools/quillore-release" pack "$work/src.app" "$work/update.tar.gz"
"$build/tools/quillore-release" sign "$build/test-keys/update.key" "$work/update.tar.gz" >/dev/null
echo "archive: $(stat -c %s "$work/update.tar.gz") bytes"
"$build/tests/unit/updater/update_memory_probe" "$work/update.tar.gz" "$work/update.tar.gz.minisig"
