#!/usr/bin/env bash
# Builds the JSON benchmark (kiln::Json against RapidJSON) in an optimised build of its own and
# runs it twice: with the allocator configured as rvl configures it, and with glibc's defaults
# (see json_bench.cpp).
# Optional argument: seconds per measurement (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKILN_BENCH=ON -DKILN_TESTS=OFF >/dev/null
cmake --build "$dir" --target json_bench -j"$(nproc)"
"$dir/bench/json_bench" "$@"
echo
"$dir/bench/json_bench" --glibc-defaults "$@"
