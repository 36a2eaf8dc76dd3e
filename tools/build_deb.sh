#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree (the files git tracks or would track):
#
#   tools/build_deb.sh OUT_DIR [JOBS]
#
# dpkg-buildpackage writes next to the source folder, so the copy goes to
# OUT_DIR/quillore-loader-<version>/ and the .deb, its -dbgsym .deb, .buildinfo and .changes land
# in OUT_DIR. Two runs of one commit give byte-identical .debs, whatever OUT_DIR is.
set -euo pipefail
out=$1 jobs=${2:-8}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
tree="$out/quillore-loader-$version"
rm -rf "$tree"
mkdir -p "$tree"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  (cd "$source_dir" && xargs -0 -r tar --no-recursion -cf - --) | tar -xf - -C "$tree"
cd "$tree"
DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b
