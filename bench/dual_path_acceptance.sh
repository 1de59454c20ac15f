#!/usr/bin/env bash
# One RTP stream over two damaged networks into tsfeed -r under the board
# simulator, checked against the relay's logs:
#   udp_blast sends DUAL_SECONDS (60) s at DUAL_MBPS (20) Mbit/s to
#   impair_relay, which fans it out to two legs: A with 2 % loss and a 3 s
#   outage at 20 s; B with 2 % independent loss, a 3 s outage at 40 s and
#   80 ms more delay. tsfeed merges them with a DUAL_SKEW (150) ms window.
#   DUAL_B_DELAY=300 gives the late leg: B's copies all late, the capture
#   what A alone brought.
# The capture must equal the stream minus what both legs lost (and minus the
# packet after each such gap, which the RTP check drops), and every counter
# must equal what the logs give. Prints the figures and PASS or FAIL.
#   bench/dual_path_acceptance.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${DUAL_SECONDS:-60}
mbps=${DUAL_MBPS:-20}
skew=${DUAL_SKEW:-150}
b_delay=${DUAL_B_DELAY:-80}
cmake --build "$build" -j2 --target tsfeed impair_relay udp_blast boardsim boardsim_launcher >/dev/null
work=$(mktemp -d "$PWD/$build/dual-acceptance.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
rate=$((mbps * 1000000 / 8 / 1328))
count=$((rate * seconds))
port=$((20000 + RANDOM % 20000))
in=$((port + 10))
if [[ $b_delay -gt $skew ]]; then a_outage=(); b_outage=(); else
  a_outage=(--outage 20000:3000); b_outage=(--outage-b 40000:3000); fi

"$build/sim/boardsim" --dir "$work/board" -- "$build/bridge/tsfeed" -r "$port" \
  --second-port $((port + 2)) --path-skew "$skew" --stats=json >"$work/out" 2>"$work/err" &
pids+=($!)
feed=$!
for _ in $(seq 100); do ss -uln | grep -q ":$((port + 2)) " && break; sleep 0.05; done
"$build/tools/impair_relay" --in "$in" --out "$port" --seed 11 --loss 2 "${a_outage[@]}" \
  --log "$work/a.log" --out-b $((port + 2)) --seed-b 12 --loss-b 2 --delay-b "$b_delay" \
  "${b_outage[@]}" --log-b "$work/b.log" --idle-exit 1000 --max-seconds $((seconds + 30)) \
  >/dev/null &
pids+=($!)
relay=$!
for _ in $(seq 100); do ss -uln | grep -q ":$in " && break; sleep 0.05; done
echo "sending $count datagrams ($mbps Mbit/s, $seconds s); skew $skew ms, leg B +$b_delay ms"
"$build/bench/udp_blast" "$in" "$rate" "$count" >/dev/null
wait "$relay"
sleep 0.5
kill -INT "$feed"
sleep 0.2
# The datagram after which tsfeed stops: the next number, straight to path 1.
python3 - "$port" "$count" <<'PY'
import socket, struct, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
payload = bytearray(1316)
for p in range(7):
    payload[p * 188] = 0x47
payload[4:6] = struct.pack('!H', n & 0xFFFF)
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(
    struct.pack('!BBHII', 0x80, 33, n & 0xFFFF, 0, 0) + payload, ('127.0.0.1', port))
PY
wait "$feed" || true

python3 - "$work" "$count" "$b_delay" "$skew" <<'PY'
import json, sys
work, n, b_delay, skew = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

def drops(path):
    # Logged in arrival order: unwrap the 16-bit numbers as they come.
    out, base, last = [], 0, -1
    for line in open(path):
        if line.startswith('drop '):
            s = int(line.split()[1])
            if last >= 0 and s < last - 32768:
                base += 65536
            last = s
            out.append(base + s)
    return set(out)

a, b = drops(work + '/a.log'), drops(work + '/b.log')
late_leg = b_delay > skew
lost = a if late_leg else a & b
merged = [i for i in range(n + 1) if i not in lost]
written, expected, mismatch = [], 0, False
for i in merged:
    s = i & 0xFFFF
    if s != expected:
        expected = (s + 1) & 0xFFFF
        if mismatch:
            continue
        mismatch = True
    expected = (s + 1) & 0xFFFF
    written.append(s)
capture = open(work + '/board/tsdma0.out', 'rb').read()
got = [int.from_bytes(capture[i + 4:i + 6], 'big') for i in range(0, len(capture), 1316)]
stats = json.loads(open(work + '/out').read().strip().splitlines()[-1])
p1, p2, m = stats['paths'][0], stats['paths'][1], stats['merged']
want = {
    'capture': (len(written), written == got and len(capture) == 1316 * len(got)),
    'merged delivered': (len(merged), m['delivered']),
    'merged lost': (len(lost), m['lost']),
    'path 1 received': (n + 1 - len(a), p1['received']),
    'path 1 missing': (len(a), p1['missing']),
    'path 2 received': (n - len(b), p2['received']),
    'path 2 missing': (len(b) + 1, p2['missing']),
    'path 1 late': (0, p1['late']),
    'path 2 late': (n - len(b) if late_leg else 0, p2['late']),
}
if not late_leg:
    want['path 2 duplicates'] = (n - len(a | b), p2['duplicates'])
ok = True
print(f'leg A dropped {len(a)}, leg B dropped {len(b)}, both {len(a & b)}')
for name, (expect, actual) in want.items():
    good = actual is True or expect == actual
    ok &= good
    print(f'{name:18} expected {expect:>8}  got {actual!s:>8}  {"ok" if good else "MISMATCH"}')
if not want['capture'][1]:
    first = next((i for i, (x, y) in enumerate(zip(written, got)) if x != y), min(len(written), len(got)))
    print(f'capture: {len(got)} datagrams; first difference at {first}')
print(open(work + '/err').read().strip().splitlines()[-3:])
print('PASS' if ok else 'FAIL')
sys.exit(0 if ok else 1)
PY
