#!/usr/bin/env bash
# Voice connection benchmarks against the fake voice server (tests/fakes/discord-voice.js) on
# loopback over TLS:
#   - receive: SPEAKERS x 50 packets/s for SECONDS (AES-256-GCM rtpsize), delivered to a packet
#     callback on the event loop; prints delivered/sent, process CPU per delivered packet and the
#     delay from the fake's send to the callback (goal at 20 speakers: no loss, under 10 us CPU
#     per packet);
#   - send: CPU of the sending thread per packet (120-byte frames), AES-256-GCM and
#     XChaCha20-Poly1305, alternating round by round.
# Usage: bench/run_voice.sh [BUILD_DIR]   (default build-bench, configured with -DKILN_BENCH=ON)
# Settings: BENCH_SPEAKERS (default "1 5 20"), BENCH_SECONDS (10), BENCH_ROUNDS (5),
#           BENCH_SEND_COUNT (20000).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-bench}
speakers=${BENCH_SPEAKERS:-1 5 20}
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-5}
send_count=${BENCH_SEND_COUNT:-20000}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target voice_bench >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/voice_bench" certs "$work"
export SSL_CERT_FILE="$work/ca.pem"

# The fake reads standard input from a FIFO this script holds open: it exits when the script does.
mkfifo "$work/stdin"
exec 9<>"$work/stdin"

# Starts a fresh fake (one voice session each) and sets `base` once it is listening.
start_fake() {
  node tests/fakes/discord-voice.js --tls --cert "$work/server.pem" --key "$work/server-key.pem" \
    < "$work/stdin" > "$work/voice.out" 2>/dev/null 9>&- &
  pids+=($!)
  local port=
  for _ in $(seq 100); do
    port=$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$work/voice.out")
    [ -n "$port" ] && { base="127.0.0.1:$port"; return; }
    sleep 0.1
  done
  echo "the fake voice server did not start" >&2
  exit 1
}

stop_fake() {
  kill "${pids[-1]}" 2>/dev/null || true
  wait "${pids[-1]}" 2>/dev/null || true
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for n in $speakers; do
  start_fake
  read -r delivered sent cpu delay p99 < <("$build/bench/voice_bench" receive "$base" "$n" "$seconds")
  stop_fake
  echo "receive, $n speakers x 50 packets/s for ${seconds} s: delivered $delivered/$sent," \
       "CPU ${cpu} us per packet, delay median ${delay} ms, p99 ${p99} ms"
done

: > "$work/aes" ; : > "$work/xchacha"
for round in $(seq "$rounds"); do
  order="aes xchacha"
  [ $((round % 2)) -eq 0 ] && order="xchacha aes"
  for mode in $order; do
    start_fake
    "$build/bench/voice_bench" send "$base" "$mode" "$send_count" >> "$work/$mode"
    stop_fake
  done
done
paste "$work/xchacha" "$work/aes" | awk '{ print $1 / $2 }' > "$work/ratio"
echo "send, CPU per packet (median of $rounds rounds): AES-256-GCM $(median < "$work/aes") us," \
     "XChaCha20-Poly1305 $(median < "$work/xchacha") us;" \
     "XChaCha/AES ratio $(median < "$work/ratio") ($(sort -g "$work/ratio" | head -1)-$(sort -g "$work/ratio" | tail -1))"
