#!/usr/bin/env bash
# What the stream-health analysis costs tsfeed, outside the simulator:
#   receive   `tsfeed -r` of a 100 Mbit/s paced stream (deadline_sender, 7
#             packets per RTP datagram) with --ts-health and without: CPU time
#             per datagram (from /proc/PID/schedstat), median of REPEATS runs;
#             goal: with / without <= 1.15;
#   file feed `tsfeed --ts-health -f FILE -d /dev/null` against `dd bs=8192`
#             and the feed without analysis, FILE in the page cache: wall
#             time, median of REPEATS alternating runs; goal: dd / with >= 0.95;
#   kernel    instructions per TS packet of TsHealth::take alone (callgrind
#             over bench/ts_health_count, a 20 Mbit/s stream as datagrams and
#             as a file), on this host; and on armhf under qemu-arm, which
#             valgrind cannot run: every instruction executed, traced one per
#             block (-singlestep -d nochain,exec), of a run with the analysis
#             less one without (a 2 Mbit/s stream, the trace being large), in
#             the tree ARMHF_BUILD (made with the armhf toolchain file when it
#             has none).
#   bench/ts_health_cost.sh [BUILD_DIR]      (default build/release: a release tree)
#   REPEATS=5 RECEIVE_SECONDS=3 FEED_SECONDS=20 (of a 100 Mbit/s stream)
#   ARMHF_BUILD=build/armhf-bench (empty: no armhf figure)
. "$(dirname "$0")/lib.sh"
build=${1:-build/release}
repeats=${REPEATS:-5}
seconds=${RECEIVE_SECONDS:-3}
feed_seconds=${FEED_SECONDS:-20}
release_build "$build" tsfeed tsgen deadline_sender ts_health_count
new_temp_dir work "$PWD/$build"
new_temp_dir shm /dev/shm
tsfeed=$build/bridge/tsfeed
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$build/tools/tsgen" --rate=100 --seconds=2 -o "$shm/stream.ts"
echo "== receive: tsfeed -r of a 100 Mbit/s stream (7 x 188 bytes per datagram) for $seconds s"
port=$((20000 + RANDOM % 20000))
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
receive() { # OPTION...: prints the CPU ns per datagram of one run
  local pid before after t0 t1
  "$tsfeed" "$@" -r "$port" -d /dev/null >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_bound "$port"
  "$build/bench/deadline_sender" -f "$shm/stream.ts" -b 100 -p "$port" >/dev/null 2>&1 &
  local sender=$!
  pids+=("$sender")
  sleep 0.5 # past the start
  before=$(cpu_ns "$pid")
  t0=$(date +%s%N)
  sleep "$seconds"
  after=$(cpu_ns "$pid")
  t1=$(date +%s%N)
  kill -INT "$pid" 2>/dev/null || true
  wait_end "$pid" || true
  stop "$sender" TERM || true
  # The datagrams of the interval at the sender's rate.
  awk -v t=$((after - before)) -v w=$((t1 - t0)) \
    'BEGIN { printf "%.0f\n", t / (w / 1e9 * 100e6 / 8 / 1316) }'
}
off=() on=()
for ((i = 0; i < repeats; ++i)); do
  off+=("$(receive)")
  on+=("$(receive --ts-health)")
done
off_ns=$(printf '%s\n' "${off[@]}" | median)
on_ns=$(printf '%s\n' "${on[@]}" | median)
printf '| tsfeed -r | CPU ns per datagram (runs) | median |\n|---|---|---|\n'
printf '| without analysis | %s | %s |\n' "${off[*]}" "$off_ns"
printf '| --ts-health | %s | %s |\n' "${on[*]}" "$on_ns"
awk -v a="$on_ns" -v b="$off_ns" 'BEGIN { printf "with / without: %.2f (goal <= 1.15)\n", a / b }'

echo
echo "== file feed: $feed_seconds s of a 100 Mbit/s stream from the page cache to /dev/null, median of $repeats"
"$build/tools/tsgen" --rate=100 --seconds="$feed_seconds" -o "$work/feed.ts"
cat "$work/feed.ts" >/dev/null
wall() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(((t1 - t0) / 1000)); }
dd_times=() plain_times=() health_times=()
for ((i = 0; i < repeats; ++i)); do
  dd_times+=("$(wall dd if="$work/feed.ts" of=/dev/null bs=8192)")
  plain_times+=("$(wall "$tsfeed" -f "$work/feed.ts" -d /dev/null)")
  health_times+=("$(wall "$tsfeed" --ts-health -f "$work/feed.ts" -d /dev/null)")
done
dd_us=$(printf '%s\n' "${dd_times[@]}" | median)
plain_us=$(printf '%s\n' "${plain_times[@]}" | median)
health_us=$(printf '%s\n' "${health_times[@]}" | median)
printf '| program | wall ms | dd / program |\n|---|---|---|\n'
for row in "dd bs=8192:$dd_us" "tsfeed -f:$plain_us" "tsfeed --ts-health -f:$health_us"; do
  awk -v n="${row%%:*}" -v t="${row##*:}" -v d="$dd_us" \
    'BEGIN { printf "| %s | %d | %.2f |\n", n, t / 1000, d / t }'
done
echo "(goal: dd / tsfeed --ts-health -f >= 0.95)"
rm -f "$work/feed.ts"

echo
echo "== kernel: instructions per TS packet of TsHealth::take alone"
if command -v valgrind >/dev/null; then
  for mode in datagrams file; do
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$mode" \
      --toggle-collect='TsHealth::take*' "$build/bench/ts_health_count" 20 "$mode" \
      >"$work/count.txt" 2>"$work/callgrind.log"
    awk -v m="$mode" -v p="$(awk '{ print $1 }' "$work/count.txt")" \
      '/^summary:/ { printf "host, %s: %.1f instructions per packet (%d over %d)\n", m, $2 / p, $2, p }' \
      "$work/callgrind.$mode"
  done
else
  echo "valgrind is not installed"
fi
armhf=${ARMHF_BUILD-build/armhf-bench}
if [[ -n $armhf ]] && command -v qemu-arm >/dev/null && command -v arm-linux-gnueabihf-g++ >/dev/null; then
  [[ -f $armhf/CMakeCache.txt ]] || cmake -S . -B "$armhf" -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTSBOARD_TESTS=OFF -DBOARDSIM=OFF >/dev/null
  cmake --build "$armhf" -j 8 --target ts_health_count >/dev/null || fail "building the armhf driver failed"
  traced() { # MODE: instructions executed, and the packets taken
    qemu-arm -L /usr/arm-linux-gnueabihf -singlestep -d nochain,exec -D "$shm/trace.log" \
      "$armhf/bench/ts_health_count" 2 "$1" >"$shm/count.txt"
    echo "$(grep -c '^Trace' "$shm/trace.log") $(awk '{ print $1 }' "$shm/count.txt")"
    rm -f "$shm/trace.log"
  }
  read -r base _ < <(traced none)
  for mode in datagrams file; do
    read -r total packets < <(traced "$mode")
    awk -v m="$mode" -v t="$total" -v b="$base" -v p="$packets" \
      'BEGIN { printf "armhf (qemu-arm), %s: %.1f instructions per packet (%d over %d)\n", m, (t - b) / p, t - b, p }'
  done
fi
