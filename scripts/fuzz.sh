#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded number of iterations over
# its seed corpus. FUZZ_RUNS overrides the iteration count.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${FUZZ_RUNS:-20000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKILN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"

status=0
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="fuzz/corpus/${name#fuzz_}"
  work="build-fuzz/corpus/${name#fuzz_}"
  mkdir -p "$work"
  echo "--> $name ($runs runs)"
  if ! "$target" -runs="$runs" -max_len=65536 -timeout=10 "$work" "$seeds" 2>"build-fuzz/$name.log"; then
    tail -40 "build-fuzz/$name.log"
    status=1
  fi
done
exit $status
