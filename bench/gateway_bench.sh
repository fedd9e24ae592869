#!/usr/bin/env bash
# Gateway dispatch throughput: the fake gateway (tests/fakes/discord-gateway.js) sends N
# MESSAGE_CREATE dispatches of about SIZE bytes over TLS as fast as the socket takes them; rvl
# runs bench/gateway_bench.lua, whose `_dispatch` counts them and logs out after the last one.
#
# Reports events per second (N over the time from the start of the flood to the logout's close
# frame, both on the fake's clock), rvl's CPU time per event (user + system over N, the login
# included) and rvl's peak RSS: once with rvl pinned to one core and the fake on the other, and
# once with both free to use every core.
#
# Usage: bench/gateway_bench.sh [BUILD_DIR]   (default build-bench; RelWithDebInfo)
#   BENCH_EVENTS=100000 BENCH_SIZE=1500 BENCH_RUNS=3
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
events=${BENCH_EVENTS:-100000}
size=${BENCH_SIZE:-1500}
runs=${BENCH_RUNS:-3}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target rvl >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

tests/fakes/make-certs.sh "$work/certs" >/dev/null 2>&1
export SSL_CERT_FILE="$work/certs/ca.pem"
mkfifo "$work/stdin"
exec 9<>"$work/stdin"

# Starts a fake gateway whose every connection floods; sets `port`.
start_gateway() {
  local out=$1 cpus=$2
  local plan="[{\"onIdentify\":[{\"ready\":{}},{\"flood\":$events,\"size\":$size}]}]"
  taskset -c "$cpus" node tests/fakes/discord-gateway.js --tls --cert "$work/certs/server.pem" \
    --key "$work/certs/server-key.pem" "--plan=$plan" < "$work/stdin" > "$out" 2>/dev/null &
  pids+=($!)
  port=
  for _ in $(seq 100); do
    port=$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$out")
    [ -n "$port" ] && return
    sleep 0.1
  done
  echo "fake gateway did not start" >&2
  exit 1
}

# Runs rvl once against connection `index` of the fake; prints "events_per_s us_per_event rss_kb".
run_once() {
  local port=$1 cpus=$2 out=$3 index=$4
  KILN_LOG=warn KILN_DISCORD_GATEWAY="wss://127.0.0.1:$port" \
    taskset -c "$cpus" /usr/bin/time -v -o "$work/time" "$build/rvl" run bench/gateway_bench.lua \
    > "$work/rvl.out" 2> "$work/rvl.err" || { cat "$work/rvl.err" >&2; exit 1; }
  grep -q "delivered $events events" "$work/rvl.out" || { cat "$work/rvl.out" >&2; exit 1; }
  local started ended
  for _ in $(seq 50); do
    ended=$(grep "\"event\":\"close\",\"index\":$index," "$out" | sed 's/.*"at":\([0-9]*\).*/\1/')
    [ -n "$ended" ] && break
    sleep 0.1
  done
  started=$(grep "\"event\":\"flood\",\"index\":$index," "$out" | sed 's/.*"at":\([0-9]*\).*/\1/')
  awk -v n="$events" -v ms="$((ended - started))" '
    /User time/ { user = $NF } /System time/ { sys = $NF } /Maximum resident/ { rss = $NF }
    END { printf "%d %.2f %d\n", n * 1000 / ms, (user + sys) * 1e6 / n, rss }' "$work/time"
}

measure() {
  local label=$1 rvl_cpus=$2 fake_cpus=$3
  start_gateway "$work/$label.out" "$fake_cpus"
  local best_rate=0 best_cpu=0 best_rss=0
  for run in $(seq "$runs"); do
    read -r rate cpu rss < <(run_once "$port" "$rvl_cpus" "$work/$label.out" $((run - 1)))
    if [ "$rate" -gt "$best_rate" ]; then
      best_rate=$rate best_cpu=$cpu best_rss=$rss
    fi
  done
  echo "$label: $best_rate events/s, $best_cpu us CPU per event, peak RSS $((best_rss / 1024)) MiB"
}

echo "gateway dispatch: $events MESSAGE_CREATE of ~$size bytes over TLS, best of $runs" \
     "(goal >= 50000 events/s on one core)"
cores=$(nproc)
if [ "$cores" -ge 2 ]; then
  measure "rvl-one-core" 0 1
  measure "rvl-and-fake-on-all-cores" "0-$((cores - 1))" "0-$((cores - 1))"
else
  measure "rvl-one-core" 0 0
fi
