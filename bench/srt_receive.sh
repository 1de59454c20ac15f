#!/usr/bin/env bash
# The cost of receiving SRT: tsfeed --srt (under the simulator, the capture
# written to a file as the device would take it) beside srt-live-transmit
# receiving the same stream into a file, unencrypted and with AES-128.
# tsstreamer --srt sends at RATE Mbit/s for SECONDS; the CPU time (user and
# system) of each receiver, per Mbit/s of stream, and its peak resident
# memory are printed, with the ratio of tsfeed to srt-live-transmit (the goal
# is at most 1.0).
#   bench/srt_receive.sh [BUILD_DIR] [RATE] [SECONDS]
. "$(dirname "$0")/lib.sh"
build=${1:-build/release}
rate=${2:-20}
seconds=${3:-20}
command -v srt-live-transmit >/dev/null || fail "srt-live-transmit is not installed (srt-tools)"
release_build "$build" tsfeed boardsim boardsim_launcher tsstreamer tsgen
new_temp_dir work
"$build/tools/tsgen" -n $((rate * 1000000 / 8 / 188 * seconds)) -o "$work/sample.ts"
# No character a URL would escape: srt-live-transmit takes it from its URL.
secret_text=site-passphrase-0123
printf '%s\n' "$secret_text" >"$work/key"
chmod 600 "$work/key"
port=$((20000 + RANDOM % 30000))
ticks=$(getconf CLK_TCK)

cpu_seconds() { # PID: user + system time so far
  awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$1/stat"
}
peak_kib() { # PID
  sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"
}

# run RECEIVER KEYS: prints "CPU-SECONDS PEAK-KIB" of the receiver.
run() {
  local receiver=$1 keys=$2 pid
  port=$((port + 2))
  local secret=() url="srt://:$port?latency=120$keys"
  if [[ -n $keys ]]; then
    secret=(--srt-passphrase-file="$work/key")
  fi
  if [[ $receiver == tsfeed ]]; then
    rm -rf "$work/board"
    "$build/sim/boardsim" --dir "$work/board" -- "$build/bridge/tsfeed" --srt="$url" \
      "${secret[@]}" >/dev/null 2>&1 &
  else
    local pass=""
    [[ -n $keys ]] && pass="&passphrase=$secret_text"
    srt-live-transmit -q "$url$pass" "file://con" >"$work/received.ts" 2>/dev/null &
  fi
  pid=$!
  pids+=("$pid")
  wait_bound "$port"
  "$build/streamer/tsstreamer" -f "$work/sample.ts" -b "$rate" \
    --srt="srt://127.0.0.1:$port?latency=120$keys" "${secret[@]}" >/dev/null 2>&1
  local cpu peak
  cpu=$(cpu_seconds "$pid")
  peak=$(peak_kib "$pid")
  stop "$pid" INT
  echo "$cpu $peak"
}

printf '%-20s %-10s %12s %14s %10s\n' receiver encryption "CPU s" "CPU ms/Mbit" "peak RSS"
for keys in "" "&pbkeylen=16"; do
  name=$([[ -n $keys ]] && echo AES-128 || echo none)
  read -r feed_cpu feed_peak <<<"$(run tsfeed "$keys")"
  read -r slt_cpu slt_peak <<<"$(run srt-live-transmit "$keys")"
  megabits=$((rate * seconds))
  for row in "tsfeed --srt:$feed_cpu:$feed_peak" "srt-live-transmit:$slt_cpu:$slt_peak"; do
    IFS=: read -r who cpu peak <<<"$row"
    printf '%-20s %-10s %12s %14s %7s KiB\n' "$who" "$name" "$cpu" \
      "$(awk -v c="$cpu" -v m="$megabits" 'BEGIN { printf "%.3f", c * 1000 / m }')" "$peak"
  done
  printf '%-20s %-10s ratio %s\n' "" "$name" \
    "$(awk -v f="$feed_cpu" -v s="$slt_cpu" 'BEGIN { printf "%.2f", (s > 0 ? f / s : 0) }')"
done
