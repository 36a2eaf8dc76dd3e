#!/usr/bin/env bash
# Builds both packages of the version in CMakeLists.txt into build/packages/<version>/:
#   quillore-loader-<version>-linux-<machine>.tar.gz  the portable bundle of the release build
#                                                     (self-updater on), and its unpacked folder
#                                                     "Quillore Loader.app" for the release tool
#   quillore-loader_<version>_<arch>.deb              the Debian package, by dpkg-buildpackage
#                                                     (system Java and trust store, self-updater
#                                                     off: the package manager updates)
# The portable bundle takes its URLs and public key from tools/release_settings.conf. A version folder
# that holds a signature is released: it is never rebuilt (raise the version instead).
#   --configure-only  configures both trees and prints their settings, builds nothing
# JOBS (default 8) bounds the parallel compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-8}
configure_only=no
case "${1:-}" in
  --configure-only) configure_only=yes ;;
  "") ;;
  *) echo "usage: $0 [--configure-only]" >&2; exit 2 ;;
esac

# The one version source: project(... VERSION ...) in CMakeLists.txt.
version=$(sed -n 's/^project([^)]* VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project(... VERSION ...) in CMakeLists.txt" >&2; exit 1; }
out=build/packages/$version
signed=
[ -d "$out" ] && signed=$(find "$out" -maxdepth 1 -name '*.minisig' -print -quit)
if [ -n "$signed" ]; then
  echo "$out holds the signed $signed: $version is released; raise the version to build again" >&2
  exit 1
fi

# Configures PRESET afresh when its tree was configured for another version.
configure() {
  local plist="build/$1/Info.plist" fresh=()
  if [ -f "$plist" ] && ! grep -q "<key>CFBundleShortVersionString</key><string>$version</string>" "$plist"; then
    fresh=(--fresh)
  fi
  cmake --preset "$1" "${fresh[@]}"
  grep -q "<key>CFBundleShortVersionString</key><string>$version</string>" "$plist" ||
    { echo "build/$1 was not configured as version $version" >&2; exit 1; }
  echo "build/$1 $version:"
  grep -E '^QUILLORE_(DOWNLOAD_BASE_URL|UPDATE_BASE_URL|LINUX64_JAVA_URL|LINUX32_JAVA_URL):' "build/$1/CMakeCache.txt" |
    sed 's/^\([A-Z0-9_]*\):[A-Z]*=/  \1=/'
}

configure release
configure deb
[ "$configure_only" = no ] || exit 0
mkdir -p "$out"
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
