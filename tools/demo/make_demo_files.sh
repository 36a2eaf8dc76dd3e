#!/usr/bin/env bash
# Makes the demo server's files in OUT: java/<runtime>.zip holding jre-18.0.2-full.jre/bin/java,
# and Quillore.jar. Uses the machine's JDK when there is one, else shell stand-ins.
set -euo pipefail
out=$1
runtime_name=$2   # file name of the runtime archive under java/
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/java"
jre="$work/jre-18.0.2-full.jre"
if command -v jlink >/dev/null && command -v javac >/dev/null && command -v jar >/dev/null; then
  jlink --add-modules java.base --strip-debug --no-header-files --no-man-pages --output "$jre" >/dev/null
  mkdir -p "$work/classes"
  javac -d "$work/classes" "$(dirname "$0")/DemoLauncher.java"
  jar --create --file "$out/Quillore.jar" --main-class DemoLauncher -C "$work/classes" .
  echo "runtime: a jlink'ed Java $(java -version 2>&1 | head -1 | cut -d'"' -f2) (java.base); launcher: DemoLauncher.jar"
else
  mkdir -p "$jre/bin"
  cat > "$jre/bin/java" <<'SH'
#!/bin/sh
# Stand-in Java of the demo: answers -version and "runs" a JAR for a few seconds.
case "$1" in
  -version) echo 'openjdk version "18.0.2" (Quillore demo stand-in)' >&2; exit 0 ;;
  -jar) echo "Quillore demo launcher: started ($2)"; sleep 5; echo "Quillore demo launcher: done"; exit 0 ;;
esac
exit 1
SH
  (cd "$work" && printf 'demo launcher\n' > launcher.txt && zip -q "$out/Quillore.jar" launcher.txt)
  echo "runtime: a shell stand-in (no JDK on this machine); launcher: a stand-in JAR"
fi
(cd "$work" && zip -q -r -9 "$out/java/$runtime_name" "$(basename "$jre")")
