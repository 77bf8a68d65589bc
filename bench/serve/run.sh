#!/usr/bin/env bash
# Serves one 100 MB take to wrk with random byte-range requests, first from
# the review server, then from nginx with the same file, both on 127.0.0.1,
# and prints the ratio of their throughputs. Run as root on Debian 12 from
# anywhere; VELTRIX_BINARY names the program (default: build/veltrix).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
binary=${VELTRIX_BINARY:-$root/build/veltrix}
seconds=${BENCH_SECONDS:-5}
rounds=${BENCH_ROUNDS:-3}
connections=${BENCH_CONNECTIONS:-8}

source "$root/scripts/lib.sh"
# The nginx package would start nginx on port 80 of every address; this run
# starts its own on 127.0.0.1 only, so services are kept from starting while
# it installs.
policy=/usr/sbin/policy-rc.d
ownPolicy=""
if ! command -v nginx >/dev/null && [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && ownPolicy=1
fi
installed=0
install_packages wrk nginx || installed=$?
[[ -z $ownPolicy ]] || rm -f "$policy"
((installed == 0)) || exit "$installed"
[[ -x $binary ]] || { echo "no program at $binary (build it first)" >&2; exit 1; }

work=$(mktemp -d /tmp/veltrix-serve-bench-XXXXXX)
server=""
nginxPid=""
cleanup() {
  [[ -n $nginxPid ]] && kill "$nginxPid" 2>/dev/null && wait "$nginxPid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  [[ -n $server ]] && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nginx's workers read the file as an unprivileged user

fileBytes=$((100 * 1000 * 1000))
head -c "$fileBytes" /dev/urandom >"$work/take.mov"
chmod 644 "$work/take.mov"
printf '[{"ID":"r1","Line":"Bench","Old":null,"New":{"ID":"t1","Name":"Take","Path":"%s","Start":0,"End":1}}]' \
  "$work/take.mov" >"$work/board.json"

# The review server stops when its standard input ends: hold it open on fd 3.
mkfifo "$work/stdin"
"$binary" phone "$work" 127.0.0.1 <"$work/stdin" >"$work/url" &
server=$!
exec 3>"$work/stdin"
for _ in $(seq 100); do [[ -s $work/url ]] && break; sleep 0.05; done
url=$(head -n1 "$work/url")
[[ $url == http://127.0.0.1:* ]] || { echo "review server did not start" >&2; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  types { video/quicktime mov; }
  server {
    listen 127.0.0.1:$port;
    root $work;
  }
}
CONF
nginx -c "$work/nginx.conf" 3>&- &
nginxPid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/take.mov" -r 0-0 && break
  sleep 0.05
done

# Both servers must answer a range with exactly its bytes before they race.
check() {
  local target=$1 got
  got=$(curl -s -o "$work/part" -w '%{http_code} %{size_download}' -r 1000-1999 "$target")
  [[ $got == "206 1000" ]] && cmp -s "$work/part" <(tail -c +1001 "$work/take.mov" | head -c 1000) || {
    echo "wrong range answer from $target: $got" >&2
    exit 1
  }
}

# Requests per second of one wrk run; fails on any error answer.
measure() {
  local target=$1 path=$2 span=$3 out
  out=$(FILE_BYTES=$fileBytes RANGE_BYTES=$span TARGET_PATH=$path \
        wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/ranges.lua" "$target")
  if grep -q "Non-2xx" <<<"$out"; then
    echo "$out" >&2
    echo "unexpected answers from $target" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

prefix=${url#http://127.0.0.1:*/}
prefix=/${prefix}
check "${url}media/t1"
check "http://127.0.0.1:$port/take.mov"
# Rounds alternate between the two servers and each keeps its best, so that
# load from elsewhere on the machine hits both alike.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
for span in $((1 << 20)) $((64 << 10)); do
  measure "$url" "${prefix}media/t1" "$span" >/dev/null  # warm the page cache
  ours=0
  theirs=0
  for _ in $(seq "$rounds"); do
    ours=$(best "$ours" "$(measure "$url" "${prefix}media/t1" "$span")")
    theirs=$(best "$theirs" "$(measure "http://127.0.0.1:$port" /take.mov "$span")")
  done
  awk -v span="$span" -v a="$ours" -v b="$theirs" 'BEGIN {
    printf "ranges of %7d bytes: veltrix %9.1f req/s (%7.1f MB/s), nginx %9.1f req/s (%7.1f MB/s), ratio %.2f\n",
      span, a, a * span / 1e6, b, b * span / 1e6, a / b }'
done
