#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60).
# Any crash, leak or sanitizer finding fails the run; findings are kept under
# build/fuzz/findings/. With --seeds-only each target just runs its seed corpus.
#   scripts/fuzz.sh [SECONDS] | scripts/fuzz.sh --seeds-only
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

seconds=${1:-60}
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTSBOARD_FUZZ=ON -DTSBOARD_TESTS=OFF -DBOARDSIM=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

status=0
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  seeds="$build/fuzz/seeds/$name"
  mkdir -p "$seeds"
  if [[ $seconds == --seeds-only ]]; then
    if "$target" -runs=0 "$seeds" >"$build/fuzz/$name.log" 2>&1; then
      echo "fuzz $name: seed corpus ok ($(ls "$seeds" | wc -l) inputs)"
    else
      echo "fuzz $name: FAILED on its seed corpus, see $build/fuzz/$name.log"; status=1
    fi
    continue
  fi
  corpus="$build/fuzz/corpus/$name"
  findings="$build/fuzz/findings/$name"
  mkdir -p "$corpus" "$findings"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$findings/" "$corpus" "$seeds" >"$build/fuzz/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -E '^#[0-9]+.*(DONE|pulse)' "$build/fuzz/$name.log" | tail -n 1)"
  else
    echo "fuzz $name: FINDING, see $build/fuzz/$name.log and $findings"; status=1
  fi
done
exit $status
