#!/usr/bin/env bash
# Loopback network benchmarks against the Node fakes (tests/fakes), all over TLS:
#   - HTTPS download of 100 MiB: our HttpClient (net_bench) against curl on the same server in
#     the same run. The two alternate round by round (the order flips every round); each round
#     measures one download of each in its own process (throughput, CPU time, peak RSS), and the
#     summary is the median of the per-round ratios ours / curl with their range (min-max).
#     Goal: throughput at least 0.8x curl's, CPU at most 2x curl's. Then the same download
#     streamed to a file by both (net_bench file: a body sink writing as the bytes arrive),
#     whose peak RSS should stay under 32 MiB; the two files are compared byte for byte.
#   - WebSocket echo round trips of small text messages per second.
#
# Usage: bench/run_net.sh [BUILD_DIR]
#   BUILD_DIR defaults to build-bench-release (Release, benchmarks on, tests off: the same
#   configuration as bench/run_json.sh, so the two never rebuild each other's directory).
#   BENCH_DOWNLOAD_BYTES (default 104857600), BENCH_ROUNDS (default 7), BENCH_WS_MESSAGES
#   (default 20000).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench-release}
size=${BENCH_DOWNLOAD_BYTES:-104857600}
rounds=${BENCH_ROUNDS:-7}
messages=${BENCH_WS_MESSAGES:-20000}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKILN_BENCH=ON -DKILN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target net_bench >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/net_bench" certs "$work"
export SSL_CERT_FILE="$work/ca.pem"

# The fakes read standard input from a FIFO this script holds open: they exit when it does.
mkfifo "$work/stdin"
exec 9<>"$work/stdin"

# Starts a fake and sets `port` once it is listening.
start_fake() {
  local script=$1 out=$2
  node "tests/fakes/$script" --tls --cert "$work/server.pem" --key "$work/server-key.pem" \
    < "$work/stdin" > "$out" 2>/dev/null 9>&- &
  pids+=($!)
  port=
  for _ in $(seq 100); do
    port=$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$out")
    [ -n "$port" ] && return
    sleep 0.1
  done
  echo "fake $script did not start" >&2
  exit 1
}

start_fake http.js "$work/http.out"
url="https://127.0.0.1:$port/bytes?n=$size"

# One download in its own process. Prints "MB/s cpu_seconds peak_rss_kib".
# download_curl / download_ours [FILE]: print MB/s, CPU seconds and peak RSS (KiB) of one download
# held in memory (ours) or thrown away (curl), or, with FILE, streamed into FILE by both.
download_curl() {
  /usr/bin/time -f '%U %S %M' -o "$work/time" \
    curl -sS -o "${1:-/dev/null}" --cacert "$work/ca.pem" -w '%{speed_download}\n' "$url" > "$work/speed" ||
    { echo "curl download failed" >&2; exit 1; }
  awk -v speed="$(cat "$work/speed")" '{ printf "%.1f %.3f %d\n", speed / 1e6, $1 + $2, $3 }' "$work/time"
}
download_ours() {
  local mode=(http "$url" 1)
  [ -n "${1:-}" ] && mode=(file "$url" "$1")
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$build/bench/net_bench" "${mode[@]}" > "$work/speed" ||
    { echo "net_bench download failed" >&2; exit 1; }
  awk -v speed="$(cat "$work/speed")" '{ printf "%.1f %.3f %d\n", speed, $1 + $2, $3 }' "$work/time"
}

# A warm-up download of each (page cache, the fake's JIT) that is not counted.
download_curl > /dev/null
download_ours > /dev/null

# compare TITLE [FILE_PREFIX]: alternating rounds of both downloads and the medians of the ratios.
compare() {
  local title=$1 prefix=${2:-} ours curl_side
  echo "$title, $rounds rounds (ours vs curl):"
  printf '  %-6s %14s %14s %14s %14s %14s %14s\n' round "ours MB/s" "curl MB/s" "ours CPU s" \
    "curl CPU s" "ours RSS MiB" "curl RSS MiB"
  : > "$work/rounds"
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      ours=$(download_ours ${prefix:+"$prefix.ours"}); curl_side=$(download_curl ${prefix:+"$prefix.curl"})
    else
      curl_side=$(download_curl ${prefix:+"$prefix.curl"}); ours=$(download_ours ${prefix:+"$prefix.ours"})
    fi
    if [ -n "$prefix" ]; then
      cmp -s "$prefix.ours" "$prefix.curl" || { echo "the two files differ" >&2; exit 1; }
      rm -f "$prefix.ours" "$prefix.curl"
    fi
    read -r o_speed o_cpu o_rss <<< "$ours"
    read -r c_speed c_cpu c_rss <<< "$curl_side"
    printf '  %-6s %14s %14s %14s %14s %14.1f %14.1f\n' "$round" "$o_speed" "$c_speed" "$o_cpu" \
      "$c_cpu" "$(awk -v k="$o_rss" 'BEGIN { print k / 1024 }')" \
      "$(awk -v k="$c_rss" 'BEGIN { print k / 1024 }')"
    echo "$o_speed $c_speed $o_cpu $c_cpu $o_rss $c_rss" >> "$work/rounds"
  done
  echo "  throughput ours / curl: $(summary '$1 / $2')   (goal >= 0.80)"
  echo "  CPU time   ours / curl: $(summary '$3 / ($4 > 0 ? $4 : 0.001)')   (goal <= 2.00)"
  echo "  peak RSS   ours / curl: $(summary '$5 / $6')   (ours: $(summary '$5 / 1024') MiB${3:-})"
}

summary() {
  awk "{ print $1 }" "$work/rounds" | sort -g |
    awk '{ v[NR] = $1 } END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

compare "HTTPS download of $((size / 1048576)) MiB over loopback, body in memory (curl: /dev/null)"
compare "The same download streamed to a file by both" "$work/download" "; goal < 32 MiB"

start_fake websocket.js "$work/ws.out"
rate=$("$build/bench/net_bench" ws "wss://127.0.0.1:$port/echo" "$messages")
echo "WebSocket echo over TLS: $rate messages/s ($messages round trips of a 37-byte text message)"
