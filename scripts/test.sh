#!/usr/bin/env bash
# Everything CI checks: the host build with warnings as errors and all tests,
# the same under AddressSanitizer + UndefinedBehaviorSanitizer, the armhf cross
# build with all its tests run under qemu-arm, the Debian packages of both
# builds, and the fuzz targets over their seed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
timings=()
configure_build_test() {
    local dir=$1
    shift
    local started=$SECONDS
    echo "=== $dir: configure, build, test"
    cmake -S . -B "$dir" -DTSBOARD_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
    timings+=("$dir: $((SECONDS - started)) s")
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
PACKAGE_OUT="$PWD/build/ci-packages" ./scripts/package.sh build/ci-host build/ci-armhf
./tests/package/package_test.sh build/ci-packages
timings+=("packages: $((SECONDS - started)) s")
# Every fuzz target over its seed corpus (clang, ASan, UBSan): a regression run
# of seconds; scripts/fuzz.sh SECONDS fuzzes for real.
started=$SECONDS
echo "=== fuzz targets over their seed corpora"
./scripts/fuzz.sh --seeds-only
timings+=("fuzz seeds: $((SECONDS - started)) s")
printf '%s\n' "${timings[@]}"
echo "=== all checks passed in $SECONDS s"
