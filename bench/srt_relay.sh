#!/usr/bin/env bash
# SRT against RTP with FEC through the same damaged internet link on
# loopback: tsstreamer --srt through impair_relay, which relays both ways
# (the repair needs the way back), into tsfeed --srt; then the same stream as
# RTP with 10 x 10 FEC through the same forward loss into the driver offload.
# Loss in bursts of up to 3 (Gilbert-Elliott, about 5 %), 1 % on the way
# back, 10 ms each way, SRT latency 300 ms. Prints per run the frames lost
# (the capture against the stream sent), and for SRT the display's last
# counters beside the relay's summaries.
#   bench/srt_relay.sh [BUILD_DIR] [SECONDS] [MBITS]
. "$(dirname "$0")/lib.sh"
build=${1:-build/release}
seconds=${2:-60}
rate=${3:-20}
release_build "$build" tsfeed boardsim boardsim_launcher tsstreamer tsgen tsexpect impair_relay \
  capture_check
new_temp_dir work

# Whole frames of 7 packets, with the 5 packets that the streamer inserts.
packets=$((rate * 1000000 / 8 / 188 * seconds / 7 * 7 - 5))
"$build/tools/tsgen" -n "$packets" -o "$work/sample.ts"
"$build/tools/tsexpect" -o "$work/expected.ts" "$work/sample.ts"
forward=(--seed 7 --burst 2.6:50 --burst-max 3 --delay 10)
port=$((20000 + RANDOM % 30000))
missing() { "$build/bench/capture_check" "$work/expected.ts" "$1" | sed -n 's/^frames missing: //p'; }
exact() { # CAPTURE: "byte-exact", or how it parts from the stream sent
  local differs sent got checked
  differs=$(cmp "$work/expected.ts" "$1" 2>&1) && {
    echo "byte-exact"
    return
  }
  sent=$(stat -c %s "$work/expected.ts") got=$(stat -c %s "$1")
  checked=$("$build/bench/capture_check" "$work/expected.ts" "$1" || true)
  # A missing tail is no frame lost to capture_check: no later frame follows.
  if [[ $differs == *"EOF on $1"* ]]; then
    differs="the last $(((sent - got) / 1316)) frames missing"
  elif [[ $differs == *"EOF on $work/expected.ts"* ]]; then
    differs="$((got - sent)) bytes more than sent"
  elif [[ $checked == *"never sent: YES"* ]]; then
    differs="a frame not in its place (twice, or out of order): $differs"
  fi
  echo "NOT byte-exact: $differs"
}

# SRT: the relay listens on IN for the streamer and sends on to tsfeed on OUT.
in=$port out=$((port + 6))
"$build/sim/boardsim" --dir "$work/srt" -- "$build/bridge/tsfeed" \
  --srt="srt://:$out?latency=300" >"$work/srt.out" 2>"$work/srt.err" &
feed=$!
pids+=("$feed")
wait_bound "$out"
"$build/tools/impair_relay" --in "$in" --out "$out" "${forward[@]}" --back --back-seed 9 \
  --back-loss 1 --back-delay 10 --log "$work/forward.log" --back-log "$work/back.log" \
  --idle-exit 3000 --max-seconds $((seconds + 30)) >/dev/null &
relay=$!
pids+=("$relay")
wait_bound "$in"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -b "$rate" \
  --srt="srt://127.0.0.1:$in?latency=300" >/dev/null 2>"$work/streamer.err"
wait_end "$relay" 40 || true
stop "$feed" INT
tr '\b' '\n' <"$work/srt.out" | grep -aE '^SRT (connected|gone) ' | tail -n 1 >"$work/srt.last"
printf 'SRT, latency 300 ms   %s Mbit/s %s s: lost frames %s, capture %s\n' "$rate" "$seconds" \
  "$(missing "$work/srt/tsdma0.out")" "$(exact "$work/srt/tsdma0.out")"
printf '  display: %s\n' "$(sed -E 's/^SRT (connected|gone) [^:]*:[0-9]*: //' "$work/srt.last")"
# A loss among the last messages, with no message after it, is no gap to the
# receiver: it is neither counted lost nor dropped, and never repaired; the
# streamer counts those as unacknowledged at the end.
printf '  pktRcvLoss %s, pktRcvDrop %s (too late); capture %s of %s bytes\n' \
  "$(sed -nE 's/.* lost ([0-9]+),.*/\1/p' "$work/srt.last")" \
  "$(sed -nE 's/.* dropped ([0-9]+),.*/\1/p' "$work/srt.last")" \
  "$(stat -c %s "$work/srt/tsdma0.out")" "$(stat -c %s "$work/expected.ts")"
printf '  streamer: %s\n' "$(sed -n 's/^SRT: sent/sent/p' "$work/streamer.err" | tail -n 1)"
printf '  relay forward: %s\n  relay back:    %s\n' "$(tail -n 1 "$work/forward.log")" \
  "$(tail -n 1 "$work/back.log")"

# RTP with 10 x 10 FEC, the same forward loss, into the simulated driver.
in=$((port + 12)) out=$((port + 18))
"$build/sim/boardsim" --dir "$work/fec" -- "$build/bridge/tsfeed" -h 1 -F 2 -r "$out" \
  >"$work/fec.out" 2>&1 &
feed=$!
pids+=("$feed")
wait_bound "$out"
"$build/tools/impair_relay" --in "$in" --out "$out" --fec "${forward[@]}" \
  --log "$work/fec-forward.log" --idle-exit 1000 --max-seconds $((seconds + 30)) >/dev/null &
relay=$!
pids+=("$relay")
wait_bound "$in"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$in" -b "$rate" -F 10:10 >/dev/null 2>&1
wait_end "$relay" 40 || true
sleep 3.3 # a loss's hold time, then one more statistics poll
stop "$feed" INT
printf 'RTP, FEC 10 x 10      %s Mbit/s %s s: lost frames %s\n' "$rate" "$seconds" \
  "$(missing "$work/fec/tsdma0.out")"
printf '  relay forward: %s\n' "$(tail -n 1 "$work/fec-forward.log")"
