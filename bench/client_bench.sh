#!/usr/bin/env bash
# The full library road: the fake gateway (tests/fakes/discord-gateway.js) sends READY, the
# GUILD_CREATE of its guild and channel, then N MESSAGE_CREATE dispatches of about SIZE bytes
# over TLS as fast as the socket takes them. Two clients take turns, round by round, on the same
# fake: `rvl` running bench/client_bench.lua (a `Client` with default options and a counting
# messageCreate listener) and Node.js running bench/peers/djs_flood.js (discord.js's `Client`
# with default caches, JSON and no compression, installed into bench/peers by this script).
#
# Each round also runs bench/gateway_bench.lua (the bare native handle, no library) for scale.
# Reports, per client, events per second (N over the time from the start of the flood to the
# client's close frame, both on the fake's clock), CPU per event (the process CPU the client
# counted from its first message to the end of the flood, over N) and peak RSS, each client pinned to core 0 (the fakes on core 1), and the load average
# after the round; then the median of the per-round ratios rvl / discord.js with their range.
#
# Usage: bench/client_bench.sh [BUILD_DIR]   (default build-bench; RelWithDebInfo)
#   BENCH_EVENTS=100000 BENCH_SIZE=1500 BENCH_ROUNDS=5
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
events=${BENCH_EVENTS:-100000}
size=${BENCH_SIZE:-1500}
rounds=${BENCH_ROUNDS:-5}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target rvl >/dev/null
if [ ! -d bench/peers/node_modules/discord.js ]; then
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

guild='{"id":"1000000000000000001","name":"Bench","icon":null,"owner_id":"1300000000000000002",
"afk_timeout":300,"verification_level":0,"default_message_notifications":0,
"explicit_content_filter":0,"mfa_level":0,"nsfw_level":0,"premium_tier":0,"system_channel_flags":0,
"preferred_locale":"en-US","features":[],"emojis":[],"stickers":[],"large":false,
"unavailable":false,"member_count":2,"joined_at":"2024-01-01T00:00:00.000000+00:00",
"roles":[{"id":"1000000000000000001","name":"@everyone","permissions":"1071698660929",
"position":0,"color":0,"hoist":false,"managed":false,"mentionable":false,"flags":0}],
"members":[{"user":{"id":"1300000000000000099","username":"fakebot","discriminator":"0",
"bot":true},"roles":[],"joined_at":"2024-01-01T00:00:00.000000+00:00","deaf":false,"mute":false,
"flags":0}],"channels":[{"id":"1100000000000000001","type":0,"name":"general","position":0,
"permission_overwrites":[],"nsfw":false,"parent_id":null,"last_message_id":null,
"rate_limit_per_user":0,"topic":null}],"threads":[],"presences":[],"voice_states":[],
"stage_instances":[],"guild_scheduled_events":[],"soundboard_sounds":[]}'
guild=$(echo "$guild" | tr -d '\n')
plan="[{\"onIdentify\":[{\"ready\":{}},{\"dispatch\":\"GUILD_CREATE\",\"d\":$guild},{\"delay\":300},{\"flood\":$events,\"size\":$size}]}]"

# Starts a fake (script, output file, extra arguments...); sets `port`.
start_fake() {
  local script=$1 out=$2
  shift 2
  taskset -c "$fake_cpus" node "tests/fakes/$script" --tls --cert "$work/certs/server.pem" \
    --key "$work/certs/server-key.pem" "$@" < "$work/stdin" > "$out" 2>/dev/null &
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

start_fake discord-gateway.js "$work/gateway.out" "--plan=$plan"
gateway_port=$port
start_fake discord-rest.js "$work/rest.out" "--gateway=wss://127.0.0.1:$gateway_port"
rest_port=$port

# Runs one client against connection `index` of the fake; prints "events_per_s us_per_event rss_kb".
run_once() {
  local kind=$1 index=$2
  local cmd
  if [ "$kind" = rvl ]; then
    cmd=("$build/rvl" run bench/client_bench.lua)
  elif [ "$kind" = raw ]; then
    cmd=("$build/rvl" run bench/gateway_bench.lua)
  else
    cmd=(node bench/peers/djs_flood.js)
  fi
  KILN_LOG=warn KILN_DISCORD_GATEWAY="wss://127.0.0.1:$gateway_port" \
    BENCH_API="https://127.0.0.1:$rest_port/api" \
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
  # CPU per event: the process CPU the client measured from its first message to the end of the
  # flood (start-up and login left out, which favours nobody).
  local flood_cpu
  flood_cpu=$(sed -n 's/.*process CPU during the flood \([0-9.]*\) s.*/\1/p' "$work/client.out")
  awk -v n="$events" -v ms="$((ended - started))" -v cpu="$flood_cpu" '
    /Maximum resident/ { rss = $NF }
    END { printf "%d %.2f %d\n", n * 1000 / ms, cpu * 1e6 / n, rss }' "$work/time"
}

echo "full library road: READY + GUILD_CREATE, then $events MESSAGE_CREATE of ~$size bytes over" \
     "TLS into a Client with a counting listener; $rounds alternating rounds, clients on core" \
     "$client_cpus (goal: rvl >= 1.5x discord.js events/s)"
index=0
ratios=()
cpu_ratios=()
for round in $(seq "$rounds"); do
  read -r raw_rate raw_cpu raw_rss < <(run_once raw "$index")
  index=$((index + 1))
  read -r rvl_rate rvl_cpu rvl_rss < <(run_once rvl "$index")
  index=$((index + 1))
  read -r djs_rate djs_cpu djs_rss < <(run_once djs "$index")
  index=$((index + 1))
  ratio=$(awk -v a="$rvl_rate" -v b="$djs_rate" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  cpu_ratios+=("$(awk -v a="$djs_cpu" -v b="$rvl_cpu" 'BEGIN { printf "%.2f", a / b }')")
  printf "round %d: rvl %d events/s, %s us CPU/event, peak RSS %d MiB | discord.js %d events/s, %s us CPU/event, peak RSS %d MiB | ratio %s | raw handle %d events/s, %s us CPU/event | load %s\n" \
    "$round" "$rvl_rate" "$rvl_cpu" "$((rvl_rss / 1024))" "$djs_rate" "$djs_cpu" \
    "$((djs_rss / 1024))" "$ratio" "$raw_rate" "$raw_cpu" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
median() {
  sort -n | awk -v label="$1" '
    { r[NR] = $1 } END {
      median = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%s: median %.2fx (%.2f-%.2f)\n", label, median, r[1], r[NR] }'
}
printf '%s\n' "${ratios[@]}" | median "rvl / discord.js events per second"
# CPU per event is the steadier figure on a shared machine: events per second also depend on
# how fast the fake gets to write, and other processes share the cores.
printf '%s\n' "${cpu_ratios[@]}" | median "discord.js / rvl CPU per event"
