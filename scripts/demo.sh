#!/usr/bin/env bash
# The main job on the simulated board: build, make a sample stream with our
# own generator, then
#   1. feed it from a file into the TS DMA device, with the bitrate meter;
#   2. stream it with tsstreamer as paced RTP into tsfeed's receive mode;
#   3. stream it with SMPTE 2022-1 FEC and 2 % of the frames dropped into
#      tsfeed's driver offload, where the driver rebuilds the lost frames;
# and check each time that the device captured the stream complete.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSBOARD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
boardsim="$build/sim/boardsim"

work=$(mktemp -d "${TMPDIR:-/tmp}/tsboard-demo.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# check_capture EXPECTED BOARD_DIR
check_capture() {
  if cmp -s "$1" "$2/tsdma0.out"; then
    echo "== capture check: the device received $(stat -c %s "$1") bytes, complete and unchanged"
  else
    echo "== capture check FAILED: the device capture differs from the stream" >&2
    exit 1
  fi
}

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    ss -uln | grep -qE ":($port|$((port + 2))|$((port + 4))) " || { echo "$port"; return; }
  done
  echo 25004
}

wait_bound() {
  for _ in $(seq 100); do ss -uln | grep -q ":$1 " && return; sleep 0.05; done
}

sample="$work/sample.ts"
"$build/tools/tsgen" -n 80000 -o "$sample" # 15 MB of 188-byte packets

echo "== 1. tsfeed -f: feeding the file into /dev/tsdma0 at a modelled 20 Mbit/s"
echo "   (the meter shows kbit/s in place, every 3 seconds)"
"$boardsim" --dir "$work/board1" --tsdma-rate 20000000 -- "$build/bridge/tsfeed" -f "$sample"
echo
check_capture "$sample" "$work/board1"

echo
echo "== 2. tsstreamer -b 20 as RTP into tsfeed -r (the meter runs while the stream flows)"
port=$(free_port)
"$boardsim" --dir "$work/board2" -- "$build/bridge/tsfeed" -r "$port" &
pids+=($!)
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$sample" -p "$port" -b 20
echo
echo "   stopping tsfeed: SIGINT, then one short datagram, after which its loop sees the stop:"
kill -INT "${pids[-1]}"
printf 'x' >"/dev/udp/127.0.0.1/$port"
wait "${pids[-1]}" 2>/dev/null || true
echo
"$build/tools/tsexpect" -o "$work/expected.ts" "$sample"
check_capture "$work/expected.ts" "$work/board2"
echo "   (the stream carries the streamer's discontinuity marking; whole 7-packet frames only)"

echo
echo "== 3. tsstreamer -F 10:5 -e 2 (column FEC to port+2, row FEC to port+4, 2 % of the frames"
echo "   dropped) into tsfeed -h 1 -F 2: the simulated driver receives and repairs the stream,"
echo "   tsfeed shows its statistics every 2 seconds"
port=$(free_port)
"$boardsim" --dir "$work/board3" -- "$build/bridge/tsfeed" -h 1 -F 2 -r "$port" &
pids+=($!)
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$sample" -p "$port" -b 20 -F 10:5 -e 2
sleep 3.5 # one more statistics poll after the end of the stream
echo
echo "   stopping tsfeed with SIGINT: it takes the sockets back and shows every counter once more:"
kill -INT "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
echo
check_capture "$work/expected.ts" "$work/board3"
echo "   (every frame the streamer dropped was rebuilt from the FEC by the driver)"
