#!/usr/bin/env bash
# Pacing by the file's PCR: tsstreamer --pcr beside the senders that pace by
# PCR and install from Debian (tstools' tsplay, GStreamer tsparse + rtpmp2tpay
# with a synchronised udpsink, ffmpeg -re, multicat with an ingests aux file),
# measured on loopback by a receiver with kernel timestamps that parses the
# PCRs (bench/pcr_probe.cpp). One run of each.
#
# Stage 1, peers: ffmpeg-made files (constant 3 Mbit/s, variable), PCR arrival
# error p50/p99/max after a 1 s warm-up, mean-rate error in ppm, CPU per stream
# second, and each sender's p99 over tsstreamer's; then the timing by the first
# byte (RFC 2250, SMPTE 2022-2): the p99 error of each PCR packet's arrival
# against the time its datagram's first byte is due, and the RFC 4445 delay
# factor (median and largest of the seconds). tsstreamer -b runs too, at the
# file's mean rate.
# Stage 2, tsstreamer alone on tsgen streams: 60 s constant 3 Mbit/s, 60 s
# variable 2-8 Mbit/s, the wrap and a discontinuity, -l three passes of a 10 s
# file, the second program of two; the largest error from the first PCR, the
# longest PCR gap and the busiest 100 ms.
# Stage 3, CPU: --pcr over -b at the same rate (3 and 40 Mbit/s), the median
# ratio of PCR_CPU_ROUNDS interleaved rounds.
# Run as root for SCHED_FIFO, on a quiet machine.
#
#   bench/pcr_pacing.sh [build-dir]
#   PCR_BENCH_STAGES="1 2 3" PCR_BENCH_SECONDS=60 PCR_PEER_SECONDS=20
#   PCR_BENCH_CASES="constant variable jump loop programs"   (stage 2)
#   PCR_CPU_ROUNDS=5   (stage 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
stages=" ${PCR_BENCH_STAGES:-1 2 3} "
long=${PCR_BENCH_SECONDS:-60}
peer_seconds=${PCR_PEER_SECONDS:-20}

cmake --build "$build" -j2 --target tsstreamer tsgen pcr_probe >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
probe="$build/bench/pcr_probe"
streamer="$build/streamer/tsstreamer"
tsgen="$build/tools/tsgen"

# One probe run: prints the probe's figures, or "-" for a sender that failed.
# probe_pid, when set, is the PCR PID the probe measures.
measure() { # max_seconds args...
  local seconds=$1
  shift
  "$probe" -s "$seconds" ${probe_pid:+-P "$probe_pid"} -- "$@" 2>/dev/null || echo "-"
}

field() { echo "$1" | awk -v n="$2" '{ print $n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'; }

if [[ $stages == *" 1 "* ]]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -t "$peer_seconds" \
    -c:v mpeg2video -b:v 2.6M -minrate 2.6M -maxrate 2.6M -bufsize 1M -muxrate 3000000 \
    -f mpegts "$work/constant.ts"
  # Noise on for 4 s, off for 4 s: the rate swings.
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -t "$peer_seconds" \
    -vf "noise=alls=30:allf=t+u:enable='lt(mod(t\,8)\,4)'" \
    -c:v mpeg2video -b:v 3M -maxrate 4.5M -minrate 1M -bufsize 3M -f mpegts "$work/variable.ts"
  limit=$((peer_seconds + 8))
  echo "Peers: PCR arrival error (us, after 1 s), mean-rate error (ppm), CPU s per stream s"
  echo "and first byte: PCR packet against its datagram's first byte (p99, us), delay factor (ms)"
  printf "%-10s %-13s %6s %7s %8s %8s %9s %9s %9s %8s %7s %7s\n" file sender p50 p99 max ppm cpu \
    "p99/ours" "cpu/ours" "1st p99" "DF med" "DF max"
  for file in constant variable; do
    ts="$work/$file.ts"
    ingests -p 256 "$ts" >/dev/null 2>&1 || true
    declare -A line=()
    line[tsstreamer]=$(measure "$limit" "$streamer" --pcr -f "$ts" -p @PORT@)
    mean_rate=$(awk -v bytes="$(stat -c %s "$ts")" -v s="$peer_seconds" \
      'BEGIN { printf "%.3f", bytes * 8 / s / 1e6 }')
    line[tsstreamer-b]=$(measure "$limit" "$streamer" -b "$mean_rate" -f "$ts" -p @PORT@)
    command -v tsplay >/dev/null && line[tsplay]=$(measure "$limit" tsplay "$ts" 127.0.0.1:@PORT@ -quiet)
    command -v gst-launch-1.0 >/dev/null && line[gstreamer]=$(measure "$limit" gst-launch-1.0 -q \
      filesrc location="$ts" ! tsparse set-timestamps=true ! rtpmp2tpay ! \
      udpsink host=127.0.0.1 port=@PORT@ sync=true)
    command -v ffmpeg >/dev/null && line[ffmpeg]=$(measure "$limit" ffmpeg -v error -re -i "$ts" \
      -c copy -f mpegts "udp://127.0.0.1:@PORT@?pkt_size=1316")
    command -v multicat >/dev/null && line[multicat]=$(measure "$limit" multicat -U "$ts" 127.0.0.1:@PORT@)
    ours_p99=$(field "${line[tsstreamer]}" 3)
    ours_cpu=$(field "${line[tsstreamer]}" 7)
    for sender in tsstreamer tsstreamer-b tsplay gstreamer ffmpeg multicat; do
      [[ -n ${line[$sender]:-} ]] || continue
      l=${line[$sender]}
      if [[ $l == "-" ]]; then
        printf "%-10s %-13s %s\n" "$file" "$sender" "failed"
        continue
      fi
      [[ $sender == tsstreamer-b ]] && sender="-b $mean_rate"
      printf "%-10s %-13s %6s %7s %8s %8s %9s %9s %9s %8s %7s %7s\n" "$file" "$sender" \
        "$(field "$l" 2)" "$(field "$l" 3)" "$(field "$l" 4)" "$(field "$l" 6)" "$(field "$l" 7)" \
        "$(ratio "$(field "$l" 3)" "$ours_p99")" "$(ratio "$(field "$l" 7)" "$ours_cpu")" \
        "$(field "$l" 11)" "$(field "$l" 12)" "$(field "$l" 13)"
    done
    unset line
  done
  echo
fi

if [[ $stages == *" 2 "* ]]; then
  "$tsgen" --rate=3 --seconds="$long" -o "$work/c3.ts"
  "$tsgen" --rate=2 --max-rate=8 --seconds="$long" -o "$work/v28.ts"
  # The base wraps 10 s in; the clock jumps back an hour 15 s in (packet 30000).
  "$tsgen" --rate=3 --seconds=20 --wrap-after=10 --discontinuity=30000 -o "$work/jump.ts"
  "$tsgen" --rate=3 --seconds=10 -o "$work/loop.ts"
  "$tsgen" --rate=3 --seconds=20 --programs=2 -o "$work/two.ts"
  echo "tsstreamer --pcr on tsgen streams (PCR every 40 ms)"
  printf "%-26s %5s %6s %7s %8s %11s %8s %8s %13s %5s\n" case PCRs p50 p99 max "max-first" ppm \
    "gap ms" "busiest Mb/s" jumps
  run_case() { # name max_seconds args...
    local name=$1 seconds=$2
    shift 2
    local l
    l=$(measure "$seconds" "$streamer" -p @PORT@ "$@")
    if [[ $l == "-" ]]; then
      printf "%-26s failed\n" "$name"
      return
    fi
    printf "%-26s %5s %6s %7s %8s %11s %8s %8s %13s %5s\n" "$name" "$(field "$l" 1)" \
      "$(field "$l" 2)" "$(field "$l" 3)" "$(field "$l" 4)" "$(field "$l" 5)" "$(field "$l" 6)" \
      "$(field "$l" 8)" "$(field "$l" 9)" "$(field "$l" 10)"
  }
  cases=" ${PCR_BENCH_CASES:-constant variable jump loop programs} "
  [[ $cases == *" constant "* ]] && run_case "constant 3 Mbit/s ${long} s" $((long + 5)) --pcr -f "$work/c3.ts"
  [[ $cases == *" variable "* ]] && run_case "variable 2-8 Mbit/s ${long} s" $((long + 5)) --pcr -f "$work/v28.ts"
  [[ $cases == *" jump "* ]] && run_case "wrap 10 s, jump 15 s" 25 --pcr -f "$work/jump.ts"
  [[ $cases == *" loop "* ]] && run_case "-l 3 x 10 s" 30.5 --pcr -l -f "$work/loop.ts"
  # The second program's clock runs at half speed: 10 s of its PCR.
  [[ $cases == *" programs "* ]] && probe_pid=0x200 run_case "--pcr-pid 0x200 of two" 15 --pcr-pid=0x200 -f "$work/two.ts"
  echo
fi

if [[ $stages == *" 3 "* ]]; then
  # A stream second at 3 Mbit/s costs about 20 ms, so one run of each is all
  # noise on a shared machine: the two modes take turns (which goes first
  # alternates), and the ratio is the median of the rounds' ratios.
  rounds=${PCR_CPU_ROUNDS:-5}
  echo "CPU per stream second: --pcr over -b at the same rate (constant files, 20 s," \
    "$rounds interleaved rounds, load average $(cut -d' ' -f1 /proc/loadavg) at the start)"
  printf "%-10s %10s %10s %7s %s\n" rate "--pcr" "-b" ratio "(each round)"
  median() { sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "-") }'; }
  for rate in 3 40; do
    "$tsgen" --rate="$rate" --seconds=20 -o "$work/cpu$rate.ts"
    pcr_runs=() fixed_runs=() ratios=()
    for ((round = 0; round < rounds; ++round)); do
      order="pcr fixed"
      ((round % 2)) && order="fixed pcr"
      for mode in $order; do
        if [[ $mode == pcr ]]; then
          pcr=$(field "$(measure 25 "$streamer" --pcr -f "$work/cpu$rate.ts" -p @PORT@)" 7)
        else
          fixed=$(field "$(measure 25 "$streamer" -b "$rate" -f "$work/cpu$rate.ts" -p @PORT@)" 7)
        fi
      done
      pcr_runs+=("$pcr") fixed_runs+=("$fixed") ratios+=("$(ratio "$pcr" "$fixed")")
    done
    printf "%-10s %10s %10s %7s (%s)\n" "$rate Mbit/s" "$(printf '%s\n' "${pcr_runs[@]}" | median)" \
      "$(printf '%s\n' "${fixed_runs[@]}" | median)" \
      "$(printf '%s\n' "${ratios[@]}" | grep -v '^-$' | median)" "${ratios[*]}"
  done
  echo "goal: ratio at most 1.05 at each rate; load average $(cut -d' ' -f1 /proc/loadavg) at the end"
fi
