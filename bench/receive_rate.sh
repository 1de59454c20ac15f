#!/usr/bin/env bash
# Loss-free receive rate of `tsfeed -r` against a minimal reference loop, side
# by side in one run: 1328-byte RTP datagrams on 127.0.0.1 at rising rates into
# each receiver under the board simulator (unpaced device). Prints, per
# receiver, the highest rate without loss and the CPU time per datagram.
#   bench/receive_rate.sh [BUILD_DIR] [SECONDS_PER_STEP]
. "$(dirname "$0")/lib.sh"
build=${1:-build/release}
seconds=${2:-2}
release_build "$build" tsfeed boardsim boardsim_launcher udp_blast reference_receiver
new_temp_dir work
port=$((20000 + RANDOM % 20000))

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# run_step NAME RATE: prints "lost cpu_us_per_datagram"
run_step() {
  local name=$1 rate=$2 count board pid before after lost
  count=$(awk -v r="$rate" -v s="$seconds" 'BEGIN { printf "%d", r * s }')
  board="$work/$name-$rate"
  if [[ $name == tsfeed ]]; then
    "$build/sim/boardsim" --dir "$board" -- "$build/bridge/tsfeed" -r "$port" >/dev/null 2>&1 &
  else
    "$build/sim/boardsim" --dir "$board" -- "$build/bench/reference_receiver" "$port" /dev/tsdma0 &
  fi
  pid=$!
  pids+=("$pid")
  wait_bound "$port"
  before=$(cpu_ticks "$pid")
  "$build/bench/udp_blast" "$port" "$rate" "$count" >/dev/null
  sleep 0.3
  after=$(cpu_ticks "$pid")
  kill -INT "$pid" 2>/dev/null || true
  "$build/bench/udp_blast" "$port" 1000 1 >/dev/null # the loop sees the flag after a datagram
  wait_end "$pid" || true
  local got=$(( $(stat -c %s "$board/tsdma0.out") / 1316 ))
  # tsfeed stops after the extra datagram too; count only the measured ones.
  lost=$(( count - (got > count ? count : got) ))
  awk -v t=$((after - before)) -v c="$count" -v hz="$(getconf CLK_TCK)" -v l="$lost" \
    'BEGIN { printf "%d %.2f\n", l, t / hz * 1e6 / c }'
  rm -rf "$board"
}

declare -A best cpu
rates=(20000 40000 60000 80000 100000 120000 150000 180000)
printf "%-10s %10s %8s %16s\n" receiver rate lost "cpu us/datagram"
for rate in "${rates[@]}"; do
  for name in reference tsfeed; do
    read -r lost per < <(run_step "$name" "$rate")
    printf "%-10s %10d %8d %16s\n" "$name" "$rate" "$lost" "$per"
    if [[ $lost -eq 0 ]]; then best[$name]=$rate; cpu[$name]=$per; fi
  done
done
echo
for name in reference tsfeed; do
  printf "%-10s loss-free up to %s datagrams/s (%s Mbit/s), %s us CPU per datagram\n" "$name" \
    "${best[$name]:-none}" "$(( ${best[$name]:-0} * 1328 * 8 / 1000000 ))" "${cpu[$name]:-n/a}"
done
if [[ -n ${best[reference]:-} && -n ${best[tsfeed]:-} ]]; then
  awk -v t="${best[tsfeed]}" -v r="${best[reference]}" \
    'BEGIN { printf "tsfeed / reference loss-free rate: %.2f\n", t / r }'
fi
