#!/usr/bin/env bash
# Makes an unencrypted minisign key pair for test and demo builds: PREFIX.pub, PREFIX.key,
# and PREFIX.pub.b64, the 152-character public-key setting.
set -euo pipefail
prefix=$1
mkdir -p "$(dirname "$prefix")"
rm -f "$prefix.pub" "$prefix.key"
minisign -G -W -p "$prefix.pub" -s "$prefix.key" >/dev/null
base64 -w0 "$prefix.pub" > "$prefix.pub.b64"
