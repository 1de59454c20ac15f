#!/usr/bin/env bash
# Pacing of tsstreamer beside a reference sender on absolute deadlines that
# always repays (bench/deadline_sender.cpp), and beside GStreamer when it is
# installed, each streaming 7 x 188-byte RTP frames on loopback, measured by an
# independent receiver with kernel timestamps (bench/pacing_probe.cpp).
# Three cases, each a table:
#   warm   the file in the page cache;
#   cold   a file of about 230 MB on disk, dropped from the page cache before
#          every run (larger than a run reads at 200 Mbit/s, so nothing of it
#          is cached by an earlier pass);
#   loaded the warm case while a busy loop keeps one core loaded.
# Figures are medians of PACING_REPEATS runs; ratios are tsstreamer's over the
# reference's of the same run. Run as root for SCHED_FIFO, on a quiet machine.
#
#   bench/streamer_pacing.sh [build-dir]
#   PACING_SECONDS=8 PACING_REPEATS=2 PACING_RATES="10 50 100 200"
#   PACING_CASES="warm cold loaded"
#   PACING_BASELINE=path/to/another/tsstreamer   (an extra column, e.g. an older build)
. "$(dirname "$0")/lib.sh"
build=${1:-build}
seconds=${PACING_SECONDS:-8}
repeats=${PACING_REPEATS:-2}
rates=(${PACING_RATES:-10 50 100 200})
cases=(${PACING_CASES:-warm cold loaded})

cmake --build "$build" -j2 --target tsstreamer tsgen pacing_probe deadline_sender >/dev/null
# The cold file must live on a disk, not in a memory file system.
new_temp_dir work "$PWD/$build"
load_pid=
"$build/tools/tsgen" -n 20000 -o "$work/warm.ts"
senders=(tsstreamer "tsstreamer -F 10:10" reference)
baseline=${PACING_BASELINE:-}
[[ -n $baseline ]] && senders+=(baseline)
gst=$(command -v gst-launch-1.0 || true)
[[ -n $gst ]] && senders+=(gstreamer)
# The long file serves the cold runs, and GStreamer, which plays a file once.
if [[ " ${cases[*]} " == *" cold "* || -n $gst ]]; then
  "$build/tools/tsgen" -n 1200000 -o "$work/cold.ts"
  sync "$work/cold.ts"
fi

# The probe appends "-p PORT" to a sender's arguments.
command_of() { # sender rate file
  case $1 in
    tsstreamer) echo "$build/streamer/tsstreamer -l -f $3 -b $2" ;;
    "tsstreamer -F 10:10") echo "$build/streamer/tsstreamer -l -F 10:10 -f $3 -b $2" ;;
    reference) echo "$build/bench/deadline_sender -f $3 -b $2" ;;
    baseline) echo "$baseline -l -f $3 -b $2" ;;
    # GStreamer paces by buffer timestamps: the file's bytes are given a
    # constant rate of -b Mbit/s and sent as 7-packet RTP frames.
    gstreamer) echo "bench/gst_sender.sh $2 $work/cold.ts" ;;
  esac
}

drop_from_cache() { dd if="$1" iflag=nocache count=0 status=none; }

# One run: prints "ratio p50 p99 cpu rss fec most"
probe() { # case sender rate
  local file=$work/warm.ts
  if [[ $1 == cold ]]; then file=$work/cold.ts; drop_from_cache "$file"; fi
  local -a command
  read -r -a command <<<"$(command_of "$2" "$3" "$file")"
  "$build/bench/pacing_probe" -b "$3" -s "$seconds" -- "${command[@]}" 2>/dev/null ||
    echo "nan nan nan nan nan nan nan"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "nan") }'; }

echo "tsstreamer pacing on loopback: ${seconds} s per run, median of ${repeats}, user $(id -un), $(nproc) cores"
for case in "${cases[@]}"; do
  if [[ $case == loaded ]]; then
    timeout 3600 sh -c 'while :; do :; done' &
    load_pid=$!
    pids+=("$load_pid")
  fi
  declare -A fig=()
  for rate in "${rates[@]}"; do
    for sender in "${senders[@]}"; do
      [[ $case == cold && $sender == gstreamer ]] && continue
      rows=()
      for ((i = 0; i < repeats; ++i)); do rows+=("$(probe "$case" "$sender" "$rate")"); done
      for column in 1 3 4 5 7; do
        fig[$rate,$sender,$column]=$(printf '%s\n' "${rows[@]}" | awk -v c=$column '{ print $c }' | median)
      done
    done
  done
  [[ -n $load_pid ]] && { stop "$load_pid" TERM || true; load_pid=; }

  echo
  echo "== $case: achieved / configured${gst:+ (GStreamer follows its own buffers: only its rate compares)}"
  header="| Mbit/s |"; rule="|---|"
  for sender in "${senders[@]}"; do
    [[ $case == cold && $sender == gstreamer ]] && continue
    header+=" $sender |"; rule+="---|"
  done
  echo "$header"; echo "$rule"
  for rate in "${rates[@]}"; do
    line="| $rate |"
    for sender in "${senders[@]}"; do
      [[ $case == cold && $sender == gstreamer ]] && continue
      line+=" ${fig[$rate,$sender,1]} |"
    done
    echo "$line"
  done
  echo
  echo "== $case: tsstreamer beside the reference"
  echo "| Mbit/s | p99 gap us (ref) | p99 ratio | CPU s/s (ref) | CPU ratio | -F 10:10 CPU ratio | RSS KiB (-F) | most frames in a period (ref) |${baseline:+ baseline CPU ratio, RSS KiB |}"
  echo "|---|---|---|---|---|---|---|---|${baseline:+---|}"
  for rate in "${rates[@]}"; do
    t=tsstreamer; f="tsstreamer -F 10:10"; r=reference
    line=$(awk -v rate="$rate" -v p="${fig[$rate,$t,3]}" -v pr="${fig[$rate,$r,3]}" \
      -v c="${fig[$rate,$t,4]}" -v cr="${fig[$rate,$r,4]}" -v cf="${fig[$rate,$f,4]}" \
      -v m="${fig[$rate,$t,5]}" -v mf="${fig[$rate,$f,5]}" \
      -v b="${fig[$rate,$t,7]}" -v br="${fig[$rate,$r,7]}" 'BEGIN {
        printf "| %s | %s (%s) | %.2f | %s (%s) | %.2f | %.2f | %s (%s) | %s (%s) |",
          rate, p, pr, (pr > 0 ? p / pr : 0), c, cr, (cr > 0 ? c / cr : 0), (c > 0 ? cf / c : 0),
          m, mf, b, br }')
    if [[ -n $baseline ]]; then
      line+=$(awk -v c="${fig[$rate,baseline,4]}" -v cr="${fig[$rate,$r,4]}" \
        -v m="${fig[$rate,baseline,5]}" 'BEGIN { printf " %.2f, %s |", (cr > 0 ? c / cr : 0), m }')
    fi
    echo "$line"
  done
  unset fig
done
