#!/usr/bin/env bash
# Download throughput, memory and size-probe cost of the loader against curl and wget, one run,
# served by a local nginx (TLS 1.3, HTTP/2) on 127.0.0.1. Prints figures and ratios; asserts nothing.
#   bench/download.sh [BUILD_DIR]   (default build/test: a test build, whose CA the driver trusts)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
keys=$build/test-keys
runs=${RUNS:-3}
[[ -f $keys/server.pem ]] || { echo "no test keys in $keys: configure the test preset first" >&2; exit 1; }
cmake --build "$build" --target download_driver >/dev/null
driver=$build/bench/download_driver

work=$(mktemp -d "${TMPDIR:-/tmp}/ql-bench-XXXXXX")
nginx_pid=""
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/out" "$work/logs"
chmod 755 "$work" "$work/www"  # nginx's workers may run as another user

echo "making test files..."
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/www/1g.bin"
head -c $((50 * 1024 * 1024)) /dev/urandom >"$work/www/50m.bin"
chmod 644 "$work/www/"*

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 64; }
http {
  log_format bench '\$http_user_agent \$server_protocol \$ssl_protocol \$status';
  access_log $work/logs/access.log bench;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl http2;
    server_name localhost;
    ssl_certificate $keys/server.pem;
    ssl_certificate_key $keys/server.key;
    ssl_protocols TLSv1.3;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null --cacert "$keys/ca.pem" "https://localhost:$port/50m.bin" -r 0-0 && break
  sleep 0.1
done

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# best_of CMD...: the shortest wall time of $runs runs, in seconds.
best_of() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    rm -f "$work/out/"*
    start=$(now)
    "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
    end=$(now)
    t=$(calc "$end - $start")
    if [[ -z $best ]] || [[ $(calc "$t < $best") != 0.000000 ]]; then best=$t; fi
  done
  echo "$best"
}
field() { sed -n "s/^$1=//p"; }

for file in 50m.bin 1g.bin; do
  url="https://localhost:$port/$file"
  bytes=$(stat -c %s "$work/www/$file")
  mib=$(calc "$bytes / 1048576")
  t_driver=$(best_of "$driver" download "$url" "$work/out/$file")
  t_curl=$(best_of curl -sS --fail --cacert "$keys/ca.pem" -o "$work/out/$file" "$url")
  t_wget=$(best_of wget -q --ca-certificate="$keys/ca.pem" -O "$work/out/$file" "$url")
  report=$("$driver" download "$url" "$work/out/$file")
  cmp -s "$work/out/$file" "$work/www/$file" || { echo "driver's copy of $file differs" >&2; exit 1; }
  small_buffer=$("$driver" download "$url" "$work/out/$file" 0)
  rss_kib=$(field peak_rss_kib <<<"$report")
  rss_mib=$(calc "$rss_kib / 1024")
  events=$(field events <<<"$report")
  events_small=$(field events <<<"$small_buffer")
  printf '\n%s (%d bytes), best of %d runs\n' "$file" "$bytes" "$runs"
  printf '  loader  %7.3f s  %8.1f MiB/s   peak RSS %.1f MiB\n' "$t_driver" "$(calc "$mib / $t_driver")" "$rss_mib"
  printf '  curl    %7.3f s  %8.1f MiB/s\n' "$t_curl" "$(calc "$mib / $t_curl")"
  printf '  wget    %7.3f s  %8.1f MiB/s\n' "$t_wget" "$(calc "$mib / $t_wget")"
  printf '  throughput ratio loader/curl %.3f, loader/wget %.3f\n' \
    "$(calc "$t_curl / $t_driver")" "$(calc "$t_wget / $t_driver")"
  printf '  events: %s with the command buffer (%.0f per GiB), %s with libcurl'"'"'s default buffer (%.0f per GiB)\n' \
    "$events" "$(calc "int($events * 1073741824 / $bytes)")" \
    "$events_small" "$(calc "int($events_small * 1073741824 / $bytes)")"
  eval "rss_${file%%.*}=$rss_mib"
done

printf '\npeak RSS 1g - 50m: %.2f MiB\n' "$(calc "$rss_1g - $rss_50m")"
probe_50m=$("$driver" checkfilesize "https://localhost:$port/50m.bin" 20 | field mean_ms)
probe_1g=$("$driver" checkfilesize "https://localhost:$port/1g.bin" 20 | field mean_ms)
printf 'checkfilesize mean of 20: 50m %.2f ms, 1g %.2f ms, ratio 1g/50m %.3f\n' \
  "$probe_50m" "$probe_1g" "$(calc "$probe_1g / $probe_50m")"
echo
echo "requests seen by nginx (count, user agent, protocol, TLS, status):"
sort "$work/logs/access.log" | uniq -c | sort -rn
