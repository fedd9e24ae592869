#!/usr/bin/env bash
# Loopback network benchmarks against the Node fakes (tests/fakes), all over TLS:
#   - HTTPS download of 100 MB: our HttpClient vs curl on the same server in the same run
#     (goal: at least 0.8x curl);
#   - WebSocket echo round trips of small text messages per second.
# Usage: bench/run_net.sh [BUILD_DIR]   (default build-bench, configured with -DKILN_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
size=${BENCH_DOWNLOAD_BYTES:-104857600}
messages=${BENCH_WS_MESSAGES:-20000}
runs=${BENCH_RUNS:-3}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_BENCH=ON >/dev/null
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

best_curl=0
for _ in $(seq "$runs"); do
  bytes_per_s=$(curl -sS -o /dev/null --cacert "$work/ca.pem" -w '%{speed_download}' "$url") ||
    { echo "curl download failed" >&2; exit 1; }
  best_curl=$(awk -v a="$best_curl" -v b="$bytes_per_s" 'BEGIN { x = b / 1e6; print (x > a ? x : a) }')
done
ours=$("$build/bench/net_bench" http "$url" "$runs")
ratio=$(awk -v a="$ours" -v b="$best_curl" 'BEGIN { printf "%.2f", a / b }')
echo "HTTPS download of $((size / 1000000)) MB (best of $runs): kiln $ours MB/s, curl $best_curl MB/s, ratio $ratio (goal >= 0.80)"

start_fake websocket.js "$work/ws.out"
rate=$("$build/bench/net_bench" ws "wss://127.0.0.1:$port/echo" "$messages")
echo "WebSocket echo over TLS: $rate messages/s ($messages round trips of a 37-byte text message)"
