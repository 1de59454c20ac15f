#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks the image the way a board
# project would use it: C programs build against fpgalib through pkg-config and
# through find_package(fpgalib), link it shared and static, and run; the
# library exports its API only; the installed simulator runs the installed
# tsfeed. Settings come from CTest in the environment (see CMakeLists.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tsboard-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
read -r -a emulator <<<"${EMULATOR:-}"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Runs a target program (through the emulator in cross builds), time-bounded.
run_target() {
    timeout 60 "${emulator[@]}" "$@"
}

prefix=$work/prefix
cmake --install "$BUILD_DIR" --config "$BUILD_CONFIG" --prefix "$prefix" >/dev/null
bindir=$prefix/$BINDIR
libdir=$prefix/$LIBDIR

expected=("$bindir/tsfeed" "$prefix/$INCLUDEDIR/fpgalib.h" "$libdir/libfpgalib.so.1"
          "$libdir/libfpgalib.so" "$libdir/libfpgalib.a" "$libdir/pkgconfig/fpgalib.pc"
          "$libdir/cmake/fpgalib/fpgalibConfig.cmake")
[[ $BOARDSIM == ON ]] && expected+=("$bindir/boardsim" "$libdir/boardsim/libboardsim.so")
for file in "${expected[@]}"; do
    [[ -e $file ]] || fail "not installed: ${file#"$prefix"/}"
done

extra=$("$NM" -D --defined-only "$libdir/libfpgalib.so" | awk '{print $3}' |
        grep -Ev '^(fpgalib_|regspec_|open_i2c_(device|bus1_device|bus2_device)$)' || true)
[[ -z $extra ]] || fail "libfpgalib.so exports more than its API: $extra"
for name in open_i2c_device open_i2c_bus1_device open_i2c_bus2_device; do
    "$NM" -D --defined-only "$libdir/libfpgalib.so" | grep -q " T $name\$" ||
        fail "libfpgalib.so does not export $name"
done

echo "--- pkg-config"
read -r -a flags <<<"$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH= \
                       pkg-config --cflags --libs fpgalib)"
"$CC" -std=c11 -Wall -Wextra -Wpedantic -Werror "$here/consumer.c" "${flags[@]}" \
      -o "$work/pkgconfig_consumer"
[[ $(LD_LIBRARY_PATH=$libdir run_target "$work/pkgconfig_consumer") == "fpgalib consumer ok" ]] ||
    fail "pkg-config consumer"

echo "--- find_package(fpgalib)"
cmake_args=(-S "$here/consumer" -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_C_COMPILER="$CC" -Dfpgalib_DIR="$libdir/cmake/fpgalib")
[[ -n ${TOOLCHAIN_FILE:-} ]] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE")
cmake "${cmake_args[@]}" >/dev/null
cmake --build "$work/consumer" >/dev/null
for linkage in shared static; do
    program=$work/consumer/consumer_$linkage
    [[ $(LD_LIBRARY_PATH=$libdir run_target "$program") == "fpgalib consumer ok" ]] ||
        fail "CMake consumer ($linkage)"
    needs_library=no
    "$READELF" -d "$program" | grep -q 'NEEDED.*libfpgalib\.so\.1' && needs_library=yes
    [[ $needs_library == $([[ $linkage == shared ]] && echo yes || echo no) ]] ||
        fail "consumer_$linkage: libfpgalib.so.1 needed: $needs_library"
done

if [[ $BOARDSIM == ON ]]; then
    echo "--- installed simulator and tsfeed"
    seq 1 3000 >"$work/input.txt"
    BOARDSIM_EMULATOR=${EMULATOR:-} run_target "$bindir/boardsim" --dir "$work/state" -- \
        "$bindir/tsfeed" -f "$work/input.txt" >/dev/null
    cmp "$work/input.txt" "$work/state/tsdma0.out" || fail "installed tsfeed under boardsim"
fi
echo "install image ok"
