#!/usr/bin/env bash
# Benchmark of the HTTP client against the curl command: one download of a large body over
# loopback HTTPS from nginx (with a certificate of the test CA), each side several times.
# Prints the wall times, their ratio and the peak memory of both, for two body sizes so that
# memory can be seen to stay flat, and the server's ceiling (nginx over plain HTTP).
# Not part of ctest. Run from anywhere:
#
#   bench/http/run.sh            # 512 MiB body (and 64 MiB for comparison), 3 runs each
#   RUNS=5 SIZE_MIB=1024 bench/http/run.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
runs="${RUNS:-3}"
size_mib="${SIZE_MIB:-512}"
small_mib=64

work="$(mktemp -d /tmp/http-bench-XXXXXX)"
nginx_pid=""
server_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building the client benchmark..."
g++ -std=c++20 -O2 -I"$repo/src" "$here/http_bench.cpp" "$repo/src/http/client.cpp" \
  $(pkg-config --cflags --libs libcurl) -o "$work/http_bench"

# The release server makes the test CA and a certificate for 127.0.0.1; only its files are
# used here.
mkdir -p "$work/state"
python3 "$repo/tests/server/release_server.py" --state-dir "$work/state" >"$work/report" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/report" ] && break; sleep 0.1; done
kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
server_pid=""
certs="$work/state/certs"

mkdir -p "$work/www" "$work/nginx"
truncate -s "${size_mib}M" "$work/www/large.bin"
truncate -s "${small_mib}M" "$work/www/small.bin"
chmod -R a+rX "$work"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
https_port="$(free_port)"
http_port="$(free_port)"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$https_port ssl;
    listen 127.0.0.1:$http_port;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    root $work/www;
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$http_port/small.bin" --max-time 1 -r 0-0 && break
  sleep 0.1
done

ca="$certs/ca-bundle.pem"
# Best wall time (s) and the peak resident memory (KiB) of its run, of $runs runs.
measure() {
  local best="" best_mem=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r secs mem <"$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs best_mem=$mem; fi
  done
  echo "$best $best_mem"
}

report() {
  local name=$1 mib=$2
  local url="https://127.0.0.1:$https_port/$name"
  read -r curl_s curl_kib < <(measure curl -s --cacert "$ca" -o /dev/null "$url")
  read -r ours_s ours_kib < <(measure "$work/http_bench" "$url" "$ca")
  read -r plain_s _ < <(measure curl -s -o /dev/null "http://127.0.0.1:$http_port/$name")
  awk -v mib="$mib" -v cs="$curl_s" -v os="$ours_s" -v ck="$curl_kib" -v ok="$ours_kib" \
    -v ps="$plain_s" 'BEGIN {
      printf "%5d MiB  curl %6.2f s (%7.1f MiB/s, peak %6.1f MiB)   client %6.2f s (%7.1f MiB/s, peak %6.1f MiB)   ratio %.3f   server ceiling (plain HTTP) %7.1f MiB/s\n",
        mib, cs, mib / cs, ck / 1024, os, mib / os, ok / 1024, os / cs, mib / ps }'
}

echo "best of $runs runs, loopback HTTPS from nginx:"
report small.bin "$small_mib"
report large.bin "$size_mib"
echo "target: ratio within 1.1, client peak memory the same for both sizes"
