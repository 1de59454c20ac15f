#!/usr/bin/env bash
# What the receivers absorb of a damaged network: tsstreamer through
# impair_relay into tsfeed's driver offload (with FEC) and into its user-space
# RTP mode, for a ladder of reorder distances, jitters and loss bursts, at
# each bit rate and FEC matrix. Prints one line per run: frames lost (the
# capture against the stream sent) and the driver's counters.
#   bench/impair_limits.sh [BUILD_DIR] [RATES] [MATRICES]
. "$(dirname "$0")/lib.sh"
build=${1:-build/release}
rates=${2:-10 50}
matrices=${3:-10:10 20:5 5:20}
release_build "$build" tsfeed boardsim boardsim_launcher tsstreamer tsgen tsexpect impair_relay capture_check
new_temp_dir work

# 2000 whole frames (13995 packets and the 5 the streamer inserts): whole
# matrices for every shape measured.
"$build/tools/tsgen" -n 13995 -o "$work/sample.ts"
"$build/tools/tsexpect" -o "$work/expected.ts" "$work/sample.ts"
port=$((20000 + RANDOM % 30000))
missing() { "$build/bench/capture_check" "$work/expected.ts" "$1" | sed -n 's/^frames missing: \([0-9]*\).*/\1/p'; }

# run MODE RATE MATRIX RELAY_OPTIONS...: MODE is offload or user.
run() {
  local mode=$1 rate=$2 matrix=$3
  shift 3
  port=$((port + 12))
  local in=$port out=$((port + 6)) dir="$work/run$port"
  if [[ $mode == offload ]]; then
    "$build/sim/boardsim" --dir "$dir" -- "$build/bridge/tsfeed" -h 1 -F 2 -r "$out" \
      >"$dir.out" 2>&1 &
  else
    "$build/sim/boardsim" --dir "$dir" -- "$build/bridge/tsfeed" -r "$out" >/dev/null 2>"$dir.err" &
  fi
  local feed=$!; pids+=("$feed")
  wait_bound "$out"
  local fec=()
  [[ $mode == offload ]] && fec=(--fec)
  "$build/tools/impair_relay" --in "$in" --out "$out" "${fec[@]}" --seed 1 --idle-exit 600 \
    --max-seconds 60 "$@" >/dev/null &
  local relay=$!; pids+=("$relay")
  wait_bound "$in"
  local streamer_fec=()
  [[ $mode == offload ]] && streamer_fec=(-F "$matrix")
  "$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$in" -b "$rate" "${streamer_fec[@]}" \
    >/dev/null 2>&1
  wait_end "$relay" 70 || true # it ends by itself, within its --max-seconds
  if [[ $mode == offload ]]; then
    sleep 3.3 # a loss's hold time, then one more statistics poll
    stop "$feed" INT || true
    tr '\b' '\n' <"$dir.out" >"$dir.txt"
    printf '%-8s %3s Mbit/s %-5s %-32s lost frames %5s  (dropped %s reordered %s recovered %s lost %s)\n' \
      "$mode" "$rate" "$matrix" "$*" "$(missing "$dir/tsdma0.out")" \
      "$(counter 'AV-Data Packets dropped' "$dir.txt")" \
      "$(counter 'AV-Data Packets reordered' "$dir.txt")" \
      "$(counter 'AV-Data Packets recovered' "$dir.txt")" \
      "$(counter 'AV-Data Packets lost' "$dir.txt")"
  else
    sleep 0.3
    kill -INT "$feed"
    printf 'x' >"/dev/udp/127.0.0.1/$out"
    wait_end "$feed" || true
    printf '%-8s %3s Mbit/s %-5s %-32s lost frames %5s  (loss reports %s)\n' "$mode" "$rate" "-" \
      "$*" "$(missing "$dir/tsdma0.out")" "$(grep -c 'RTP lost packets' "$dir.err" || true)"
  fi
  rm -rf "$dir" "$dir".*
}

for rate in $rates; do
  for matrix in $matrices; do
    for k in 16 64 128 256; do run offload "$rate" "$matrix" --reorder "0.5:$k"; done
    for b in 5 10 20 21 40; do
      run offload "$rate" "$matrix" --burst 0.05:0 --burst-max "$b"
    done
    for j in 20 50 100 200; do run offload "$rate" "$matrix" --jitter "$j"; done
  done
  for k in 1 16 64; do run user "$rate" - --reorder "0.5:$k"; done
  for b in 1 5 20; do run user "$rate" - --burst 0.05:0 --burst-max "$b"; done
  for j in 20 50 100 200; do run user "$rate" - --jitter "$j"; done
done
