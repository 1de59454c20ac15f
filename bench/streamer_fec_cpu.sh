#!/usr/bin/env bash
# CPU cost of FEC in the whole sender: tsstreamer -F 10:10 beside the same
# run without FEC, in one bench run, plus the fec_add_frame kernel figures.
#
#   bench/streamer_fec_cpu.sh [build-dir]   (FEC_SECONDS=8, FEC_RATE=50 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${FEC_SECONDS:-8}
rate=${FEC_RATE:-50}

cmake --build "$build" -j2 --target tsstreamer tsgen pacing_probe >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/tsgen" -n 20000 -o "$work/bench.ts"

echo "tsstreamer at ${rate} Mbps on loopback, ${seconds} s per run"
printf '%-12s %10s %11s %9s %14s\n' run achieved/cfg "CPU s/s" "RSS KiB" "FEC datagrams"
declare -A cpu
for run in plain fec-10:10; do
  options=()
  [[ $run == plain ]] || options=(-F 10:10)
  read -r ratio _ _ cpu_per_second rss fec < <("$build/bench/pacing_probe" -b "$rate" -s "$seconds" -- \
    "$build/streamer/tsstreamer" -l -f "$work/bench.ts" -b "$rate" "${options[@]}")
  cpu[$run]=$cpu_per_second
  printf '%-12s %10s %11s %9s %14s\n' "$run" "$ratio" "$cpu_per_second" "$rss" "$fec"
done
awk -v plain="${cpu[plain]}" -v fec="${cpu[fec-10:10]}" \
  'BEGIN { printf "FEC adds %.1f %% CPU\n", (fec / plain - 1) * 100 }'

if [[ -x "$build/bench/fec_add_frame_bench" ]]; then
  "$build/bench/fec_add_frame_bench" --benchmark_min_time=0.5
fi
