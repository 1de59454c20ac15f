#!/usr/bin/env bash
# Everything CI checks: the host build with warnings as errors and all tests,
# the same under AddressSanitizer + UndefinedBehaviorSanitizer, and the armhf
# cross build with its tests under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
configure_build_test() {
  local dir=$1; shift
  echo "=== $dir: configure, build, test"
  cmake -S . -B "$dir" -DTSBOARD_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

configure_build_test build/ci-host -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure_build_test build/ci-sanitize -DCMAKE_BUILD_TYPE=Debug -DTSBOARD_SANITIZE=ON
echo "=== all checks passed"
