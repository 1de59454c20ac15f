#!/usr/bin/env bash
# Loss-free soak: tsstreamer at 50 Mbit/s with -F 10:10 -e 1 into
# tsfeed -h 1 -F 2 -r under the simulator for SECONDS (default 120), then the
# same without FEC or drops into tsfeed -r, then the FEC run again through
# impair_relay (a damaged network: 1 % loss, bursts of up to 5, 0.5 %
# reordering, 0.1 % duplicates). Reports frames received, dropped, recovered
# and lost, whether each capture equals the stream sent, and for the impaired
# run the relay's proof of every unrepairable loss and tsfeed's peak RSS and
# open descriptors at the start and the end.
#   bench/soak.sh [SECONDS] [BUILD_DIR] [RUNS]   RUNS: any of "fec plain impaired"
. "$(dirname "$0")/lib.sh"
seconds=${1:-120}
build=${2:-build/bench}
runs=${3:-fec plain impaired}
release_build "$build" tools/loss_proof tools/impair_relay
new_temp_dir work

# One pass of the file is 10000 whole frames (69995 packets and the 5 the
# streamer inserts), a multiple of the 10 x 10 matrix: passes never cut one.
"$build/tools/tsgen" -n 69995 -o "$work/sample.ts"
"$build/tools/tsexpect" -o "$work/expected.ts" "$work/sample.ts"

port=$((20000 + RANDOM % 30000))

fec_ok=0
plain_ok=0
impaired_ok=0
if [[ " $runs " == *" fec "* ]]; then
echo "== soak with FEC: tsstreamer -b 50 -F 10:10 -e 1 -l into tsfeed -h 1 -F 2 -r, ${seconds} s"
"$build/sim/boardsim" --dir "$work/fec" -- "$build/bridge/tsfeed" -h 1 -F 2 -r "$port" \
  >"$work/fec.out" 2>&1 &
feed=$!; pids+=("$feed")
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$port" -b 50 -F 10:10 -e 1 -l >/dev/null &
streamer=$!; pids+=("$streamer")
sleep "$seconds"
stop "$streamer" TERM || true
sleep 3.5 # the driver's hold time, then one more statistics poll
stop "$feed" INT || true
tr '\b' '\n' <"$work/fec.out" >"$work/fec.txt"
echo "dropped by the sender (and seen missing): $(counter 'AV-Data Packets dropped' "$work/fec.txt")"
echo "recovered from FEC:                       $(counter 'AV-Data Packets recovered' "$work/fec.txt")"
echo "lost (not recovered):                     $(counter 'AV-Data Packets lost' "$work/fec.txt")"
"$build/bench/capture_check" "$work/expected.ts" "$work/fec/tsdma0.out" || fec_ok=1
fi

port=$((port + 6))
if [[ " $runs " == *" plain "* ]]; then
echo
echo "== soak without FEC: tsstreamer -b 50 -l into tsfeed -r, ${seconds} s"
"$build/sim/boardsim" --dir "$work/plain" -- "$build/bridge/tsfeed" -r "$port" \
  >/dev/null 2>"$work/plain.err" &
feed=$!; pids+=("$feed")
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$port" -b 50 -l >/dev/null &
streamer=$!; pids+=("$streamer")
sleep "$seconds"
stop "$streamer" TERM || true
sleep 0.5
kill -INT "$feed"
printf 'x' >"/dev/udp/127.0.0.1/$port" # the receive loop sees the stop after a datagram
wait_end "$feed" || true
echo "loss reports of tsfeed: $(grep -c 'RTP lost packets' "$work/plain.err" || true)"
"$build/bench/capture_check" "$work/expected.ts" "$work/plain/tsdma0.out" || plain_ok=1
fi

# Peak RSS, RSS and open descriptors of a process, on one line.
footprint() {
  printf 'VmHWM %s kB, VmRSS %s kB, %s open descriptors' \
    "$(awk '/^VmHWM/ {print $2}' "/proc/$1/status")" \
    "$(awk '/^VmRSS/ {print $2}' "/proc/$1/status")" "$(ls "/proc/$1/fd" | wc -l)"
}
# Datagrams the kernel dropped for a full socket on a local UDP port.
socket_drops() {
  awk -v port="$(printf ':%04X' "$1")" 'substr($2, length($2) - 4) == port {n += $13} END {print n + 0}' \
    /proc/net/udp
}

in_port=$((port + 12))
out_port=$((port + 18))
if [[ " $runs " == *" impaired "* ]]; then
echo
echo "== impaired soak: tsstreamer -b 50 -F 10:10 -l through impair_relay --loss 1" \
  "--burst 0.1:30 --burst-max 5 --reorder 0.5:4 --duplicate 0.1 into tsfeed -h 1 -F 2 -r, ${seconds} s"
"$build/sim/boardsim" --dir "$work/impaired" -- "$build/bridge/tsfeed" -h 1 -F 2 -r "$out_port" \
  >"$work/impaired.out" 2>&1 &
feed=$!; pids+=("$feed")
wait_bound "$out_port"
"$build/tools/impair_relay" --in "$in_port" --out "$out_port" --fec --seed 14 --loss 1 \
  --burst 0.1:30 --burst-max 5 --reorder 0.5:4 --duplicate 0.1 --log "$work/relay.log" \
  --idle-exit 1000 --max-seconds $((seconds + 60)) >/dev/null &
relay=$!; pids+=("$relay")
wait_bound "$in_port"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$in_port" -b 50 -F 10:10 -l >/dev/null &
streamer=$!; pids+=("$streamer")
sleep 5
start_footprint=$(footprint "$feed")
sleep $((seconds > 5 ? seconds - 5 : 0))
stop "$streamer" TERM || true
wait_end "$relay" || true # it ends a second after the last datagram
sleep 3.5
end_footprint=$(footprint "$feed")
drops_at_receiver=$(socket_drops "$out_port")
stop "$feed" INT || true
tr '\b' '\n' <"$work/impaired.out" >"$work/impaired.txt"
frames=$(sed -n 's/^summary received \([0-9]*\) .*/\1/p' "$work/relay.log")
dropped=$(counter 'AV-Data Packets dropped' "$work/impaired.txt")
recovered=$(counter 'AV-Data Packets recovered' "$work/impaired.txt")
lost=$(counter 'AV-Data Packets lost' "$work/impaired.txt")
echo "frames sent through the relay:            $frames"
echo "relay:  dropped $(grep -c '^drop ' "$work/relay.log" || true)," \
  "moved $(grep -c '^move ' "$work/relay.log" || true)," \
  "duplicated $(grep -c '^dup ' "$work/relay.log" || true)"
echo "driver: dropped $dropped, reordered $(counter 'AV-Data Packets reordered' "$work/impaired.txt")," \
  "duplicated $(counter 'AV-Data Packets duplicated' "$work/impaired.txt")," \
  "max burst $(counter 'AV-Data Packets dropped maxburst' "$work/impaired.txt")"
echo "repaired from FEC:                        $recovered"
echo "unrepaired:                               $lost"
echo "datagrams the receiving socket dropped:   $drops_at_receiver"
"$build/tools/loss_proof" "$work/relay.log" 10 10 >"$work/proof.txt"
head -n 1 "$work/proof.txt"
proofs=$(($(wc -l <"$work/proof.txt") - 1))
echo "the relay's proof for each unrepairable loss ($proofs):"
sed -n '2,21p' "$work/proof.txt"
[[ $proofs -gt 20 ]] && echo "  ... ($((proofs - 20)) more)"
echo "tsfeed at the start: $start_footprint"
echo "tsfeed at the end:   $end_footprint"
"$build/bench/capture_check" "$work/expected.ts" "$work/impaired/tsdma0.out" || true
if [[ "$lost" != "$proofs" || "$drops_at_receiver" != 0 ]]; then
  impaired_ok=1
fi
fi

echo
if [[ $fec_ok -eq 0 && $plain_ok -eq 0 && $impaired_ok -eq 0 ]]; then
  echo "soak: no unrecovered loss but what the relay proves unrepairable; the captures equal the stream sent (up to where it was stopped)"
else
  echo "soak: LOSS or a wrong capture, see above"
  exit 1
fi
