#!/usr/bin/env bash
# Pacing of tsstreamer (absolute deadlines) beside the plain relative-sleep
# scheme (bench/relative_sleep_sender.cpp), each streaming 7 x 188-byte RTP
# frames on loopback for a bounded time per rate. Run as root for SCHED_FIFO.
#
#   bench/streamer_pacing.sh [build-dir]      (PACING_SECONDS=8 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${PACING_SECONDS:-8}

cmake --build "$build" -j2 --target tsstreamer tsgen pacing_probe relative_sleep_sender >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/tsgen" -n 20000 -o "$work/bench.ts"

echo "pacing on loopback, ${seconds} s per run, user $(id -un)"
printf '%-6s %-22s %10s %9s %9s %11s %9s\n' \
  Mbps sender achieved/cfg "p50 us" "p99 us" "CPU s/s" "RSS KiB"
for rate in 10 50 100; do
  for sender in tsstreamer relative-sleep; do
    if [[ $sender == tsstreamer ]]; then
      command=("$build/streamer/tsstreamer" -l -f "$work/bench.ts" -b "$rate")
    else
      command=("$build/bench/relative_sleep_sender" -f "$work/bench.ts" -b "$rate")
    fi
    read -r ratio p50 p99 cpu rss _ < <("$build/bench/pacing_probe" -b "$rate" -s "$seconds" -- "${command[@]}")
    printf '%-6s %-22s %10s %9s %9s %11s %9s\n' "$rate" "$sender" "$ratio" "$p50" "$p99" "$cpu" "$rss"
  done
done
