#!/usr/bin/env bash
# Builds both packages into build/packages/:
#   quillore-loader-<version>-linux-<machine>.tar.gz  the portable bundle of the release build
#                                                     (self-updater on), and its unpacked folder
#                                                     "Quillore Loader.app" for the release tool
#   quillore-loader_<version>_<arch>.deb              the Debian package, by dpkg-buildpackage
#                                                     (system Java and trust store, self-updater
#                                                     off: the package manager updates)
# JOBS (default 8) bounds the parallel compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-8}
out=build/packages
rm -rf "$out"
mkdir -p "$out"

# The one version source: project(... VERSION ...) in CMakeLists.txt.
version=$(sed -n 's/^project([^)]* VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project(... VERSION ...) in CMakeLists.txt" >&2; exit 1; }

# Configures PRESET afresh when its tree was configured for another version.
configure() {
  local plist="build/$1/Info.plist" fresh=()
  if [ -f "$plist" ] && ! grep -q "<key>CFBundleShortVersionString</key><string>$version</string>" "$plist"; then
    fresh=(--fresh)
  fi
  cmake --preset "$1" "${fresh[@]}"
  grep -q "<key>CFBundleShortVersionString</key><string>$version</string>" "$plist" ||
    { echo "build/$1 was not configured as version $version" >&2; exit 1; }
}

configure release
cmake --build --preset release -j "$jobs"
tools/make_bundle.sh build/release "$out"

# The Debian package from the source package (debian/), built from a copy of this tree.
tools/build_deb.sh build/debian "$jobs"
cp "build/debian/quillore-loader_${version}_"*.deb "$out/"
for package in "$out/quillore-loader-$version-linux-"*.tar.gz "$out/quillore-loader_${version}_"*.deb; do
  [ -f "$package" ] || { echo "no $version package in $out" >&2; exit 1; }
done

echo "packages in $out:"
ls -1 "$out"
