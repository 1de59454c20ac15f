#!/usr/bin/env bash
# Everything CI checks: the host build with warnings as errors and all tests,
# the same under AddressSanitizer + UndefinedBehaviorSanitizer, the armhf cross
# build with all its tests run under qemu-arm, the Debian packages of both
# builds, and the fuzz targets over their seed corpora. The output of each step
# is kept in a log beside its build and shown only when the step fails; the end
# is a table of times and counts.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
summary=()

# run_step LOG DESCRIPTION COMMAND...: runs quietly, shows the log on failure.
run_step() {
    local log=$1 what=$2
    shift 2
    if ! "$@" >"$log" 2>&1; then
        echo "=== FAILED: $what; its output ($log):" >&2
        cat "$log" >&2
        echo "=== FAILED: $what" >&2
        exit 1
    fi
}

configure_build_test() {
    local dir=$1
    shift
    local started=$SECONDS
    echo "=== $dir: configure, build, test"
    mkdir -p "$dir"
    run_step "$dir/configure.log" "configure $dir" cmake -S . -B "$dir" -DTSBOARD_WERROR=ON "$@"
    run_step "$dir/build.log" "build $dir" cmake --build "$dir" -j "$jobs"
    run_step "$dir/test.log" "tests of $dir" \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
    local counts
    counts=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$dir/test.log" | tail -n 1)
    echo "    $counts"
    summary+=("$(printf '%-20s %5d s   %s' "$dir" $((SECONDS - started)) "$counts")")
}

# The shipped builds install into Debian's multiarch library directory, so
# that the packages below reuse them as they are.
configure_build_test build/ci-host -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_LIBDIR="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
configure_build_test build/ci-sanitize -DCMAKE_BUILD_TYPE=Debug -DTSBOARD_SANITIZE=ON
configure_build_test build/ci-armhf -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOARDSIM=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake" \
    -DCMAKE_INSTALL_LIBDIR=lib/arm-linux-gnueabihf
# Packages from the two builds above (no rebuild), then their checks.
started=$SECONDS
echo "=== Debian packages"
rm -rf build/ci-packages
mkdir -p build/ci-packages
run_step build/ci-package.log "Debian packages" \
    env PACKAGE_OUT="$PWD/build/ci-packages" ./scripts/package.sh build/ci-host build/ci-armhf
run_step build/ci-package-test.log "checks of the Debian packages" \
    ./tests/package/package_test.sh build/ci-packages
summary+=("$(printf '%-20s %5d s   %s packages built and checked' "packages" \
    $((SECONDS - started)) "$(find build/ci-packages -name '*.deb' | wc -l)")")
# Every fuzz target over its seed corpus (clang, ASan, UBSan): a regression run
# of seconds; scripts/fuzz.sh SECONDS fuzzes for real.
started=$SECONDS
echo "=== fuzz targets over their seed corpora"
mkdir -p build/fuzz
run_step build/fuzz/seeds.log "fuzz targets over their seed corpora" ./scripts/fuzz.sh --seeds-only
targets=$(grep -c 'seed corpus ok' build/fuzz/seeds.log || true)
summary+=("$(printf '%-20s %5d s   %s fuzz targets, every seed input ok' "fuzz seeds" \
    $((SECONDS - started)) "$targets")")

echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "=== all checks passed in $SECONDS s"
