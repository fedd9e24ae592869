#!/usr/bin/env bash
# The library's message road before and after a change, on the full path of
# bench/client_bench.sh: the fake gateway sends READY, a GUILD_CREATE, then N MESSAGE_CREATE of
# about SIZE bytes over TLS. Two floods: plain messages (no mentions, no attachments) and rich
# ones (a mentioned user with member, a role and a channel mention, two attachments; flood option
# "rich" of tests/fakes/discord-gateway.js). Per round and flood, in turn: the bare native handle
# (bench/gateway_bench.lua), the library as it was (`lua/` of BENCH_BASE, default main, through
# KILN_MODULE_PATH), the library of this tree, and this tree's library with a listener that reads
# every message's mentions and attachments (BENCH_TOUCH=1). All run the same rvl binary. The peer,
# in the same rounds and on the same fakes: discord.js's `Client` with default caches
# (bench/peers/djs_flood.js, as in bench/client_bench.sh), which builds a message's mentions and
# attachments when it receives it.
#
# Reports per client events per second, process CPU per event and peak RSS (client pinned to core
# 0, fakes to core 1), and the Lua time per event: the client's CPU per event minus the bare
# handle's in the same round. Medians over the rounds with their range, and the medians of the
# per-round ratios: Lua time after / before, and discord.js / rvl CPU per event.
#
# Usage: bench/message_bench.sh [BUILD_DIR]   (default build; RelWithDebInfo)
#   BENCH_EVENTS=100000 BENCH_SIZE=1500 BENCH_ROUNDS=5 BENCH_BASE=main
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
events=${BENCH_EVENTS:-100000}
size=${BENCH_SIZE:-1500}
rounds=${BENCH_ROUNDS:-5}
base=${BENCH_BASE:-main}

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

mkdir -p "$work/before"
git archive "$base" lua | tar -x -C "$work/before"
tests/fakes/make-certs.sh "$work/certs" >/dev/null 2>&1
export SSL_CERT_FILE="$work/certs/ca.pem"
export NODE_EXTRA_CA_CERTS="$work/certs/ca.pem"
mkfifo "$work/stdin"
exec 9<>"$work/stdin"
cores=$(nproc)
client_cpus=0
fake_cpus=$([ "$cores" -ge 2 ] && echo 1 || echo 0)

guild='{"id":"1000000000000000001","name":"Bench","icon":null,"owner_id":"1300000000000000002",
"features":[],"emojis":[],"stickers":[],"large":false,"unavailable":false,"member_count":2,
"joined_at":"2024-01-01T00:00:00.000000+00:00",
"roles":[{"id":"1000000000000000001","name":"@everyone","permissions":"1071698660929",
"position":0,"color":0,"hoist":false,"managed":false,"mentionable":false,"flags":0},
{"id":"1400000000000000001","name":"One","permissions":"0","position":1},
{"id":"1400000000000000002","name":"Two","permissions":"0","position":2}],
"members":[{"user":{"id":"1300000000000000099","username":"fakebot","discriminator":"0",
"bot":true},"roles":[],"joined_at":"2024-01-01T00:00:00.000000+00:00","deaf":false,"mute":false,
"flags":0}],"channels":[{"id":"1100000000000000001","type":0,"name":"general","position":0,
"permission_overwrites":[]}],"threads":[],"presences":[],"voice_states":[]}'
guild=$(echo "$guild" | tr -d '\n')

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

declare -A gateway_port gateway_out connection rest_port
for kind in plain rich; do
  rich=$([ "$kind" = rich ] && echo true || echo false)
  plan="[{\"onIdentify\":[{\"ready\":{}},{\"dispatch\":\"GUILD_CREATE\",\"d\":$guild},{\"delay\":300},{\"flood\":$events,\"size\":$size,\"rich\":$rich}]}]"
  start_fake discord-gateway.js "$work/gateway-$kind.out" "--plan=$plan"
  gateway_port[$kind]=$port
  gateway_out[$kind]="$work/gateway-$kind.out"
  connection[$kind]=0
  # discord.js asks REST for the gateway URL: one REST fake per flood, naming its gateway.
  start_fake discord-rest.js "$work/rest-$kind.out" "--gateway=wss://127.0.0.1:$port"
  rest_port[$kind]=$port
done

# run_once KIND FLOOD INDEX -> "events_per_s cpu_us_per_event rss_kb", the client taking
# connection INDEX of the flood's gateway. It runs in a subshell: the caller counts connections.
run_once() {
  local kind=$1 flood=$2 index=$3
  local -a cmd env_extra=()
  case "$kind" in
    raw) cmd=("$build/rvl" run bench/gateway_bench.lua) ;;
    before) cmd=("$build/rvl" run bench/message_bench.lua)
            env_extra=(KILN_MODULE_PATH="$work/before/lua") ;;
    after) cmd=("$build/rvl" run bench/message_bench.lua)
           env_extra=(KILN_MODULE_PATH="$PWD/lua") ;;
    touch) cmd=("$build/rvl" run bench/message_bench.lua)
           env_extra=(KILN_MODULE_PATH="$PWD/lua" BENCH_TOUCH=1) ;;
    djs) cmd=(node bench/peers/djs_flood.js) ;;
  esac
  env "${env_extra[@]}" KILN_LOG=warn \
    KILN_DISCORD_GATEWAY="wss://127.0.0.1:${gateway_port[$flood]}" \
    KILN_DISCORD_API="https://127.0.0.1:${rest_port[$flood]}/api/v10" \
    BENCH_API="https://127.0.0.1:${rest_port[$flood]}/api" \
    taskset -c "$client_cpus" /usr/bin/time -v -o "$work/time" "${cmd[@]}" \
    > "$work/client.out" 2> "$work/client.err" || { cat "$work/client.err" >&2; exit 1; }
  grep -q "delivered $events events" "$work/client.out" || {
    cat "$work/client.out" "$work/client.err" >&2; exit 1; }
  local out=${gateway_out[$flood]} started ended
  for _ in $(seq 50); do
    ended=$(grep "\"event\":\"close\",\"index\":$index," "$out" | sed 's/.*"at":\([0-9]*\).*/\1/')
    [ -n "$ended" ] && break
    sleep 0.1
  done
  started=$(grep "\"event\":\"flood\",\"index\":$index," "$out" | sed 's/.*"at":\([0-9]*\).*/\1/')
  local flood_cpu
  flood_cpu=$(sed -n 's/.*process CPU during the flood \([0-9.]*\) s.*/\1/p' "$work/client.out")
  awk -v n="$events" -v ms="$((ended - started))" -v cpu="$flood_cpu" '
    /Maximum resident/ { rss = $NF }
    END { printf "%d %.2f %d\n", n * 1000 / ms, cpu * 1e6 / n, rss }' "$work/time"
}

echo "message road: $events MESSAGE_CREATE of ~$size bytes over TLS, plain and rich floods," \
     "$rounds rounds, clients on core $client_cpus; library before = $base, after = this tree"
declare -A rates cpus rsses luas ratios
for round in $(seq "$rounds"); do
  for flood in plain rich; do
    next_index() { index=${connection[$flood]}; connection[$flood]=$((index + 1)); }
    next_index
    read -r raw_rate raw_cpu raw_rss < <(run_once raw "$flood" "$index")
    line="round $round $flood: raw $raw_rate/s ${raw_cpu}us"
    kinds=(before after touch djs)
    # The order flips every round, so no client always runs right after another.
    [ $((round % 2)) -eq 0 ] && kinds=(djs touch after before)
    declare -A cpu_of=() lua_of=()
    for kind in "${kinds[@]}"; do
      [ "$flood" = plain ] && [ "$kind" = touch ] && continue
      next_index
      read -r rate cpu rss < <(run_once "$kind" "$flood" "$index")
      lua=$(awk -v a="$cpu" -v b="$raw_cpu" 'BEGIN { printf "%.2f", a - b }')
      cpu_of[$kind]=$cpu
      lua_of[$kind]=$lua
      rates[$kind.$flood]+="$rate "
      cpus[$kind.$flood]+="$cpu "
      rsses[$kind.$flood]+="$((rss / 1024)) "
      luas[$kind.$flood]+="$lua "
      line+=" | $kind $rate/s ${cpu}us (over raw ${lua}us) $((rss / 1024)) MiB"
    done
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
    ratios[lua_after_before.$flood]+="$(ratio "${lua_of[after]}" "${lua_of[before]}") "
    ratios[djs_over_after.$flood]+="$(ratio "${cpu_of[djs]}" "${cpu_of[after]}") "
    if [ "$flood" = rich ]; then
      ratios[djs_over_touch.rich]+="$(ratio "${cpu_of[djs]}" "${cpu_of[touch]}") "
    fi
    echo "$line"
  done
done
median() {
  tr ' ' '\n' | grep -v '^$' | sort -n | awk '
    { r[NR] = $1 } END {
      m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%s (%s-%s)", m, r[1], r[NR] }'
}
echo "medians (min-max) over the rounds; Lua us/event = the client's CPU per event minus the bare handle's"
for key in before.plain after.plain djs.plain before.rich after.rich touch.rich djs.rich; do
  printf "%-12s events/s %s | CPU us/event %s | over raw us/event %s | peak RSS MiB %s\n" "$key" \
    "$(echo "${rates[$key]}" | median)" "$(echo "${cpus[$key]}" | median)" \
    "$(echo "${luas[$key]}" | median)" "$(echo "${rsses[$key]}" | median)"
done
echo "per-round ratios, median (min-max):"
for key in lua_after_before.plain lua_after_before.rich djs_over_after.plain djs_over_after.rich \
           djs_over_touch.rich; do
  printf "%-22s %s\n" "$key" "$(echo "${ratios[$key]}" | median)"
done
