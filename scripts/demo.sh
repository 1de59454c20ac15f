#!/usr/bin/env bash
# The main job on the simulated board: build, make a sample stream with our
# own generator, feed it into the TS DMA device and check the capture.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSBOARD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tsboard-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
board="$work/board"
sample="$work/sample.ts"

# 80000 packets of 188 bytes: 15 MB, six seconds at the modelled 20 Mbit/s.
"$build/tools/tsgen" -n 80000 -o "$sample"
echo "== tsfeed -f: feeding $(stat -c %s "$sample") bytes into /dev/tsdma0 at a modelled 20 Mbit/s"
echo "   (the meter shows kbit/s in place, every 3 seconds)"
"$build/sim/boardsim" --dir "$board" --tsdma-rate 20000000 -- \
  "$build/bridge/tsfeed" -f "$sample"
echo
if cmp -s "$sample" "$board/tsdma0.out"; then
  echo "== capture check: the device received the stream complete and unchanged"
else
  echo "== capture check FAILED: the device capture differs from the stream" >&2
  exit 1
fi
echo "== driver requests seen by the simulated board:"
sed 's/^/   /' "$board/events.log"
