#!/usr/bin/env bash
# Checks the service units and their example options in an installed tree:
# systemd-analyze verify has nothing to say about the units, systemd-analyze
# security rates their sandbox at most 4 (of 10), the instance "example"
# reads the installed example, and every options line of the examples,
# commented or not, starts its program's mode under the simulator with
# exactly the words systemd would pass and only the capabilities the unit
# leaves: the sockets reach the driver, or the receive socket takes a
# datagram into the device.
#   tests/package/service_units_test.sh ROOT         an unpacked tsboard-tools
#                                                    with libfpgalib1 and boardsim
#   tests/package/service_units_test.sh --install BUILD_DIR
#                                                    the same files from a build
# BOARDSIM_EMULATOR runs programs of another architecture (see boardsim(1)).
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/tsboard-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if [[ ${1:-} == --install ]]; then
    root=$work/root
    for component in runtime library boardsim; do
        DESTDIR=$root "${CMAKE:-cmake}" --install "$2" --component "$component" --prefix /usr >/dev/null
    done
else
    root=$(cd "$1" && pwd)
fi
read -r -a emulator <<<"${BOARDSIM_EMULATOR:-}"
programs=(tsfeed tsmonitor)

echo "--- systemd-analyze verify"
system_units=
for dir in /usr/lib/systemd/system /lib/systemd/system; do
    [[ -f $dir/sysinit.target ]] && system_units=$dir && break
done
if ! command -v systemd-analyze >/dev/null || [[ -z $system_units ]]; then
    echo "SKIP: no systemd here to verify the units with (Debian package systemd)"
else
    # The installed tree with systemd's own units beside ours, so that the
    # targets ours name exist and ExecStart is checked against the tree.
    verify_root=$work/verify
    mkdir -p "$verify_root/lib/systemd/system"
    cp -a "$root/." "$verify_root/"
    cp -an "$system_units/." "$verify_root/lib/systemd/system/"
    for program in "${programs[@]}"; do
        unit=$program@.service
        [[ -f $root/lib/systemd/system/$unit ]] || { fail "$unit not installed"; continue; }
        # Unknown keys and bad values are only warnings: any output fails. The
        # Documentation key must lead to the installed manual page.
        if ! said=$(MANPATH=$verify_root/usr/share/man systemd-analyze verify --root="$verify_root" "$unit" 2>&1) || [[ -n $said ]]; then
            fail "systemd-analyze verify $unit: $said"
        fi
        # The sandbox: the exposure that systemd rates, 0 (none) to 10.
        said=$(systemd-analyze security --offline=true "$root/lib/systemd/system/$unit" 2>&1) || true
        exposure=$(sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p' <<<"$said")
        if [[ -z $exposure ]]; then
            fail "systemd-analyze security $unit: $said"
        elif awk -v e="$exposure" 'BEGIN { exit !(e > 4.0) }'; then
            fail "$unit: exposure $exposure, more than 4.0: $(grep '^✗' <<<"$said")"
        else
            echo "$unit: exposure $exposure"
        fi
    done
fi

echo "--- the example options, every line"
# A network namespace of its own per run: the examples' fixed ports meet
# nothing else, and eth0 exists for --interface=eth0.
namespace_setup='ip link set lo up && ip link add eth0 type veth peer name peer0 &&
    ip link set peer0 up && ip link set eth0 up && ip addr add 192.0.2.1/24 dev eth0 &&
    ip route add default dev eth0'
if ! unshare -n sh -c "$namespace_setup" 2>/dev/null; then
    echo "SKIP: running the examples needs a network namespace with a veth pair (root)"
    [[ $failures -eq 0 ]]
    exit
fi

# One RTP packet (version 2, payload type 33) carrying one null TS packet.
datagram=$work/datagram
{
    printf '\x80\x21\x00\x01\x00\x00\x00\x00\x00\x00\x12\x34\x47\x1f\xff\x10'
    head -c 184 /dev/zero | tr '\0' '\377'
} >"$datagram"

# What of a unit's sandbox a run here can have: its capability bounding set
# (every CapabilityBoundingSet= line adds to it), no new privileges and its
# umask, in `sandbox` and `unit_umask`.
sandbox=()
unit_umask=0022
sandbox_of() { # PROGRAM
    local unit=$root/lib/systemd/system/$1@.service capabilities
    unit_umask=$(sed -n 's/^UMask=//p' "$unit")
    unit_umask=${unit_umask:-0022}
    sandbox=()
    command -v setpriv >/dev/null || return 0
    capabilities=$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tr ' ' '\n' |
        sed -n 's/^CAP_\(.*\)$/,+\L\1/p' | tr -d '\n')
    sandbox=(setpriv --no-new-privs --inh-caps=-all "--bounding-set=-all$capabilities")
}
command -v setpriv >/dev/null ||
    echo "SKIP: no setpriv (util-linux): the examples run with every capability"

# Starts PROGRAM with WORDS under the simulator, in the sandbox of its unit
# (sandbox_of), and waits (up to 20 s) for the mode to show it runs; the
# process group is stopped by its id at the end.
run_options() { # DIR PROGRAM WORDS...
    local dir=$1 program=$2
    shift 2
    mkdir -p "$dir"
    setsid unshare -n sh -c "$namespace_setup && umask $unit_umask && exec \"\$@\"" sh \
        "${sandbox[@]}" "${emulator[@]}" \
        "$root/usr/bin/boardsim" --dir "$dir/state" -- "$root/usr/bin/$program" "$@" \
        >"$dir/output" 2>&1 &
    local pid=$! verdict=
    for ((step = 0; step < 200; step++)); do
        if grep -qs "SET_SOCKET enable=1" "$dir/state/events.log"; then
            verdict=ok
            break
        fi
        if [[ -s $dir/state/tsdma0.out ]]; then
            verdict=ok
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        # A receive mode: one datagram to the socket it bound, once the run
        # is in its own namespace (never to a socket of this machine's).
        local bound= address
        if [[ $(readlink "/proc/$pid/ns/net" 2>/dev/null) != "$(readlink /proc/self/ns/net)" ]]; then
            bound=$(nsenter -t "$pid" -n ss -Hlun 2>/dev/null | awk 'NR == 1 {print $4}') || true
        fi
        if [[ -n $bound ]]; then
            address=${bound%:*}
            [[ $address == 0.0.0.0 || $address == '*' ]] && address=127.0.0.1
            nsenter -t "$pid" -n bash -c "cat \"\$0\" >/dev/udp/$address/${bound##*:}" \
                "$datagram" 2>/dev/null || true
        fi
        sleep 0.1
    done
    # -p asks for real-time priority: the unit's capabilities must grant it.
    # (The launcher and the emulator exec: the pid is the program's.)
    local policy
    if [[ $verdict == ok && " $* " == *" -p "* ]]; then
        policy=$(chrt -p "$pid" 2>&1 | sed -n 's/^.*scheduling policy: //p')
        if [[ $policy != SCHED_FIFO ]]; then
            echo "  -p did not take: the scheduling policy is ${policy:-unknown}"
            verdict=
        fi
    fi
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [[ $verdict != ok ]]; then
        echo "  its output:"
        sed 's/^/    /' "$dir/output"
        return 1
    fi
}

runs=0
for program in "${programs[@]}"; do
    conf=$root/etc/tsboard/$program-example.conf
    variable=${program^^}_OPTIONS
    [[ -f $conf ]] || { fail "$program: no example options installed"; continue; }
    environment_file=$(sed -n 's/^EnvironmentFile=//p' "$root/lib/systemd/system/$program@.service")
    [[ $root${environment_file//%i/example} == "$conf" ]] ||
        fail "$program@example reads $environment_file, not the example"
    [[ $(grep -c "^$variable=" "$conf") -eq 1 ]] || fail "$conf: not one $variable line in force"
    sandbox_of "$program"
    mapfile -t lines < <(grep -E "^#?$variable=" "$conf")
    for line in "${lines[@]}"; do
        # The value as systemd reads it (the lines are plain double-quoted
        # assignments), split at white space as ExecStart's $VARIABLE is.
        value=$(eval "${line#\#}" && printf '%s' "${!variable}")
        read -r -a words <<<"$value"
        # qemu-arm has no IP_MULTICAST_IF: tsmonitor's multicast interface
        # can only be tried natively.
        if [[ ${#emulator[@]} -gt 0 && $program == tsmonitor && $value == *--interface* ]]; then
            echo "$program ${words[*]}: not tried under the emulator (no IP_MULTICAST_IF there)"
            continue
        fi
        runs=$((runs + 1))
        if run_options "$work/run$runs" "$program" "${words[@]}"; then
            echo "$program ${words[*]}: runs"
        else
            fail "$program ${words[*]}: the mode did not start"
        fi
    done
done

[[ $failures -eq 0 ]] && echo "service units: all checks passed"
[[ $failures -eq 0 ]]
