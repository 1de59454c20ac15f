#!/usr/bin/env bash
# tsfeed -r over two paths against one path, outside the simulator, both
# writing to a file in /dev/shm and fed by udp_blast (one stream; with two
# paths each datagram goes to both ports):
#   CPU time per datagram written (from /proc/PID/schedstat, in ns), median of
#   DUAL_REPEATS runs, at 50 and 200 Mbit/s of 1328-byte datagrams, and what
#   was lost: datagrams not written, and what each path missed (its summary).
#   bench/dual_path.sh [BUILD_DIR]
#   DUAL_SECONDS=3 DUAL_REPEATS=3 DUAL_RATES="50 200" (Mbit/s) DUAL_DIR=/dev/shm
# Needs root (the receive buffer is forced, as on the board).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${DUAL_SECONDS:-3}
repeats=${DUAL_REPEATS:-3}
rates=${DUAL_RATES:-50 200}
cmake --build "$build" -j2 --target tsfeed udp_blast >/dev/null
shm=$(mktemp -d "${DUAL_DIR:-/dev/shm}/dual.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$shm"
}
trap cleanup EXIT
tsfeed=$build/bridge/tsfeed
port=$((20000 + RANDOM % 20000))
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# run MODE RATE: prints "ns-per-written-datagram written sent missing1 missing2"
run() {
  local mode=$1 rate=$2 count=$(($2 * seconds)) out=$shm/out pid before after
  local extra=() second=()
  : >"$out"
  if [[ $mode == dual ]]; then
    extra=(--second-port $((port + 2)) --path-skew 50)
    second=($((port + 2)))
  fi
  "$tsfeed" -r "$port" "${extra[@]}" -d "$out" >/dev/null 2>"$shm/err" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do ss -uln | grep -q ":$port " && break; sleep 0.05; done
  kill -0 "$pid" 2>/dev/null || { cat "$shm/err" >&2; return 1; }
  before=$(cpu_ns "$pid")
  "$build/bench/udp_blast" "$port" "$rate" "$count" "${second[@]}" >/dev/null
  sleep 0.3
  after=$(cpu_ns "$pid")
  kill -INT "$pid" 2>/dev/null || true
  "$build/bench/udp_blast" "$port" 1000 1 >/dev/null
  wait "$pid" 2>/dev/null || true
  local written=$(($(stat -c %s "$out") / 1316))
  local m1=- m2=-
  if [[ $mode == dual ]]; then
    m1=$(sed -n 's/^Path 1 .*missing \([0-9]*\),.*/\1/p' "$shm/err")
    m2=$(sed -n 's/^Path 2 .*missing \([0-9]*\),.*/\1/p' "$shm/err")
  fi
  awk -v t=$((after - before)) -v w="$written" -v c="$count" -v a="$m1" -v b="$m2" \
    'BEGIN { printf "%.0f %d %d %s %s\n", t / (w > 0 ? w : 1), w, c, a, b }'
  rm -f "$out"
}

printf '| Mbit/s | receive | CPU ns per datagram (runs) | median | written of sent | path 1 / path 2 missing |\n'
printf '|---|---|---|---|---|---|\n'
for mbps in $rates; do
  rate=$((mbps * 1000000 / 8 / 1328))
  declare -A med=()
  for mode in single dual; do
    runs=
    for ((i = 0; i < repeats; ++i)); do
      run "$mode" "$rate" >"$shm/result"
      read -r ns written sent m1 m2 <"$shm/result"
      runs+="$ns "
    done
    med[$mode]=$(tr ' ' '\n' <<<"$runs" | grep . | median)
    printf '| %s | %s | %s| %s | %s of %s | %s / %s |\n' "$mbps" "$mode" "$runs" "${med[$mode]}" \
      "$written" "$sent" "$m1" "$m2"
  done
  awk -v m="$mbps" -v d="${med[dual]}" -v s="${med[single]}" \
    'BEGIN { printf "%s Mbit/s: dual / single CPU per datagram: %.2f\n", m, d / s }'
done
