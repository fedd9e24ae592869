#!/usr/bin/env bash
# Runs the whole test suite: unit and Lua-script tests on the normal build, the same suite on an
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the fuzz targets for a bounded number
# of runs. Exits non-zero when any stage fails.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
failed=()

stage() {
  local name=$1
  shift
  echo "==> $name"
  if ! "$@"; then
    failed+=("$name")
  fi
}

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null &&
    cmake --build "$dir" -j"$jobs" &&
    (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

# Only the tests that exercise cross-thread use (WebSocket close from another thread, cancelling
# requests and shutting the worker pools down, a UDP socket shared by senders and its receiver,
# voice connections sending, receiving and closing, the stream player thread, DAVE frames
# encrypted while the voice thread swaps keys or runs transitions, end-to-end encrypted calls
# sending while the voice thread follows the group, gateway events handed to the Lua thread) run
# under ThreadSanitizer, to keep this stage short.
tsan_tests() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_TSAN=ON >/dev/null &&
    cmake --build build-tsan -j"$jobs" --target kiln_tests &&
    (cd build-tsan && ctest --output-on-failure -j"$jobs" -R 'WebSocketCrossThread|Cancellation|WorkerPool|RuntimeShutdown|HttpClientCancel|UdpSocketCrossThread|VoiceConnectionThreads|StreamPlayer|DaveFrameCrossThread|DaveSessionCrossThread|DaveVoiceCall|GatewayDeliveriesCrossThread')
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}

stage "tests" build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "tests under ASan+UBSan" build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DKILN_SANITIZE=ON
stage "cross-thread tests under TSan" tsan_tests
stage "fuzz" scripts/fuzz.sh

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test stages passed."
