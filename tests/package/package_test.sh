#!/usr/bin/env bash
# Checks the Debian packages in DIR (scripts/package.sh): their contents and
# control fields, the library's symbols file against its exports, lintian
# with no error, the unpacked programs running under the unpacked
# simulator, and the service units with their example options
# (service_units_test.sh). armhf packages run through qemu-arm.
#   tests/package/package_test.sh [DIR]
set -euo pipefail
dir=$(cd "${1:-out/packages}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

check_contents() { # DEB EXPECTED-PATH...
    local deb=$1
    shift
    local listing
    listing=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|; s| ->.*||')
    for path in "$@"; do
        grep -qxF "$path" <<<"$listing" || fail "$(basename "$deb") lacks $path"
    done
}

field() { dpkg-deb --field "$1" "$2"; }

arches=$(ls "$dir"/*.deb | sed -E 's/.*_([a-z0-9]+)\.deb$/\1/' | sort -u)
[[ -n $arches ]] || { echo "no packages in $dir"; exit 1; }
for arch in $arches; do
    case $arch in
        armhf) triplet=arm-linux-gnueabihf ;;
        *) triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH -a"$arch" 2>/dev/null) ;;
    esac
    echo "=== $arch"
    deb() { ls "$dir"/"$1"_*_"$arch".deb; }
    tools=$(deb tsboard-tools) lib=$(deb libfpgalib1) dev=$(deb libfpgalib-dev) sim=$(deb boardsim)
    libdir=/usr/lib/$triplet

    check_contents "$tools" /usr/bin/tsfeed /usr/bin/tsmonitor /usr/bin/tsstreamer /usr/bin/fpgactl \
        /usr/share/man/man1/tsfeed.1.gz /usr/share/man/man1/tsmonitor.1.gz \
        /usr/share/man/man1/tsstreamer.1.gz /usr/share/man/man1/fpgactl.1.gz \
        /usr/share/doc/tsboard-tools/copyright \
        /lib/systemd/system/tsfeed@.service /lib/systemd/system/tsmonitor@.service \
        /etc/tsboard/tsfeed-example.conf /etc/tsboard/tsmonitor-example.conf
    check_contents "$lib" "$libdir/libfpgalib.so.1" "$libdir/libfpgalib.so.1.0.0" \
        /usr/share/doc/libfpgalib1/copyright
    check_contents "$dev" /usr/include/fpgalib.h "$libdir/libfpgalib.so" "$libdir/libfpgalib.a" \
        "$libdir/pkgconfig/fpgalib.pc" "$libdir/cmake/fpgalib/fpgalibConfig.cmake" \
        /usr/share/man/man3/fpgalib.3.gz
    check_contents "$sim" /usr/bin/boardsim /usr/bin/tsgen "$libdir/boardsim/libboardsim.so" \
        /usr/share/man/man1/boardsim.1.gz /usr/share/man/man1/tsgen.1.gz
    # Nothing lands in two packages of one architecture.
    dupes=$(for d in "$tools" "$lib" "$dev" "$sim"; do dpkg-deb --contents "$d"; done |
        awk '$1 !~ /^d/ {print $6}' | sort | uniq -d)
    [[ -z $dupes ]] || fail "$arch: paths in more than one package: $dupes"

    [[ $(field "$lib" Multi-Arch) == same ]] || fail "libfpgalib1 is not Multi-Arch: same"
    [[ $(field "$dev" Multi-Arch) == same ]] || fail "libfpgalib-dev is not Multi-Arch: same"
    [[ $(field "$tools" Multi-Arch) == foreign ]] || fail "tsboard-tools is not Multi-Arch: foreign"
    [[ $(field "$tools" Depends) == *"libfpgalib1 (>= 1.0.0)"* ]] || fail "tsboard-tools: Depends"
    [[ $(field "$tools" Depends) == *"libsrt1.5-openssl (>= 1.5.1)"* ]] ||
        fail "tsboard-tools: Depends lacks libsrt"
    [[ $(field "$dev" Depends) == *"libfpgalib1 (= 1.0.0-1)"* ]] || fail "libfpgalib-dev: Depends"
    mkdir -p "$work/$arch/control"
    dpkg-deb --control "$lib" "$work/$arch/control"
    grep -qx "libfpgalib 1 libfpgalib1 (>= 1.0.0-1)" "$work/$arch/control/shlibs" ||
        fail "libfpgalib1: shlibs"
    grep -qx "activate-noawait ldconfig" "$work/$arch/control/triggers" ||
        fail "libfpgalib1: no ldconfig trigger"
    # The example options are the administrator's: kept over upgrades.
    mkdir -p "$work/$arch/tools-control"
    dpkg-deb --control "$tools" "$work/$arch/tools-control"
    for conffile in /etc/tsboard/tsfeed-example.conf /etc/tsboard/tsmonitor-example.conf; do
        grep -qxF "$conffile" "$work/$arch/tools-control/conffiles" ||
            fail "tsboard-tools: $conffile is not a conffile"
    done

    root=$work/$arch/root
    for d in "$tools" "$lib" "$dev" "$sim"; do dpkg-deb -x "$d" "$root"; done
    # The symbols file names every export of the library, and nothing else.
    dpkg-gensymbols -q -a"$arch" -plibfpgalib1 -v1.0.0-1 -c4 -O/dev/null \
        -I"$work/$arch/control/symbols" -e"$root$libdir/libfpgalib.so.1.0.0" ||
        fail "libfpgalib1: symbols file differs from the library's exports"

    # The unpacked programs under the unpacked simulator.
    run=()
    if [[ $arch == armhf ]]; then
        # In the board's Debian runtime (multiarch), where libsrt is; as the
        # cross build's tests run (cmake/arm-linux-gnueabihf.cmake).
        run=(qemu-arm -L /)
        export BOARDSIM_EMULATOR="${run[*]}"
    else
        unset BOARDSIM_EMULATOR
    fi
    state=$work/$arch/state
    "${run[@]}" "$root/usr/bin/tsgen" -n 500 -o "$work/$arch/sample.ts" ||
        fail "$arch: tsgen"
    "${run[@]}" "$root/usr/bin/boardsim" --dir "$state" -- "$root/usr/bin/tsfeed" \
        -f "$work/$arch/sample.ts" >/dev/null || fail "$arch: tsfeed under boardsim"
    cmp -s "$work/$arch/sample.ts" "$state/tsdma0.out" || fail "$arch: the device got other bytes"
    identity=$("${run[@]}" "$root/usr/bin/boardsim" --dir "$state" --fpga-version 0x8123 \
        --fpga-type 0x0009 -- "$root/usr/bin/fpgactl" --json identity) || fail "$arch: fpgactl"
    [[ $identity == '{"version":33059,"type":9,"type2":2,"type_code":9,'* ]] ||
        fail "$arch: fpgactl identity printed $identity"
    pattern=$("${run[@]}" "$root/usr/bin/tsmonitor" -o "$work/$arch/pattern.bin" 2>&1) ||
        fail "$arch: tsmonitor -o"
    [[ $pattern == *0x4ff1* ]] || fail "$arch: tsmonitor -o printed $pattern"
    # The units, and the example options run under the simulator.
    bash "$(dirname "$0")/service_units_test.sh" "$root" || fail "$arch: service units"
done

# Errors fail the test; warnings are listed in the report of the change.
echo "=== lintian"
if ! lintian --fail-on error --suppress-tags-from-file /dev/null "$dir"/*.deb; then
    fail "lintian reports errors"
fi

[[ $failures -eq 0 ]] && echo "packages: all checks passed"
[[ $failures -eq 0 ]]
