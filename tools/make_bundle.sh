#!/usr/bin/env bash
# Makes the portable Linux application bundle from a configured and built tree:
#
#   tools/make_bundle.sh BUILD_DIR OUT_DIR
#
# OUT_DIR/Quillore Loader.app/
#   Contents/Info.plist               the tree's configured Info.plist
#   Contents/MacOS/quillore-loader    the executable named by CFBundleExecutable, stripped
#   Contents/MacOS/quillore-loader-wait  what the loader becomes while the game runs, stripped
#   Contents/Resources/               icon.icns, 128x128.png, 128x128@2x.png, and the licences:
#                                     LICENSE, THIRD-PARTY-NOTICES (what the executable embeds)
# and OUT_DIR/quillore-loader-<version>-linux-<machine>.tar.gz holding that folder. The self-updater
# replaces exactly this folder, so an unpacked archive can update itself. Prints the archive's path.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
icons="$source_dir/tools/packaging/icons"
plist="$build/Info.plist"

# One <key>…</key><string>…</string> line of our own Info.plist template.
plist_value() {
  sed -n "s|.*<key>$1</key><string>\([^<]*\)</string>.*|\1|p" "$plist"
}

[ -f "$plist" ] || { echo "$plist is missing: configure $build first" >&2; exit 1; }
executable=$(plist_value CFBundleExecutable)
version=$(plist_value CFBundleShortVersionString)
binary="$build/src/app/$executable"
if [ -z "$executable" ] || [ -z "$version" ]; then
  echo "$plist names no CFBundleExecutable or CFBundleShortVersionString" >&2
  exit 1
fi
[ -x "$binary" ] || { echo "$binary is missing: build $build first" >&2; exit 1; }

bundle="$out/Quillore Loader.app"
rm -rf "$bundle"
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
cp "$plist" "$bundle/Contents/Info.plist"
strip --strip-unneeded -o "$bundle/Contents/MacOS/$executable" "$binary"
chmod 0755 "$bundle/Contents/MacOS/$executable"
# Beside the loader, so that an update of the folder always brings the two of one build.
strip --strip-unneeded -o "$bundle/Contents/MacOS/quillore-loader-wait" "$build/src/app/quillore-loader-wait"
chmod 0755 "$bundle/Contents/MacOS/quillore-loader-wait"
for icon in icon.icns 128x128.png 128x128@2x.png; do
  install -m 0644 "$icons/$icon" "$bundle/Contents/Resources/$icon"
done
install -m 0644 "$source_dir/LICENSE" "$source_dir/THIRD-PARTY-NOTICES" "$bundle/Contents/Resources/"

archive="$out/quillore-loader-$version-linux-$(uname -m).tar.gz"
# Sorted names and no build-machine owners: two packs of one build agree.
tar -C "$out" --sort=name --owner=0 --group=0 --numeric-owner -cf - "Quillore Loader.app" | gzip -n -9 > "$archive"
echo "$archive"
