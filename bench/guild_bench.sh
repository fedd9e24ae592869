#!/usr/bin/env bash
# Guild hydration and permission maths beside discord.js, round by round:
#   * hydration: CPU time of one GUILD_CREATE of a guild with N members (bench/peers/make_guild.js,
#     21 roles, about 500 bytes of JSON per member) on a fresh client: rvl through the client's
#     own `_dispatch` (bench/guild_bench.lua), discord.js through `guilds._add` (the path of its
#     GUILD_CREATE, bench/peers/djs_guild.js); JSON decoding is not timed; median of REPEAT runs
#     per round;
#   * permissions: calls per second of the text channel's permissionsFor(member), on the same
#     guild with 20 overwrites on that channel (bench/peers/add_overwrites.js) and a member with
#     two or more roles.
# Prints each round and the median of the per-round ratios rvl / discord.js with their range.
#
# Usage: bench/guild_bench.sh [BUILD_DIR]   (default build-bench)
#   BENCH_MEMBERS=1000 BENCH_ROUNDS=5 BENCH_REPEAT=20 BENCH_CALLS=200000
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
members=${BENCH_MEMBERS:-1000}
rounds=${BENCH_ROUNDS:-5}
repeat=${BENCH_REPEAT:-20}
export BENCH_CALLS=${BENCH_CALLS:-200000}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target rvl >/dev/null
if [ ! -d bench/peers/node_modules/discord.js ]; then
  (cd bench/peers && npm ci --no-audit --no-fund >/dev/null)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node bench/peers/make_guild.js "$members" "$work/with.json" "$work/without.json" >/dev/null
target=$(node bench/peers/add_overwrites.js "$work/with.json" "$work/perms.json")

number() { sed -E 's/^[a-z \/]+ ([0-9.]+).*/\1/'; }
hydrate_ratios=()
perms_ratios=()
for round in $(seq "$rounds"); do
  rvl_h=$(BENCH_MODE=hydrate BENCH_FILE="$work/with.json" BENCH_REPEAT="$repeat" KILN_LOG=warn \
    "$build/rvl" run bench/guild_bench.lua | grep "hydrate ms")
  djs_h=$(node --expose-gc bench/peers/djs_guild.js hydrate "$work/with.json" "$repeat" | grep "hydrate ms")
  rvl_p=$(BENCH_MODE=perms BENCH_FILE="$work/perms.json" BENCH_MEMBER="$target" KILN_LOG=warn \
    "$build/rvl" run bench/guild_bench.lua | grep "perms calls")
  djs_p=$(node --expose-gc bench/peers/djs_guild.js perms "$work/perms.json" "$target" | grep "perms calls")
  echo "round $round: rvl $rvl_h | discord.js $djs_h"
  echo "round $round: rvl $rvl_p | discord.js $djs_p"
  hydrate_ratios+=("$(echo "$rvl_h" | number) $(echo "$djs_h" | number)")
  perms_ratios+=("$(echo "$rvl_p" | number) $(echo "$djs_p" | number)")
done

summary() {
  local label=$1 invert=$2
  shift 2
  printf '%s\n' "$@" | awk -v invert="$invert" '{ print (invert ? $2 / $1 : $1 / $2) }' | sort -g |
    awk -v label="$label" '{ r[NR] = $1 }
      END { printf "%s: median %.2fx (%.2f-%.2f) over %d rounds\n", label, r[int((NR + 1) / 2)],
            r[1], r[NR], NR }'
}
summary "hydration speed rvl / discord.js (discord.js ms over rvl ms)" 1 "${hydrate_ratios[@]}"
summary "permissionsFor calls/s rvl / discord.js" 0 "${perms_ratios[@]}"
