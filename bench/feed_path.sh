#!/usr/bin/env bash
# The feed path of tsfeed beside the plainest programs doing the same work,
# outside the simulator, side by side in one run:
#   file feed  `tsfeed -f FILE -d /dev/null` against `dd bs=8192` of the same
#              file from the page cache: wall time (median of FEED_REPEATS
#              alternating runs) and system calls per 8 KiB chunk;
#   receive    `tsfeed -r` against bench/reference_receiver.cpp (one recv and
#              one write per datagram), both writing to a file in /dev/shm,
#              fed the same datagrams by udp_blast: CPU time per datagram
#              (from /proc/PID/schedstat, in ns) at a rate both keep up with.
#   bench/feed_path.sh [BUILD_DIR]
#   FEED_MIB=512 FEED_REPEATS=5 RECEIVE_RATE=20000 RECEIVE_SECONDS=3
#   FEED_BASELINE=path/to/another/tsfeed   (extra rows, e.g. an older build)
. "$(dirname "$0")/lib.sh"
build=${1:-build}
mib=${FEED_MIB:-512}
repeats=${FEED_REPEATS:-5}
rate=${RECEIVE_RATE:-20000}
seconds=${RECEIVE_SECONDS:-3}
cmake --build "$build" -j2 --target tsfeed udp_blast reference_receiver >/dev/null
new_temp_dir work "$PWD/$build"
new_temp_dir shm /dev/shm
tsfeed=$build/bridge/tsfeed
baseline=${FEED_BASELINE:-}

echo "== file feed: ${mib} MiB from the page cache to /dev/null, 8 KiB chunks, median of $repeats"
dd if=/dev/urandom of="$work/source.bin" bs=1M count="$mib" status=none
cat "$work/source.bin" >/dev/null
wall() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(((t1 - t0) / 1000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
feed_times=() dd_times=() baseline_times=()
for ((i = 0; i < repeats; ++i)); do
  dd_times+=("$(wall dd if="$work/source.bin" of=/dev/null bs=8192)")
  feed_times+=("$(wall "$tsfeed" -f "$work/source.bin" -d /dev/null)")
  [[ -n $baseline ]] && baseline_times+=("$(wall "$baseline" -f "$work/source.bin" -d /dev/null)")
done
dd_us=$(printf '%s\n' "${dd_times[@]}" | median)
feed_us=$(printf '%s\n' "${feed_times[@]}" | median)
chunks=$((mib * 1024 / 8))
syscalls() { # counts the program's system calls with strace; prints calls per chunk
  strace -f -c -o "$work/strace.txt" "$@" >/dev/null 2>&1 || true
  awk -v n="$chunks" '$NF == "total" { printf "%.2f", $4 / n }' "$work/strace.txt"
}
printf '| program | wall ms | dd / program | system calls per chunk |\n|---|---|---|---|\n'
printf '| dd bs=8192 | %d | 1.00 | %s |\n' $((dd_us / 1000)) "$(syscalls dd if="$work/source.bin" of=/dev/null bs=8192)"
printf '| tsfeed -f | %d | %s | %s |\n' $((feed_us / 1000)) \
  "$(awk -v d="$dd_us" -v f="$feed_us" 'BEGIN { printf "%.2f", d / f }')" \
  "$(syscalls "$tsfeed" -f "$work/source.bin" -d /dev/null)"
if [[ -n $baseline ]]; then
  base_us=$(printf '%s\n' "${baseline_times[@]}" | median)
  printf '| baseline tsfeed -f | %d | %s | %s |\n' $((base_us / 1000)) \
    "$(awk -v d="$dd_us" -v f="$base_us" 'BEGIN { printf "%.2f", d / f }')" \
    "$(syscalls "$baseline" -f "$work/source.bin" -d /dev/null)"
fi
rm -f "$work/source.bin"

echo
echo "== receive: $rate datagrams/s of 1328 bytes for $seconds s on 127.0.0.1, payload to /dev/shm"
port=$((20000 + RANDOM % 20000))
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
receive() { # name: prints "cpu ns per datagram, datagrams written"
  local name=$1 pid before after count=$((rate * seconds)) out=$shm/$1.out
  : >"$out"
  if [[ $name == tsfeed || $name == baseline ]]; then
    local program=$tsfeed
    [[ $name == baseline ]] && program=$baseline
    "$program" -r "$port" -d "$out" >/dev/null 2>&1 &
  else
    "$build/bench/reference_receiver" "$port" "$out" &
  fi
  pid=$!
  pids+=("$pid")
  wait_bound "$port"
  before=$(cpu_ns "$pid")
  "$build/bench/udp_blast" "$port" "$rate" "$count" >/dev/null
  sleep 0.3
  after=$(cpu_ns "$pid")
  kill -INT "$pid" 2>/dev/null || true
  "$build/bench/udp_blast" "$port" 1000 1 >/dev/null # the loop sees the flag after a datagram
  wait_end "$pid" || true
  awk -v t=$((after - before)) -v c="$count" -v s="$(stat -c %s "$out")" \
    'BEGIN { printf "%.0f %d\n", t / c, s / 1316 }'
  rm -f "$out"
}
declare -A per written
receivers=(reference tsfeed)
[[ -n $baseline ]] && receivers+=(baseline)
printf '| receiver | CPU ns per datagram (runs) | median | written of %d |\n|---|---|---|---|\n' \
  $((rate * seconds))
for name in "${receivers[@]}"; do per[$name]=; done
for ((i = 0; i < repeats; ++i)); do
  for name in "${receivers[@]}"; do
    read -r ns got < <(receive "$name")
    per[$name]+="$ns "
    written[$name]=$got
  done
done
declare -A med
for name in "${receivers[@]}"; do
  med[$name]=$(tr ' ' '\n' <<<"${per[$name]}" | grep . | median)
  printf '| %s | %s| %s | %s |\n' "$name" "${per[$name]}" "${med[$name]}" "${written[$name]}"
done
for name in "${receivers[@]:1}"; do
  awk -v n="$name" -v t="${med[$name]}" -v r="${med[reference]}" \
    'BEGIN { printf "%s / reference CPU per datagram: %.2f\n", n, t / r }'
done
