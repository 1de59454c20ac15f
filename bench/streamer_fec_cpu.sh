#!/usr/bin/env bash
# CPU cost of FEC in the whole sender: tsstreamer -F 10:10 beside the same
# run without FEC, in one bench run, plus the fec_add_frame kernel figures.
# The two runs alternate FEC_REPEAT times and the medians are compared, so a
# passing load on the machine does not decide the result.
#
#   bench/streamer_fec_cpu.sh [build-dir]
#   (FEC_SECONDS=8, FEC_RATE=50, FEC_REPEAT=3 by default)
. "$(dirname "$0")/lib.sh"
build=${1:-build}
seconds=${FEC_SECONDS:-8}
rate=${FEC_RATE:-50}
repeat=${FEC_REPEAT:-3}

cmake --build "$build" -j2 --target tsstreamer tsgen pacing_probe >/dev/null
new_temp_dir work
"$build/tools/tsgen" -n 20000 -o "$work/bench.ts"

echo "tsstreamer at ${rate} Mbps on loopback, ${seconds} s per run, ${repeat} runs each"
printf '%-12s %10s %11s %9s %14s\n' run achieved/cfg "CPU s/s" "RSS KiB" "FEC datagrams"
declare -A samples
for ((round = 0; round < repeat; ++round)); do
  for run in plain fec-10:10; do
    options=()
    [[ $run == plain ]] || options=(-F 10:10)
    read -r ratio _ _ cpu rss fec _ < <("$build/bench/pacing_probe" -b "$rate" -s "$seconds" -- \
      "$build/streamer/tsstreamer" -l -f "$work/bench.ts" -b "$rate" "${options[@]}")
    samples[$run]+="$cpu "
    printf '%-12s %10s %11s %9s %14s\n' "$run" "$ratio" "$cpu" "$rss" "$fec"
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
plain=$(median "${samples[plain]}")
with_fec=$(median "${samples[fec-10:10]}")
awk -v plain="$plain" -v fec="$with_fec" \
  'BEGIN { printf "median CPU s/s: %.4f without FEC, %.4f with -F 10:10: FEC adds %.1f %%\n", plain, fec, (fec / plain - 1) * 100 }'

if [[ -x "$build/bench/fec_add_frame_bench" ]]; then
  "$build/bench/fec_add_frame_bench" --benchmark_min_time=0.5
fi
