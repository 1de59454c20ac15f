#!/usr/bin/env bash
# The main job on the simulated board: build, make a sample stream with our
# own generator, then
#   1. feed it from a file into the TS DMA device, with the bitrate meter;
#   2. stream it with tsstreamer as paced RTP into tsfeed's receive mode;
#   3. stream it with SMPTE 2022-1 FEC and 1 % of the frames dropped into
#      tsfeed's driver offload, where the driver rebuilds the lost frames;
# and check each time that the device captured the stream complete. Ends with
# one verdict line; on a failure the work directory is kept and named.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --demo

# The directory the README's examples use.
build=build
# Every program the README's examples use (cmake/DemoPrograms.cmake lists
# them; the README check runs the examples on exactly these).
demo_targets=(demo_programs)

# Shows the build as it goes: a count of compiled files (in place on a
# terminal) and a line per finished target.
show_progress() {
  local line compiled=0
  local -A shown=()
  while IFS= read -r line; do
    if [[ $line == *"Building C"*" object "* ]]; then
      compiled=$((compiled + 1))
      [[ -t 1 ]] && printf '\r   compiling: %d files' "$compiled"
    elif [[ $line =~ Built\ target\ ([A-Za-z0-9_]+) && -z ${shown[${BASH_REMATCH[1]}]:-} ]]; then
      shown[${BASH_REMATCH[1]}]=1
      [[ -t 1 ]] && printf '\r\033[K'
      echo "   built ${BASH_REMATCH[1]}"
    fi
  done
  return 0
}

echo "== building the programs in $build/ (takes about half a minute the first time)"
build_log="$build/demo-build.log"
mkdir -p "$build"
# A fresh build directory gets the demo's settings (no tests: they need
# packages the demo does not); one made by hand keeps its own.
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSBOARD_TESTS=OFF)
[[ -f $build/CMakeCache.txt ]] && configure=()
if ! cmake -S . -B "$build" "${configure[@]}" >"$build_log" 2>&1 ||
  ! cmake --build "$build" -j "$(nproc)" --target "${demo_targets[@]}" 2>&1 |
  tee -a "$build_log" | show_progress; then
  echo "== the build failed; its output:" >&2
  cat "$build_log" >&2
  echo "demo failed: the build did not succeed" >&2
  exit 1
fi
boardsim="$build/sim/boardsim"

work=$(mktemp -d "${TMPDIR:-/tmp}/tsboard-demo.XXXXXX")
pids=()
checks=3
passed=0
finish() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if ((status == 0 && passed == checks)); then
    rm -rf "$work"
    echo "demo passed: $passed of $checks checks"
    return
  fi
  echo "   the work directory is kept for a look: $work" >&2
  echo "demo failed: $passed of $checks checks passed" >&2
  exit 1
}
trap finish EXIT

# frame_position BYTE_OFFSET: "frame F" for a 7-packet frame of 1316 bytes.
frame_position() { echo "frame $(($1 / 1316)) (byte $1)"; }

# check_capture LABEL EXPECTED BOARD_DIR [LEADING_DROPS_ALLOWED]
check_capture() {
  local expected=$2 capture=$3/tsdma0.out allowed=${4:-0}
  local expected_size capture_size skip
  expected_size=$(stat -c %s "$expected")
  capture_size=$(stat -c %s "$capture" 2>/dev/null || echo 0)
  if cmp -s "$expected" "$capture"; then
    echo "== check $1 passed: the device received $expected_size bytes, complete and unchanged"
    passed=$((passed + 1))
    return
  fi
  # A frame dropped before the first one the driver receives cannot be known
  # to be missing: for the driver the stream starts after it.
  for ((skip = 1; skip <= allowed; skip++)); do
    if ((capture_size == expected_size - skip * 1316)) &&
      cmp -s -i "$((skip * 1316)):0" "$expected" "$capture"; then
      echo "== check $1 passed: the device received the stream complete and unchanged from" \
        "frame $skip on; the streamer dropped the $skip frame(s) before it, which no" \
        "receiver can know of"
      passed=$((passed + 1))
      return
    fi
  done
  # cmp names the first differing byte counted from 1, or the length of the
  # shorter file when one is the start of the other.
  local report first=""
  report=$(cmp "$expected" "$capture" 2>&1 || true)
  if [[ $report =~ after\ byte\ ([0-9]+) ]]; then
    first=${BASH_REMATCH[1]}
  elif [[ $report =~ byte\ ([0-9]+) ]]; then
    first=$((BASH_REMATCH[1] - 1))
  fi
  echo "== check $1 FAILED: the device capture differs from the stream" >&2
  echo "   expected $expected_size bytes ($((expected_size / 1316)) frames)," \
    "captured $capture_size bytes ($((capture_size / 1316)) frames):" \
    "$(((expected_size - capture_size) / 1316)) frame(s) missing" >&2
  [[ -n $first ]] && echo "   first difference at $(frame_position "$first")" >&2
  echo "   expected stream: $expected; capture: $capture" >&2
}

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    ss -uln | grep -qE ":($port|$((port + 2))|$((port + 4))) " || { echo "$port"; return; }
  done
  echo 25004
}

# wait_capture EXPECTED BOARD_DIR: until the device has received as many
# bytes as EXPECTED holds (a receiver on a busy machine may lag behind the
# sender), for at most 30 seconds.
wait_capture() {
  local size
  size=$(stat -c %s "$1")
  for _ in $(seq 300); do
    (($(stat -c %s "$2/tsdma0.out" 2>/dev/null || echo 0) >= size)) && return
    sleep 0.1
  done
}

wait_bound() {
  for _ in $(seq 100); do ss -uln | grep -q ":$1 " && return; sleep 0.05; done
}

# 39895 packets and the 5 that the streamer inserts (one per PID, null packets
# excepted, whose first packet has no room for the discontinuity flag) are
# 5700 frames of 7 packets: 114 whole 10 x 5 FEC
# matrices, so that every dropped frame has its row and its column FEC. A last
# incomplete row or column gets no FEC, so a drop there could not be rebuilt.
sample="$work/sample.ts"
"$build/tools/tsgen" -n 39895 -o "$sample" # 7.5 MB of 188-byte packets
"$build/tools/tsexpect" -o "$work/expected.ts" "$sample"

echo "== 1. tsfeed -f: feeding the file into /dev/tsdma0 at a modelled 20 Mbit/s"
echo "   (the meter shows kbit/s in place, every 3 seconds)"
"$boardsim" --dir "$work/board1" --tsdma-rate 20000000 -- "$build/bridge/tsfeed" -f "$sample"
echo
check_capture 1 "$sample" "$work/board1"

echo
echo "== 2. tsstreamer -b 20 as RTP into tsfeed -r (the meter runs while the stream flows)"
echo "   (tsfeed -p 50:1 asks for real-time priority, as on the board, so that a busy machine"
echo "   cannot starve the receiver; without the permission it goes on at normal priority)"
port=$(free_port)
"$boardsim" --dir "$work/board2" -- "$build/bridge/tsfeed" -p 50:1 -r "$port" &
pids+=($!)
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$sample" -p "$port" -b 20
wait_capture "$work/expected.ts" "$work/board2"
echo
echo "   stopping tsfeed: SIGINT, then one short datagram, after which its loop sees the stop:"
kill -INT "${pids[-1]}"
printf 'x' >"/dev/udp/127.0.0.1/$port"
wait "${pids[-1]}" 2>/dev/null || true
echo
check_capture 2 "$work/expected.ts" "$work/board2"
echo "   (the stream carries the streamer's discontinuity marking; whole 7-packet frames only)"

echo
echo "== 3. tsstreamer -F 10:5 -e 1 (column FEC to port+2, row FEC to port+4, 1 % of the frames"
echo "   dropped) into tsfeed -p 50:1 -h 1 -F 2: the simulated driver receives and repairs the stream,"
echo "   tsfeed shows its statistics every 2 seconds"
port=$(free_port)
"$boardsim" --dir "$work/board3" -- "$build/bridge/tsfeed" -p 50:1 -h 1 -F 2 -r "$port" &
pids+=($!)
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$sample" -p "$port" -b 20 -F 10:5 -e 1
wait_capture "$work/expected.ts" "$work/board3"
sleep 2.5 # one more statistics poll after the end of the stream
echo
echo "   stopping tsfeed with SIGINT: it takes the sockets back and shows every counter once more:"
kill -INT "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
echo
check_capture 3 "$work/expected.ts" "$work/board3" 3
echo "   (every frame the streamer dropped was rebuilt from the FEC by the driver)"
