#!/usr/bin/env bash
# Loss-free soak: tsstreamer at 50 Mbit/s with -F 10:10 -e 1 into
# tsfeed -h 1 -F 2 -r under the simulator for SECONDS (default 120), then the
# same without FEC or drops into tsfeed -r. Reports frames received, dropped,
# recovered and lost, and whether each capture equals the stream sent.
#   bench/soak.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
build=${2:-build/bench}
if [[ ! -x "$build/bench/capture_check" || ! -x "$build/streamer/tsstreamer" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTSBOARD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

# One pass of the file is 10000 whole frames (69994 packets and the 6 the
# streamer inserts), a multiple of the 10 x 10 matrix: passes never cut one.
"$build/tools/tsgen" -n 69994 -o "$work/sample.ts"
"$build/tools/tsexpect" -o "$work/expected.ts" "$work/sample.ts"

port=$((20000 + RANDOM % 30000))
wait_bound() { for _ in $(seq 100); do ss -uln | grep -q ":$1 " && return; sleep 0.05; done; }
counter() { grep -a "^$1 = " "$2" | tail -n 1 | sed 's/.* = //'; }

echo "== soak with FEC: tsstreamer -b 50 -F 10:10 -e 1 -l into tsfeed -h 1 -F 2 -r, ${seconds} s"
"$build/sim/boardsim" --dir "$work/fec" -- "$build/bridge/tsfeed" -h 1 -F 2 -r "$port" \
  >"$work/fec.out" 2>&1 &
feed=$!; pids+=("$feed")
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$port" -b 50 -F 10:10 -e 1 -l >/dev/null &
streamer=$!; pids+=("$streamer")
sleep "$seconds"
kill "$streamer"; wait "$streamer" 2>/dev/null || true
sleep 3.5 # the driver's hold time, then one more statistics poll
kill -INT "$feed"; wait "$feed" || true
tr '\b' '\n' <"$work/fec.out" >"$work/fec.txt"
echo "dropped by the sender (and seen missing): $(counter 'AV-Data Packets dropped' "$work/fec.txt")"
echo "recovered from FEC:                       $(counter 'AV-Data Packets recovered' "$work/fec.txt")"
echo "lost (not recovered):                     $(counter 'AV-Data Packets lost' "$work/fec.txt")"
fec_ok=0
"$build/bench/capture_check" "$work/expected.ts" "$work/fec/tsdma0.out" || fec_ok=1

port=$((port + 6))
echo
echo "== soak without FEC: tsstreamer -b 50 -l into tsfeed -r, ${seconds} s"
"$build/sim/boardsim" --dir "$work/plain" -- "$build/bridge/tsfeed" -r "$port" \
  >/dev/null 2>"$work/plain.err" &
feed=$!; pids+=("$feed")
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$port" -b 50 -l >/dev/null &
streamer=$!; pids+=("$streamer")
sleep "$seconds"
kill "$streamer"; wait "$streamer" 2>/dev/null || true
sleep 0.5
kill -INT "$feed"
printf 'x' >"/dev/udp/127.0.0.1/$port" # the receive loop sees the stop after a datagram
wait "$feed" 2>/dev/null || true
echo "loss reports of tsfeed: $(grep -c 'RTP lost packets' "$work/plain.err" || true)"
plain_ok=0
"$build/bench/capture_check" "$work/expected.ts" "$work/plain/tsdma0.out" || plain_ok=1

echo
if [[ $fec_ok -eq 0 && $plain_ok -eq 0 ]]; then
  echo "soak: no unrecovered loss; both captures equal the stream sent (up to where it was stopped)"
else
  echo "soak: LOSS or a wrong capture, see above"
  exit 1
fi
