#!/usr/bin/env bash
# Footprint of the shipped programs: stripped sizes from host and armhf release
# builds, and peak resident memory (VmHWM) on the host of
#   - tsfeed -r receiving 10 Mbps of RTP from tsstreamer (or, until it is
#     built, from the bench's paced sender udp_blast), without the simulator
#     and under it (its preload library then counts in the figure),
#   - tsstreamer sending those 10 Mbps,
# and the shared libraries each program needs (they count in its RSS).
# Under qemu the RSS would be the emulator's, so none is taken for armhf.
# Usage: bench/footprint.sh [SECONDS]   (length of each run, default 10)
. "$(dirname "$0")/lib.sh"
seconds=${1:-10}
jobs=$(nproc)
size_goal_kib=100
rss_goal_kib=2048

build() {
    local dir=$1
    shift
    if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTSBOARD_TESTS=OFF "$@" &&
        cmake --build "$dir" -j "$jobs"; } >"$dir.log" 2>&1; then
        cat "$dir.log" >&2
        exit 1
    fi
}
mkdir -p build
echo "building release trees (build/bench-host, build/bench-armhf; logs beside them)..."
build build/bench-host -DBOARDSIM=ON
build build/bench-armhf -DBOARDSIM=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake"

new_temp_dir work

# --- stripped sizes
report_size() { # target build-dir strip-tool file
    local target=$1 dir=$2 strip_tool=$3 file=$4
    if [[ ! -f $dir/$file ]]; then
        printf '  %-7s %-24s not built\n' "$target" "${file##*/}"
        return
    fi
    local copy=$work/stripped
    if ! "$strip_tool" --strip-all -o "$copy" "$dir/$file" 2>/dev/null; then
        printf '  %-7s %-24s cannot be stripped\n' "$target" "${file##*/}"
        return
    fi
    local bytes
    bytes=$(stat -c %s "$copy")
    local note=""
    if [[ $target == armhf && $file != *.so ]] && ((bytes > size_goal_kib * 1024)); then
        note="  (above the ${size_goal_kib} KiB goal)"
    fi
    printf '  %-7s %-24s %8d bytes %7s KiB%s\n' "$target" "${file##*/}" "$bytes" \
        "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1024 }')" "$note"
}
echo
echo "Stripped sizes (release)"
for file in bridge/tsfeed bridge/tsmonitor streamer/tsstreamer fpgalib/libfpgalib.so; do
    report_size host build/bench-host strip "$file"
    report_size armhf build/bench-armhf arm-linux-gnueabihf-strip "$file"
done

# --- what each program maps besides itself: every shared library counts in
# its resident memory (the C++ runtime library and what it brings, about
# 1.2 MB on the host, more than the programs' own pages)
echo
echo "Shared libraries needed (host release)"
for file in bridge/tsfeed streamer/tsstreamer; do
    printf '  %-10s %s\n' "${file##*/}" "$(readelf -d "build/bench-host/$file" 2>/dev/null |
        sed -nE 's/.*\(NEEDED\).*\[(.*)\]$/\1/p' | tr '\n' ' ')"
done

# --- peak RSS on the host
peak_kib() { # pid: VmHWM in KiB, empty once the process is gone
    awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null || true
}
# Waits up to `limit` seconds for `pid` to end, sampling its peak; prints the last peak.
follow_peak() {
    local pid=$1 limit=$2 peak="" sample
    for ((i = 0; i < limit * 10; i++)); do
        sample=$(peak_kib "$pid")
        [[ -z $sample ]] && break
        peak=$sample
        sleep 0.1
    done
    echo "$peak"
}
report_rss() { # label kib note
    local label=$1 kib=$2 note=${3:-}
    local verdict=""
    # The goal is the shipped programs'; the baselines are for comparison.
    [[ $label == ts* && -n $kib ]] && ((kib > rss_goal_kib)) && verdict="  (above the 2 MiB goal)"
    printf '  %-44s %6s KiB%s%s\n' "$label" "${kib:-?}" "$verdict" "${note:+  $note}"
}
# Starts a program in the background, output to files named after `name`;
# its pid is in $last_pid.
start() { # name program args...
    local name=$1
    shift
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
    last_pid=$!
    pids+=("$last_pid")
}
alive() { kill -0 "$1" 2>/dev/null; }

host=build/bench-host
boardsim=$host/sim/boardsim
tsfeed=$host/bridge/tsfeed
tsstreamer=$host/streamer/tsstreamer
packets=$((seconds * 10000000 / 8 / 188 + 7))
"$host/tools/tsgen" -n "$packets" -o "$work/stream.ts"

echo
echo "Peak RSS on the host, ${seconds} s runs at 10 Mbps"

# What the simulator alone brings into a process, to read the figures by.
start plain sleep 2
plain_peak=$(follow_peak "$last_pid" 5)
start simulated "$boardsim" --dir "$work/sleep-state" -- sleep 2
simulated_peak=$(follow_peak "$last_pid" 5)
wait_end "$last_pid" || true
report_rss "sleep (a plain C program)" "$plain_peak"
report_rss "sleep under boardsim" "$simulated_peak"

# The sender of the 10 Mbps: tsstreamer, or while it is not built the bench's
# own paced sender with the same datagrams (7 TS packets behind RTP, one every
# 1052800 ns).
port=$((20000 + $$ % 20000))
if [[ -x $tsstreamer ]]; then
    sender=("$tsstreamer" -f "$work/stream.ts" -p "$port" -b 10 -l)
    sender_label="tsstreamer"
else
    sender=("$host/bench/udp_blast" "$port" 949.848 $((seconds * 950 + 950)))
    sender_label="udp_blast (tsstreamer not built)"
fi

# Runs `tsfeed -r` (the command given, writing its stream to `capture`) while
# the sender sends for $seconds; reports the receiver's peak and leaves the
# sender's in $sender_peak.
receive_run() { # label capture command...
    local label=$1 capture=$2
    shift 2
    start receiver "$@" -r "$port"
    local receiver_pid=$last_pid status
    sleep 1
    if ! alive "$receiver_pid"; then
        wait "$receiver_pid" && status=0 || status=$?
        report_rss "$label" "" \
            "not measured: ended at once with status $status: $(head -c 200 "$work/receiver.err")"
        return
    fi
    start sender "${sender[@]}"
    local sender_pid=$last_pid
    sleep "$seconds"
    sender_peak=$(peak_kib "$sender_pid")
    local receiver_peak
    receiver_peak=$(peak_kib "$receiver_pid")
    # tsfeed tests its run flag once the next datagram is in: stop it first.
    for pid in $receiver_pid $sender_pid; do
        kill -INT "$pid" 2>/dev/null || true
        for ((i = 0; i < 50; i++)); do
            alive "$pid" || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    local received
    received=$(stat -c %s "$capture" 2>/dev/null || echo 0)
    report_rss "$label" "$receiver_peak" \
        "from $sender_label; $((received * 8 / seconds / 1000)) kbit/s reached the device"
}

# Without the simulator the device is a plain file (its CRC-mode request fails
# and is reported, the stream is written all the same). fpgalib's start-up then
# finds no SPI device and maps nothing, but only on a machine that has neither
# the board's SPI device nor its driver's proc file.
if [[ ! -e /dev/spidev2.0 && ! -e /proc/driver/dspmmu ]]; then
    : >"$work/device.bin"
    receive_run "tsfeed -r" "$work/device.bin" "$tsfeed" -d "$work/device.bin"
else
    report_rss "tsfeed -r" "" "not measured without the simulator: this machine has board devices"
fi
receive_run "tsfeed -r (under boardsim)" "$work/receive-state/tsdma0.out" \
    "$boardsim" --dir "$work/receive-state" -- "$tsfeed"
if [[ ! -x $tsstreamer ]]; then
    report_rss "tsstreamer -b 10" "" "not measured: tsstreamer is not built yet"
elif [[ -n $sender_peak ]]; then
    report_rss "tsstreamer -b 10" "$sender_peak"
else
    report_rss "tsstreamer -b 10" "" "ended early: $(head -c 200 "$work/sender.err")"
fi
