#!/usr/bin/env bash
# Memory per cached member and its user: the GUILD_CREATE of a guild with N members of realistic
# shape (bench/peers/make_guild.js, about 450 bytes of JSON each), minus the same guild without
# them. rvl: Lua memory after full collections (bench/member_memory.lua, the client's own
# `_dispatch`); discord.js: V8 heap after full collections (bench/peers/djs_memory.js, node
# --expose-gc, `guilds._add` as its GUILD_CREATE does). Goal: rvl at most discord.js's figure.
# A plain json.decode of the members is shown for scale.
#
# Usage: bench/member_memory.sh [BUILD_DIR]   (default build-bench)   BENCH_MEMBERS=1000
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
members=${BENCH_MEMBERS:-1000}
rounds=${BENCH_ROUNDS:-3}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target rvl >/dev/null
if [ ! -d bench/peers/node_modules/discord.js ]; then
  (cd bench/peers && npm ci --no-audit --no-fund >/dev/null)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node bench/peers/make_guild.js "$members" "$work/with.json" "$work/without.json"

cat > "$work/decode.lua" <<'LUA'
local json = require("json")
local file = assert(io.open(os.getenv("BENCH_WITH"), "rb"))
local text = file:read("a")
file:close()
local function memory()
    for _ = 1, 4 do collectgarbage("collect") end
    return collectgarbage("count") * 1024
end
local before = memory()
local decoded = json.decode(text)
local after = memory()
print(string.format("plain json.decode of the guild: %.0f bytes per member",
    (after - before) / #decoded.members))
LUA
export BENCH_WITH="$work/with.json" BENCH_WITHOUT="$work/without.json" BENCH_MEMBERS="$members"
KILN_LOG=warn "$build/rvl" run "$work/decode.lua" | grep bytes

for round in $(seq "$rounds"); do
  rvl=$(KILN_LOG=warn "$build/rvl" run bench/member_memory.lua | grep "bytes per member")
  djs=$(node --expose-gc bench/peers/djs_memory.js "$work/with.json" "$work/without.json" \
    "$members" | grep "bytes per member")
  echo "round $round: rvl $rvl | discord.js $djs"
done
