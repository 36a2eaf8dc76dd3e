#!/usr/bin/env bash
# Builds both packages into build/packages/:
#   quillore-loader-<version>-linux-<machine>.tar.gz  the portable bundle of the release build
#                                                     (self-updater on), and its unpacked folder
#                                                     "Quillore Loader.app" for the release tool
#   quillore-loader_<version>_<arch>.deb              the Debian package of the deb build
#                                                     (self-updater off: the package manager updates)
# JOBS (default 8) bounds the parallel compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-8}
out=build/packages
rm -rf "$out"
mkdir -p "$out"

cmake --preset release
cmake --build --preset release -j "$jobs"
tools/make_bundle.sh build/release "$out"

cmake --preset deb
cmake --build --preset deb -j "$jobs"
rm -rf build/deb/packages
cpack --preset deb
cp build/deb/packages/*.deb "$out/"

echo "packages in $out:"
ls -1 "$out"
