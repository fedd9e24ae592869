#!/usr/bin/env bash
# Gateway dispatch throughput beside the Node.js gateway client: the fake gateway
# (tests/fakes/discord-gateway.js) sends READY, then N MESSAGE_CREATE dispatches of about SIZE
# bytes over TLS as fast as the socket takes them. Two clients take turns, round by round, on the
# same fake: `rvl` running bench/gateway_bench.lua (the bare `_discord` handle, whose `_dispatch`
# receives every event as Lua tables and counts them) and Node.js running
# bench/peers/djs_ws_flood.js (@discordjs/ws's WebSocketManager, JSON, no compression, a counting
# dispatch listener; installed into bench/peers by this script from its lock file).
#
# Reports per client and round: events per second (N over the time from the start of the flood to
# the client's close frame, both on the fake's clock), CPU per event during the flood (the process
# CPU the client counted from its first MESSAGE_CREATE to the end of the flood, over N), CPU per
# event of the whole process (user + system from /usr/bin/time over N, start-up and login
# included) and peak RSS; each client pinned to core 0 and the fake to core 1. Then the medians of
# the per-round ratios with their range.
#
# Usage: bench/gateway_bench.sh [BUILD_DIR]   (default build-bench; RelWithDebInfo)
#   BENCH_EVENTS=100000 BENCH_SIZE=1500 BENCH_ROUNDS=5
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
events=${BENCH_EVENTS:-100000}
size=${BENCH_SIZE:-1500}
rounds=${BENCH_ROUNDS:-5}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target rvl >/dev/null
if [ ! -d bench/peers/node_modules/@discordjs/ws ] ||
   ! grep -q '"version": "2.0.4"' bench/peers/node_modules/@discordjs/ws/package.json; then
  (cd bench/peers && npm ci --no-audit --no-fund >/dev/null)
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

tests/fakes/make-certs.sh "$work/certs" >/dev/null 2>&1
export SSL_CERT_FILE="$work/certs/ca.pem"
export NODE_EXTRA_CA_CERTS="$work/certs/ca.pem"
mkfifo "$work/stdin"
exec 9<>"$work/stdin"
cores=$(nproc)
client_cpus=0
fake_cpus=$([ "$cores" -ge 2 ] && echo 1 || echo 0)

plan="[{\"onIdentify\":[{\"ready\":{}},{\"flood\":$events,\"size\":$size}]}]"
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

# Runs one client against connection `index` of the fake; prints
# "events_per_s flood_us_per_event process_us_per_event rss_kb".
run_once() {
  local kind=$1 index=$2
  local cmd
  if [ "$kind" = rvl ]; then
    cmd=("$build/rvl" run bench/gateway_bench.lua)
  else
    cmd=(node bench/peers/djs_ws_flood.js)
  fi
  KILN_LOG=warn KILN_DISCORD_GATEWAY="wss://127.0.0.1:$port" \
    BENCH_GATEWAY="wss://127.0.0.1:$port" \
    taskset -c "$client_cpus" /usr/bin/time -v -o "$work/time" "${cmd[@]}" \
    > "$work/client.out" 2> "$work/client.err" || { cat "$work/client.err" >&2; exit 1; }
  grep -q "delivered $events events" "$work/client.out" || {
    cat "$work/client.out" "$work/client.err" >&2; exit 1; }
  local started ended
  for _ in $(seq 50); do
    ended=$(grep "\"event\":\"close\",\"index\":$index," "$work/gateway.out" \
      | sed 's/.*"at":\([0-9]*\).*/\1/')
    [ -n "$ended" ] && break
    sleep 0.1
  done
  started=$(grep "\"event\":\"flood\",\"index\":$index," "$work/gateway.out" \
    | sed 's/.*"at":\([0-9]*\).*/\1/')
  local flood_cpu
  flood_cpu=$(sed -n 's/.*process CPU during the flood \([0-9.]*\) s.*/\1/p' "$work/client.out")
  awk -v n="$events" -v ms="$((ended - started))" -v cpu="$flood_cpu" '
    /User time/ { user = $NF } /System time/ { sys = $NF } /Maximum resident/ { rss = $NF }
    END { printf "%d %.2f %.2f %d\n", n * 1000 / ms, cpu * 1e6 / n, (user + sys) * 1e6 / n, rss }' \
    "$work/time"
}

echo "gateway dispatch: READY, then $events MESSAGE_CREATE of ~$size bytes over TLS into a" \
     "counting handler; $rounds alternating rounds, clients on core $client_cpus, fake on core" \
     "$fake_cpus (goal: rvl >= 2x @discordjs/ws events/s and <= 4 us CPU per event)"
index=0
rate_ratios=()
cpu_ratios=()
for round in $(seq "$rounds"); do
  # The order flips every round, so neither client always runs on a machine the other warmed.
  if [ $((round % 2)) -eq 1 ]; then order=(rvl ws); else order=(ws rvl); fi
  for kind in "${order[@]}"; do
    read -r rate cpu process_cpu rss < <(run_once "$kind" "$index")
    index=$((index + 1))
    if [ "$kind" = rvl ]; then
      rvl_rate=$rate rvl_cpu=$cpu rvl_process=$process_cpu rvl_rss=$rss
    else
      ws_rate=$rate ws_cpu=$cpu ws_process=$process_cpu ws_rss=$rss
    fi
  done
  ratio=$(awk -v a="$rvl_rate" -v b="$ws_rate" 'BEGIN { printf "%.2f", a / b }')
  rate_ratios+=("$ratio")
  cpu_ratios+=("$(awk -v a="$ws_cpu" -v b="$rvl_cpu" 'BEGIN { printf "%.2f", a / b }')")
  printf "round %d: rvl %d events/s, %s us CPU/event (%s whole process), peak RSS %d MiB | @discordjs/ws %d events/s, %s us CPU/event (%s whole process), peak RSS %d MiB | ratio %s\n" \
    "$round" "$rvl_rate" "$rvl_cpu" "$rvl_process" "$((rvl_rss / 1024))" "$ws_rate" "$ws_cpu" \
    "$ws_process" "$((ws_rss / 1024))" "$ratio"
done
median() {
  sort -n | awk -v label="$1" '
    { r[NR] = $1 } END {
      median = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%s: median %.2fx (%.2f-%.2f)\n", label, median, r[1], r[NR] }'
}
printf '%s\n' "${rate_ratios[@]}" | median "rvl / @discordjs/ws events per second"
printf '%s\n' "${cpu_ratios[@]}" | median "@discordjs/ws / rvl CPU per event"
