#!/usr/bin/env bash
# Download throughput, memory and size-probe cost of the loader against curl and wget, one run,
# served by a local nginx (TLS 1.3, HTTP/2) on 127.0.0.1. Prints figures and ratios; asserts nothing.
#   bench/download.sh [BUILD_DIR]   (default build/test: a test build, whose CA the driver trusts)
#   DROP_ONLY=1: only the runs over a link that drops every 10, 50 and 100 MB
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
proxy_pid=""
shm=""
cleanup() {
  [[ -n $proxy_pid ]] && kill "$proxy_pid" 2>/dev/null && { wait "$proxy_pid" 2>/dev/null || true; }
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
  [[ -n ${shm:-} ]] && rm -rf "$shm"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/out" "$work/logs"
chmod 755 "$work" "$work/www"  # nginx's workers may run as another user

echo "making test files..."
[[ -n ${DROP_ONLY:-} ]] || head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/www/1g.bin"
head -c $((50 * 1024 * 1024)) /dev/urandom >"$work/www/50m.bin"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/www/200m.bin"
chmod 644 "$work/www/"*
# curl and wget trust what the loader trusts (Debian's roots and the test CA): same parsing cost.
roots=$work/roots.pem
cat /etc/ssl/certs/ca-certificates.crt "$keys/ca.pem" >"$roots"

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

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# best_of NAME CMD...: sets t_NAME and c_NAME to the wall and cpu (user + system) seconds of the
# fastest of $runs runs.
best_of() {
  local name=$1 best="" cpu="" wall user sys
  shift
  for _ in $(seq "$runs"); do
    { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>"$work/err"; } 2>"$work/time" ||
      { echo "failed: $*"; cat "$work/err"; exit 1; } >&2
    read -r wall user sys <"$work/time"
    if [[ -z $best ]] || [[ $(calc "$wall < $best") != 0.000000 ]]; then best=$wall cpu=$(calc "$user + $sys"); fi
  done
  printf -v "t_$name" %s "$best"
  printf -v "c_$name" %s "$cpu"
}
field() { sed -n "s/^$1=//p"; }
curl_synced() { curl -sS --fail --cacert "$roots" -o "$2" "$1" && sync "$2"; }

# bench_file FILE OUTDIR: one table of figures for FILE written into OUTDIR.
bench_file() {
  local file=$1 out=$2/$1 url="https://localhost:$port/$1" bytes mib report unbuffered events events_unbuffered
  bytes=$(stat -c %s "$work/www/$file")
  mib=$(calc "$bytes / 1048576")
  best_of driver "$driver" download "$url" "$out"
  best_of curl curl -sS --fail --cacert "$roots" -o "$out" "$url"
  best_of curl_sync curl_synced "$url" "$out"
  best_of wget wget -q --ca-certificate="$roots" -O "$out" "$url"
  report=$("$driver" download "$url" "$out")
  cmp -s "$out" "$work/www/$file" || { echo "driver's copy of $file differs" >&2; exit 1; }
  unbuffered=$("$driver" download "$url" "$out" 0)
  rm -f "$out"
  rss_mib=$(calc "$(field peak_rss_kib <<<"$report") / 1024")
  events=$(field events <<<"$report")
  events_unbuffered=$(field events <<<"$unbuffered")
  printf '\n%s (%d bytes) into %s, best of %d runs: wall s, MiB/s, cpu s\n' "$file" "$bytes" "$2" "$runs"
  printf '  loader       %7.3f  %7.1f  %6.2f   peak RSS %.1f MiB (fsyncs before its rename)\n' \
    "$t_driver" "$(calc "$mib / $t_driver")" "$c_driver" "$rss_mib"
  printf '  curl         %7.3f  %7.1f  %6.2f\n' "$t_curl" "$(calc "$mib / $t_curl")" "$c_curl"
  printf '  curl + sync  %7.3f  %7.1f  %6.2f\n' "$t_curl_sync" "$(calc "$mib / $t_curl_sync")" "$c_curl_sync"
  printf '  wget         %7.3f  %7.1f  %6.2f   (HTTP/1.1 only)\n' "$t_wget" "$(calc "$mib / $t_wget")" "$c_wget"
  printf '  throughput loader/curl %.3f, loader/(curl + sync) %.3f, loader/wget %.3f; cpu loader/curl %.3f\n' \
    "$(calc "$t_curl / $t_driver")" "$(calc "$t_curl_sync / $t_driver")" "$(calc "$t_wget / $t_driver")" \
    "$(calc "$c_driver / $c_curl")"
  printf '  events: %s (%.0f per GiB) gathering up to 512 KiB; %s (%.0f per GiB) as libcurl delivers\n' \
    "$events" "$(calc "int($events * 1073741824 / $bytes)")" \
    "$events_unbuffered" "$(calc "int($events_unbuffered * 1073741824 / $bytes)")"
  eval "rss_${file%%.*}=$rss_mib"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
if [[ -z ${DROP_ONLY:-} ]]; then
  # A tmpfs folder shows the transfer alone: there, fsync and sync cost nothing.
  outs=("$work/out")
  if [[ -d /dev/shm ]] && (($(df --output=avail -k /dev/shm | tail -1) > 3 * 1024 * 1024)); then
    shm=$(mktemp -d /dev/shm/ql-bench-XXXXXX)
    outs+=("$shm")
  fi
  for out in "${outs[@]}"; do
    for file in 50m.bin 1g.bin; do bench_file "$file" "$out"; done
  done

  printf '\npeak RSS 1g - 50m: %.2f MiB\n' "$(calc "$rss_1g - $rss_50m")"
  probe_50m=$("$driver" checkfilesize "https://localhost:$port/50m.bin" 20 | field mean_ms)
  probe_1g=$("$driver" checkfilesize "https://localhost:$port/1g.bin" 20 | field mean_ms)
  printf 'checkfilesize, mean of 20 calls in one process: 50m %.2f ms, 1g %.2f ms, ratio 1g/50m %.3f\n' \
    "$probe_50m" "$probe_1g" "$(calc "$probe_1g / $probe_50m")"
fi

# A link that drops every 10, 50 or 100 MB (bench/drop_proxy.py), against the same relay without
# drops: each program runs in a loop until the file is whole, as a player would start the loader
# again. The loader resumes within its call; curl resumes each run with -C - and retries what it
# counts as transient.
[[ -f $work/www/1g.bin ]] || head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/www/1g.bin"
chmod 644 "$work/www/"*
# loop NAME FILE CMD...: runs CMD until it succeeds (at most 200 times); sets t_NAME and n_NAME (runs).
loop() {
  local name=$1 file=$2 runs=0 start end
  shift 2
  rm -f "$work/out/$file" "$work/out/.$file.part" "$work/out/.$file.part.state"
  start=$(date +%s.%N)
  until "$@" >/dev/null 2>&1; do
    runs=$((runs + 1))
    ((runs < 200)) || { echo "gave up after 200 runs: $*" >&2; exit 1; }
  done
  end=$(date +%s.%N)
  printf -v "t_$name" %s "$(calc "$end - $start")"
  printf -v "n_$name" %s "$((runs + 1))"
  cmp -s "$work/out/$file" "$work/www/$file" || { echo "$name's copy of $file differs" >&2; exit 1; }
  rm -f "$work/out/$file"
}
# relay DROP_BYTES: starts a relay to nginx (0: one that never drops); sets relay_port.
relay() {
  local drop=$1
  relay_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 "$root/bench/drop_proxy.py" "$relay_port" "$port" "$drop" >"$work/proxy.out" &
  proxy_pid=$!
  for _ in $(seq 50); do grep -q ready "$work/proxy.out" 2>/dev/null && break; sleep 0.1; done
}
stop_relay() { kill "$proxy_pid" 2>/dev/null; wait "$proxy_pid" 2>/dev/null || true; proxy_pid=""; }
printf '\nover a link that drops every D MB, each run in a loop until whole: wall s (runs)\n'
printf '  %-8s %5s  %-16s %-16s %-16s %10s %12s\n' file D loader "curl -C - loop" "loader, no drop" loader/curl drop/no-drop
for spec in 200m.bin:10 200m.bin:50 1g.bin:100; do
  file=${spec%%:*} drop_mb=${spec##*:}
  relay 0
  loop clean "$file" "$driver" download "https://localhost:$relay_port/$file" "$work/out/$file"
  stop_relay
  relay $((drop_mb * 1000 * 1000))
  loop drop_driver "$file" "$driver" download "https://localhost:$relay_port/$file" "$work/out/$file"
  loop drop_curl "$file" curl -sS --fail --retry 4 -C - --cacert "$roots" -o "$work/out/$file" \
    "https://localhost:$relay_port/$file"
  stop_relay
  printf '  %-8s %5s  %7.3f (%3d)    %7.3f (%3d)    %7.3f          %10.3f %12.3f\n' "$file" "$drop_mb" \
    "$t_drop_driver" "$n_drop_driver" "$t_drop_curl" "$n_drop_curl" "$t_clean" \
    "$(calc "$t_drop_driver / $t_drop_curl")" "$(calc "$t_drop_driver / $t_clean")"
done

echo
echo "requests seen by nginx (count, user agent, protocol, TLS, status):"
sort "$work/logs/access.log" | uniq -c | sort -rn
