#!/usr/bin/env bash
# Builds the JSON benchmark (kiln's JSON against RapidJSON) in a Release build directory of its
# own and runs it twice: with the allocator configured as rvl configures it, and with glibc's
# defaults (see json_bench.cpp). Inside each run the two libraries alternate round by round and
# the median of the per-round ratios is printed with its range.
#
# Usage: bench/run_json.sh [seconds per comparison] [--rounds N]
#   BENCH_JSON_BUILD_DIR overrides the build directory (default build-bench-release).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${BENCH_JSON_BUILD_DIR:-build-bench-release}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKILN_BENCH=ON -DKILN_TESTS=OFF >/dev/null
cmake --build "$dir" --target json_bench -j2
"$dir/bench/json_bench" "$@"
echo
"$dir/bench/json_bench" --glibc-defaults "$@"
