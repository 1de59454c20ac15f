#!/usr/bin/env bash
# tsfeed -r over two paths against one path, outside the simulator, both
# writing to a file in /dev/shm and fed by udp_blast (one stream; with two
# paths each datagram goes to both ports):
#   CPU time per datagram written (from /proc/PID/schedstat, in ns) at 50 and
#   200 Mbit/s of 1328-byte datagrams; the two modes take turns (which goes
#   first alternates) for DUAL_REPEATS rounds, and the figure of the goal is
#   the median of the rounds' dual / single ratios (goal: at most 1.3);
#   what was lost: datagrams not written (the stream has no loss of its own,
#   so the goal is none), and what each path missed (its summary).
#   bench/dual_path.sh [BUILD_DIR]
#   DUAL_SECONDS=3 DUAL_REPEATS=5 DUAL_RATES="50 200" (Mbit/s) DUAL_DIR=/dev/shm
#   DUAL_PRIORITY=50:1 (tsfeed's -p, as on the board; empty: none)
#   DUAL_BASELINE=path/to/another/tsfeed (its dual receive in an extra column)
# Needs root (the receive buffer is forced, as on the board).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${DUAL_SECONDS:-3}
repeats=${DUAL_REPEATS:-5}
rates=${DUAL_RATES:-50 200}
priority=${DUAL_PRIORITY-50:1}
baseline=${DUAL_BASELINE:-}
cmake --build "$build" -j2 --target tsfeed udp_blast >/dev/null
shm=$(mktemp -d "${DUAL_DIR:-/dev/shm}/dual.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$shm"
}
trap cleanup EXIT
port=$((20000 + RANDOM % 20000))
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "-") }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

# run MODE RATE: prints "ns-per-written-datagram written sent missing1 missing2"
# MODE: single, dual, or baseline (the dual receive of DUAL_BASELINE).
run() {
  local mode=$1 rate=$2 count=$(($2 * seconds)) out=$shm/out pid before after
  local tsfeed=$build/bridge/tsfeed extra=() second=()
  : >"$out"
  [[ $mode == baseline ]] && tsfeed=$baseline
  if [[ $mode != single ]]; then
    extra=(--second-port $((port + 2)) --path-skew 50)
    second=($((port + 2)))
  fi
  "$tsfeed" ${priority:+-p "$priority"} -r "$port" "${extra[@]}" -d "$out" >/dev/null 2>"$shm/err" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do ss -uln | grep -q ":$port " && break; sleep 0.05; done
  kill -0 "$pid" 2>/dev/null || { cat "$shm/err" >&2; return 1; }
  before=$(cpu_ns "$pid")
  "$build/bench/udp_blast" "$port" "$rate" "$count" "${second[@]}" >/dev/null
  sleep 0.3
  after=$(cpu_ns "$pid")
  kill -INT "$pid" 2>/dev/null || true
  # After Ctrl-C the receive modes stop at the next datagram: one that is not
  # RTP, so that it is neither written nor taken for a gap in the numbering.
  echo stop >"/dev/udp/127.0.0.1/$port"
  wait "$pid" 2>/dev/null || true
  local written=$(($(stat -c %s "$out") / 1316))
  local m1=- m2=-
  if [[ $mode != single ]]; then
    m1=$(sed -n 's/^Path 1 .*missing \([0-9]*\),.*/\1/p' "$shm/err")
    m2=$(sed -n 's/^Path 2 .*missing \([0-9]*\),.*/\1/p' "$shm/err")
  fi
  awk -v t=$((after - before)) -v w="$written" -v c="$count" -v a="$m1" -v b="$m2" \
    'BEGIN { printf "%.0f %d %d %s %s\n", t / (w > 0 ? w : 1), w, c, a, b }'
  rm -f "$out"
}

modes=(single dual)
[[ -n $baseline ]] && modes+=(baseline)
echo "tsfeed -r, one path and two: ${seconds} s per run, ${repeats} interleaved rounds," \
  "priority ${priority:-none}, load average $(load) at the start"
printf '| Mbit/s | receive | CPU ns per datagram (rounds) | median | not written (rounds) | path 1 / path 2 missing (last) |\n'
printf '|---|---|---|---|---|---|\n'
summary=()
for mbps in $rates; do
  rate=$((mbps * 1000000 / 8 / 1328))
  declare -A runs=() lost=() last=()
  ratios=() base_ratios=()
  for ((i = 0; i < repeats; ++i)); do
    order=("${modes[@]}")
    ((i % 2)) && order=(dual single ${baseline:+baseline})
    declare -A ns=()
    for mode in "${order[@]}"; do
      run "$mode" "$rate" >"$shm/result"
      read -r n written sent m1 m2 <"$shm/result"
      ns[$mode]=$n
      runs[$mode]+="$n "
      lost[$mode]+="$((sent - written)) "
      last[$mode]="$m1 / $m2"
    done
    ratios+=("$(awk -v d="${ns[dual]}" -v s="${ns[single]}" 'BEGIN { printf "%.2f", d / s }')")
    [[ -n $baseline ]] &&
      base_ratios+=("$(awk -v d="${ns[baseline]}" -v s="${ns[single]}" 'BEGIN { printf "%.2f", d / s }')")
    unset ns
  done
  for mode in "${modes[@]}"; do
    printf '| %s | %s | %s| %s | %s| %s |\n' "$mbps" "$mode" "${runs[$mode]}" \
      "$(tr ' ' '\n' <<<"${runs[$mode]}" | grep . | median)" "${lost[$mode]}" "${last[$mode]}"
  done
  line="$mbps Mbit/s: dual / single CPU per datagram: $(printf '%s\n' "${ratios[@]}" | median)"
  line+=" (rounds: ${ratios[*]}; goal at most 1.30); not written by dual: max"
  line+=" $(tr ' ' '\n' <<<"${lost[dual]}" | grep . | sort -n | tail -1) (goal 0)"
  [[ -n $baseline ]] &&
    line+="; baseline / single: $(printf '%s\n' "${base_ratios[@]}" | median) (rounds: ${base_ratios[*]})"
  summary+=("$line")
  unset runs lost last
done
echo
printf '%s\n' "${summary[@]}"
echo "load average $(load) at the end"
