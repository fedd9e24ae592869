#!/usr/bin/env bash
# Gateway dispatch throughput with zlib-stream compression against the same run without it. The
# fake gateway (tests/fakes/discord-gateway.js) sends READY, then N MESSAGE_CREATE dispatches of
# about SIZE bytes whose contents are drawn from 64 texts of common words (so compression meets
# text rather than one repeated byte), over TLS as fast as the socket takes them. `rvl` runs
# bench/gateway_bench.lua twice per round, once with KILN_DISCORD_COMPRESS=zlib-stream (the fake
# then deflates every payload into one zlib stream, made before the flood starts) and once
# without; the order flips every round.
#
# Reports per run: events per second (N over the time from the start of the flood to the client's
# close frame, on the fake's clock), CPU per event during the flood (the process CPU the client
# counted from its first MESSAGE_CREATE to the end of the flood, over N), and the bytes of the
# flood's WebSocket frames; then the medians of the per-round ratios (compressed / plain) with
# their range, and the load average. Client pinned to core 0, fake to core 1.
#
# Usage: bench/gateway_zlib_bench.sh [BUILD_DIR]   (default build-bench; RelWithDebInfo)
#   BENCH_EVENTS=30000 BENCH_SIZE=1500 BENCH_ROUNDS=5
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
events=${BENCH_EVENTS:-30000}
size=${BENCH_SIZE:-1500}
rounds=${BENCH_ROUNDS:-5}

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
client_cpus=0
fake_cpus=$([ "$(nproc)" -ge 2 ] && echo 1 || echo 0)

plan="[{\"onIdentify\":[{\"ready\":{}},{\"flood\":$events,\"size\":$size,\"varied\":true}]}]"
taskset -c "$fake_cpus" node tests/fakes/discord-gateway.js --tls --cert "$work/certs/server.pem" \
  --key "$work/certs/server-key.pem" "--plan=$plan" < "$work/stdin" > "$work/gateway.out" \
  2>/dev/null &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$work/gateway.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "fake gateway did not start" >&2; exit 1; }

# Runs rvl against connection `index` of the fake, compressed or not; prints
# "events_per_s flood_us_per_event wire_bytes".
run_once() {
  local compress=$1 index=$2
  KILN_LOG=warn KILN_DISCORD_GATEWAY="wss://127.0.0.1:$port" KILN_DISCORD_COMPRESS="$compress" \
    taskset -c "$client_cpus" "$build/rvl" run bench/gateway_bench.lua \
    > "$work/client.out" 2> "$work/client.err" || { cat "$work/client.err" >&2; exit 1; }
  grep -q "delivered $events events" "$work/client.out" || {
    cat "$work/client.out" "$work/client.err" >&2; exit 1; }
  local started ended bytes
  for _ in $(seq 50); do
    ended=$(grep "\"event\":\"close\",\"index\":$index," "$work/gateway.out" \
      | sed 's/.*"at":\([0-9]*\).*/\1/')
    [ -n "$ended" ] && break
    sleep 0.1
  done
  started=$(grep "\"event\":\"flood\",\"index\":$index," "$work/gateway.out" \
    | sed 's/.*"at":\([0-9]*\).*/\1/')
  bytes=$(grep "\"event\":\"flooded\",\"index\":$index," "$work/gateway.out" \
    | sed 's/.*"bytes":\([0-9]*\).*/\1/')
  local flood_cpu
  flood_cpu=$(sed -n 's/.*process CPU during the flood \([0-9.]*\) s.*/\1/p' "$work/client.out")
  awk -v n="$events" -v ms="$((ended - started))" -v cpu="$flood_cpu" -v bytes="$bytes" \
    'BEGIN { printf "%d %.2f %d\n", n * 1000 / ms, cpu * 1e6 / n, bytes }'
}

echo "gateway dispatch with zlib-stream vs without: READY, then $events MESSAGE_CREATE of" \
     "~$size bytes of text over TLS into a counting handler; $rounds alternating rounds"
index=0
rate_ratios=()
cpu_ratios=()
byte_ratios=()
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order=(zlib-stream off); else order=(off zlib-stream); fi
  for mode in "${order[@]}"; do
    read -r rate cpu bytes < <(run_once "$mode" "$index")
    index=$((index + 1))
    if [ "$mode" = zlib-stream ]; then
      z_rate=$rate z_cpu=$cpu z_bytes=$bytes
    else
      p_rate=$rate p_cpu=$cpu p_bytes=$bytes
    fi
  done
  rate_ratios+=("$(awk -v a="$z_rate" -v b="$p_rate" 'BEGIN { printf "%.3f", a / b }')")
  cpu_ratios+=("$(awk -v a="$z_cpu" -v b="$p_cpu" 'BEGIN { printf "%.3f", a / b }')")
  byte_ratios+=("$(awk -v a="$p_bytes" -v b="$z_bytes" 'BEGIN { printf "%.3f", a / b }')")
  printf "round %d: zlib-stream %d events/s, %s us CPU/event, %d bytes | plain %d events/s, %s us CPU/event, %d bytes\n" \
    "$round" "$z_rate" "$z_cpu" "$z_bytes" "$p_rate" "$p_cpu" "$p_bytes"
done
median() {
  sort -n | awk -v label="$1" '
    { r[NR] = $1 } END {
      median = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%s: median %.2fx (%.2f-%.2f)\n", label, median, r[1], r[NR] }'
}
printf '%s\n' "${rate_ratios[@]}" | median "zlib-stream / plain events per second"
printf '%s\n' "${cpu_ratios[@]}" | median "zlib-stream / plain CPU per event"
printf '%s\n' "${byte_ratios[@]}" | median "plain / zlib-stream bytes on the wire"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
