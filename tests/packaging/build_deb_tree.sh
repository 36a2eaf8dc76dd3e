#!/usr/bin/env bash
# Builds the Debian package of a build without the self-updater, for the packaging tests:
#
#   build_deb_tree.sh SOURCE_DIR BUILD_DIR TEST_KEYS_DIR JOBS
#
# The tree is a test build (local servers, the test CA and update key of TEST_KEYS_DIR) with
# QUILLORE_UPDATER_ENABLED=OFF and the hardening flags, like the deb preset's, optimised only
# lightly (-O1: the least that FORTIFY needs) so that it builds quickly. The package lands in BUILD_DIR/packages/. A second run rebuilds only what changed.
set -euo pipefail
source_dir=$1 build=$2 keys=$3 jobs=$4

cmake -S "$source_dir" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DQUILLORE_TEST_BUILD=ON \
  -DQUILLORE_UPDATER_ENABLED=OFF \
  -DQUILLORE_BUILD_TESTS=OFF \
  -DQUILLORE_EXTRA_CA_FILE="$keys/ca.pem" \
  -DQUILLORE_UPDATE_PUBKEY="$(cat "$keys/update.pub.b64")" >/dev/null
cmake --build "$build" -j "$jobs"
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages"
