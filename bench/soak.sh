#!/usr/bin/env bash
# Loss-free soak: tsstreamer at RATE Mbit/s (default 50) with -F 10:10 -e 1
# into tsfeed -h 1 -F 2 -r under the simulator for SECONDS (default 120), then
# the same without FEC or drops into tsfeed -r, then the FEC run again through
# impair_relay (a damaged network: 1 % loss, bursts of up to 5, 0.5 %
# reordering, 0.1 % duplicates). Reports frames received, dropped, recovered
# and lost, whether each capture equals the stream sent, and for the impaired
# run the relay's proof of every unrepairable loss against the frames missing
# from the capture, the datagrams the sockets dropped, and tsfeed's RSS and
# open descriptors at the start and the end. Ends with one PASS or FAIL line.
#
# tsfeed runs as its service unit runs it: on a machine whose PID 1 is systemd
# and where tsfeed@.service is installed, as an instance of the unit (as root;
# a runtime drop-in puts the simulator and the build's tsfeed into its
# ExecStart); elsewhere the unit's ExecStart line with the options of an
# instance file like /etc/tsboard/tsfeed-NAME.conf, under the simulator, and
# the unit's KillSignal to stop it.
#   bench/soak.sh [--rate=MBITS] [--save=DIR] [SECONDS] [BUILD_DIR] [RUNS]
#   RUNS: any of "fec plain impaired"; --save copies the logs (not the
#   captures) into DIR.
. "$(dirname "$0")/lib.sh"
rate=50
save=
while [[ ${1:-} == --* ]]; do
  case $1 in
  --rate=*) rate=${1#--rate=} ;;
  --save=*) save=${1#--save=} ;;
  *) fail "unknown option $1 (bench/soak.sh [--rate=MBITS] [--save=DIR] [SECONDS] [BUILD_DIR] [RUNS])" ;;
  esac
  shift
done
[[ $rate =~ ^[1-9][0-9]*$ ]] || fail "--rate takes whole Mbit/s"
seconds=${1:-120}
build=${2:-build/release}
runs=${3:-fec plain impaired}
for run in $runs; do
  [[ $run == fec || $run == plain || $run == impaired ]] || fail "no run $run (fec, plain, impaired)"
done
release_build "$build" tsfeed boardsim boardsim_launcher tsstreamer tsgen tsexpect impair_relay loss_proof capture_check
new_temp_dir work

# --- tsfeed as its unit starts it
unit=/lib/systemd/system/tsfeed@.service
[[ -f $unit ]] || unit=/usr/lib/systemd/system/tsfeed@.service
if [[ -f $unit && $(ps -o comm= -p 1) == systemd ]]; then
  [[ $(id -u) == 0 ]] || fail "systemd runs here: the unit's instances need root"
  through_systemd=1
else
  through_systemd=0
  [[ -f $unit ]] || unit=$build/packaging/tsfeed@.service
fi
exec_start=$(sed -n 's/^ExecStart=//p' "$unit" | tail -n 1)
kill_signal=$(sed -n 's/^KillSignal=SIG//p' "$unit" | tail -n 1)
kill_signal=${kill_signal:-TERM}
instances=() # systemd instances started, stopped and removed on exit

feed_cleanup() {
  local name
  for name in "${instances[@]}"; do
    systemctl stop "tsfeed@$name" 2>/dev/null || true
    rm -rf "/etc/tsboard/tsfeed-$name.conf" "/run/systemd/system/tsfeed@$name.service.d"
  done
  [[ ${#instances[@]} -eq 0 ]] || systemctl daemon-reload || true
}

# The logs are copied before the scratch directory goes.
if [[ -n $save ]]; then
  mkdir -p "$save"
  trap 'cp "$work"/*.out "$work"/*.txt "$work"/*.log "$work"/*.conf "$save"/ 2>/dev/null || true; feed_cleanup; bench_cleanup' EXIT
else
  trap 'feed_cleanup; bench_cleanup' EXIT
fi

# The unit's ExecStart with the options of CONF, as systemd expands it:
# $TSFEED_OPTIONS split at white space, the build's tsfeed for the installed
# one. Into the array `command`.
unit_command() { # CONF
  local options word
  options=$(sed -n 's/^TSFEED_OPTIONS=//p' "$1" | tail -n 1)
  options=${options#\"}
  options=${options%\"}
  command=()
  for word in $exec_start; do
    case $word in
    '$TSFEED_OPTIONS' | '${TSFEED_OPTIONS}') read -r -a split <<<"$options"; command+=("${split[@]}") ;;
    */tsfeed) command+=("$PWD/$build/bridge/tsfeed") ;;
    *) command+=("$word") ;;
    esac
  done
}

# Starts tsfeed with OPTIONS as instance NAME, its simulated board in
# $work/NAME; the process id into `feed`, its output goes to $work/NAME.out.
start_feed() { # NAME OPTIONS
  local name=$1 conf="$work/tsfeed-$1.conf"
  printf '# Options of tsfeed@%s (bench/soak.sh)\nTSFEED_OPTIONS="%s"\n' "$name" "$2" >"$conf"
  unit_command "$conf"
  if [[ $through_systemd == 1 ]]; then
    name=soak-$$-$name
    instances+=("$name")
    cp "$conf" "/etc/tsboard/tsfeed-$name.conf"
    mkdir -p "/run/systemd/system/tsfeed@$name.service.d"
    printf '[Service]\nExecStart=\nExecStart=%s --dir %s --' "$PWD/$build/sim/boardsim" "$work/$1" \
      >"/run/systemd/system/tsfeed@$name.service.d/soak.conf"
    printf ' %s' "${command[@]}" >>"/run/systemd/system/tsfeed@$name.service.d/soak.conf"
    systemctl daemon-reload
    systemctl start "tsfeed@$name"
    feed=$(systemctl show -p MainPID --value "tsfeed@$name")
  else
    "$build/sim/boardsim" --dir "$work/$1" -- "${command[@]}" >"$work/$1.out" 2>&1 &
    feed=$!
    pids+=("$feed")
  fi
}

# Stops instance NAME with the unit's stop signal; a receive mode in user
# space sees the stop at its next datagram, which goes to PORT when given.
stop_feed() { # NAME [PORT]
  local i
  if [[ $through_systemd == 1 ]]; then
    systemctl stop --no-block "tsfeed@soak-$$-$1"
    [[ -z ${2:-} ]] || { sleep 0.5; printf 'x' >"/dev/udp/127.0.0.1/$2"; }
    for ((i = 0; i < 300; ++i)); do
      systemctl -q is-active "tsfeed@soak-$$-$1" || break
      sleep 0.05
    done
    journalctl -q -a -o cat -u "tsfeed@soak-$$-$1" >"$work/$1.out"
  else
    kill -"$kill_signal" "$feed"
    [[ -z ${2:-} ]] || { sleep 0.5; printf 'x' >"/dev/udp/127.0.0.1/$2"; }
    wait_end "$feed" || true
  fi
}

if [[ $through_systemd == 1 ]]; then
  echo "tsfeed runs as instances of $unit (systemd), under the simulator"
else
  echo "tsfeed runs as $unit would start it (PID 1 is not systemd or the unit is not installed):" \
    "its ExecStart \"$exec_start\" with the options of an instance file, under the simulator," \
    "stopped with SIG$kill_signal"
fi

# One pass of the file is 10000 whole frames (69995 packets and the 5 the
# streamer inserts), a multiple of the 10 x 10 matrix: passes never cut one.
"$build/tools/tsgen" -n 69995 -o "$work/sample.ts"
"$build/tools/tsexpect" -o "$work/expected.ts" "$work/sample.ts"

port=$((20000 + RANDOM % 30000))

# Peak RSS, RSS and open descriptors of a process, on one line.
footprint() {
  printf 'VmHWM %s kB, VmRSS %s kB, %s open descriptors' \
    "$(awk '/^VmHWM/ {print $2}' "/proc/$1/status")" \
    "$(awk '/^VmRSS/ {print $2}' "/proc/$1/status")" "$(ls "/proc/$1/fd" | wc -l)"
}
# Datagrams the kernel dropped for a full socket on local UDP PORTs (media and
# FEC): the machine's load, not the code, when they are not 0.
socket_drops() { # PORT...
  local ports="" port
  for port; do ports+=$(printf ' :%04X' "$port"); done
  awk -v ports="$ports " 'index(ports, " " substr($2, length($2) - 4) " ") {n += $13} END {print n + 0}' \
    /proc/net/udp
}

fec_ok=0
plain_ok=0
impaired_ok=0
if [[ " $runs " == *" fec "* ]]; then
echo
echo "== soak with FEC: tsstreamer -b $rate -F 10:10 -e 1 -l into tsfeed -h 1 -F 2 -r, ${seconds} s"
start_feed fec "-h 1 -F 2 -r $port"
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$port" -b "$rate" -F 10:10 -e 1 -l >/dev/null &
streamer=$!; pids+=("$streamer")
sleep "$seconds"
stop "$streamer" TERM || true
sleep 3.5 # the driver's hold time, then one more statistics poll
drops=$(socket_drops "$port" $((port + 2)) $((port + 4)))
stop_feed fec
tr '\b' '\n' <"$work/fec.out" >"$work/fec.txt"
echo "dropped by the sender (and seen missing): $(counter 'AV-Data Packets dropped' "$work/fec.txt")"
echo "recovered from FEC:                       $(counter 'AV-Data Packets recovered' "$work/fec.txt")"
echo "lost (not recovered):                     $(counter 'AV-Data Packets lost' "$work/fec.txt")"
echo "datagrams the receiving sockets dropped:  $drops"
"$build/bench/capture_check" "$work/expected.ts" "$work/fec/tsdma0.out" || fec_ok=1
fi

port=$((port + 6))
if [[ " $runs " == *" plain "* ]]; then
echo
echo "== soak without FEC: tsstreamer -b $rate -l into tsfeed -r, ${seconds} s"
start_feed plain "-r $port"
wait_bound "$port"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$port" -b "$rate" -l >/dev/null &
streamer=$!; pids+=("$streamer")
sleep "$seconds"
stop "$streamer" TERM || true
sleep 0.5
drops=$(socket_drops "$port")
stop_feed plain "$port"
echo "loss reports of tsfeed: $(grep -c 'RTP lost packets' "$work/plain.out" || true)"
echo "datagrams the receiving socket dropped: $drops"
"$build/bench/capture_check" "$work/expected.ts" "$work/plain/tsdma0.out" || plain_ok=1
fi

in_port=$((port + 12))
out_port=$((port + 18))
if [[ " $runs " == *" impaired "* ]]; then
echo
echo "== impaired soak: tsstreamer -b $rate -F 10:10 -l through impair_relay --loss 1" \
  "--burst 0.1:30 --burst-max 5 --reorder 0.5:4 --duplicate 0.1 into tsfeed -h 1 -F 2 -r, ${seconds} s"
start_feed impaired "-h 1 -F 2 -r $out_port"
wait_bound "$out_port"
"$build/tools/impair_relay" --in "$in_port" --out "$out_port" --fec --seed 14 --loss 1 \
  --burst 0.1:30 --burst-max 5 --reorder 0.5:4 --duplicate 0.1 --log "$work/relay.log" \
  --idle-exit 1000 --max-seconds $((seconds + 60)) >/dev/null &
relay=$!; pids+=("$relay")
wait_bound "$in_port"
"$build/streamer/tsstreamer" -f "$work/sample.ts" -p "$in_port" -b "$rate" -F 10:10 -l >/dev/null &
streamer=$!; pids+=("$streamer")
sleep 5
start_footprint=$(footprint "$feed")
sleep $((seconds > 5 ? seconds - 5 : 0))
drops_at_relay=$(socket_drops "$in_port" $((in_port + 2)) $((in_port + 4)))
stop "$streamer" TERM || true
wait_end "$relay" || true # it ends a second after the last datagram
sleep 3.5
end_footprint=$(footprint "$feed")
drops_at_receiver=$(socket_drops "$out_port" $((out_port + 2)) $((out_port + 4)))
stop_feed impaired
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
echo "datagrams the relay's sockets dropped:    $drops_at_relay"
echo "datagrams the receiving sockets dropped:  $drops_at_receiver"
"$build/tools/loss_proof" "$work/relay.log" 10 10 >"$work/proof.txt"
head -n 1 "$work/proof.txt"
proofs=$(($(wc -l <"$work/proof.txt") - 1))
echo "the relay's proof for each unrepairable loss ($proofs):"
sed -n '2,21p' "$work/proof.txt"
[[ $proofs -gt 20 ]] && echo "  ... ($((proofs - 20)) more)"
echo "tsfeed at the start: $start_footprint"
echo "tsfeed at the end:   $end_footprint"
"$build/bench/capture_check" --missing="$work/missing.txt" "$work/expected.ts" \
  "$work/impaired/tsdma0.out" >"$work/capture.txt" || true
cat "$work/capture.txt"
# The frames missing from the capture are the proven ones, frame for frame;
# proven losses after the last frame delivered (the matrix the stop cut) leave
# no gap in it.
delivered=$(awk '/^frames received:/ {r = $3} /^frames missing:/ {m = $3} END {print r + m}' \
  "$work/capture.txt")
sed -n 's/^  packet \([0-9]*\) .*/\1/p' "$work/proof.txt" | awk -v end="$delivered" '$1 < end' \
  >"$work/proven.txt"
if cmp -s "$work/missing.txt" "$work/proven.txt"; then
  echo "the capture misses exactly the proven frames ($(wc -l <"$work/missing.txt")," \
    "$((proofs - $(wc -l <"$work/proven.txt"))) more proven after its last frame)"
else
  echo "the capture's missing frames differ from the proven ones:"
  diff "$work/missing.txt" "$work/proven.txt" | head -n 20 || true
  impaired_ok=1
fi
grep -q '^capture holds frames never sent: no' "$work/capture.txt" || impaired_ok=1
[[ "$lost" == "$proofs" && "$drops_at_receiver" == 0 && "$drops_at_relay" == 0 ]] || impaired_ok=1
if [[ "$lost" != "$proofs" && $((drops_at_receiver + drops_at_relay)) -gt 0 ]]; then
  echo "the sockets dropped datagrams: the machine did not keep up (load), which the FEC" \
    "cannot always repair"
fi
fi

echo
if [[ $fec_ok -eq 0 && $plain_ok -eq 0 && $impaired_ok -eq 0 ]]; then
  echo "soak: PASS at $rate Mbit/s for $seconds s: no unrecovered loss but what the relay proves" \
    "unrepairable; the captures equal the stream sent (up to where it was stopped)"
else
  echo "soak: FAIL at $rate Mbit/s for $seconds s: LOSS or a wrong capture, see above"
  exit 1
fi
