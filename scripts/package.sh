#!/usr/bin/env bash
# Builds the Debian packages: tsboard-tools, libfpgalib1, libfpgalib-dev and
# boardsim, for amd64 and armhf.
#   scripts/package.sh [BUILD_DIR...]
# Each BUILD_DIR given (a host or an armhf cross build) is reused as it is,
# so that CI does not build twice; without one, build/package-amd64 and
# build/package-armhf are configured and built. The packages land in
# out/packages (PACKAGE_OUT overrides).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${PACKAGE_OUT:-$PWD/out/packages}
jobs=${JOBS:-$(nproc)}

temp_dirs=() # removed however the script ends
trap 'rm -rf "${temp_dirs[@]}"' EXIT

cache_value() { # BUILD_DIR NAME
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

triplet_of() { # debian architecture
    case $1 in
        armhf) echo arm-linux-gnueabihf ;;
        *) dpkg-architecture -qDEB_HOST_MULTIARCH -a"$1" 2>/dev/null ;;
    esac
}

# Configures DIR for ARCH unless it is configured already; packages install
# into Debian's multiarch library directory.
prepare() { # DIR ARCH
    local dir=$1 arch=$2 triplet
    triplet=$(triplet_of "$arch")
    local wanted=(-DCMAKE_INSTALL_LIBDIR="lib/$triplet")
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        local extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSBOARD_TESTS=OFF)
        [[ $arch == armhf ]] && extra+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake" -DBOARDSIM=ON)
        cmake -S . -B "$dir" "${extra[@]}" "${wanted[@]}" >/dev/null
    elif [[ $(cache_value "$dir" CMAKE_INSTALL_LIBDIR) != "lib/$triplet" ]]; then
        cmake "$dir" "${wanted[@]}" >/dev/null
    fi
    if [[ $(cache_value "$dir" TSBOARD_SANITIZE) == ON ]]; then
        echo "$dir is a sanitizer build: not an image to ship" >&2
        exit 1
    fi
    cmake --build "$dir" -j "$jobs" >/dev/null
}

arch_of() { # BUILD_DIR
    if [[ -n $(cache_value "$1" CMAKE_TOOLCHAIN_FILE) ]]; then echo armhf; else dpkg --print-architecture; fi
}

# What CPack cannot write: the Multi-Arch field, and for the shared library
# the ldconfig trigger in place of maintainer scripts that call ldconfig.
finish_package() { # DEB MULTIARCH [trigger]
    local deb=$1 value=$2 trigger=${3:-} tree
    tree=$(mktemp -d)
    temp_dirs+=("$tree")
    dpkg-deb -R "$deb" "$tree/root"
    sed -i "/^Architecture:/a Multi-Arch: $value" "$tree/root/DEBIAN/control"
    if [[ $trigger == trigger ]]; then
        rm -f "$tree/root/DEBIAN/postinst" "$tree/root/DEBIAN/postrm"
        echo "activate-noawait ldconfig" >"$tree/root/DEBIAN/triggers"
        chmod 0644 "$tree/root/DEBIAN/triggers"
    fi
    fakeroot dpkg-deb --root-owner-group -Zxz --build "$tree/root" "$deb" >/dev/null
    rm -rf "$tree"
}

dirs=("$@")
if [[ ${#dirs[@]} -eq 0 ]]; then
    dirs=(build/package-"$(dpkg --print-architecture)" build/package-armhf)
fi

mkdir -p "$out"
for dir in "${dirs[@]}"; do
    if [[ -f $dir/CMakeCache.txt ]]; then arch=$(arch_of "$dir"); else arch=${dir##*-}; fi
    echo "=== packages for $arch from $dir"
    prepare "$dir" "$arch"
    staging=$(mktemp -d)
    temp_dirs+=("$staging")
    (cd "$dir" && cpack -G DEB -B "$staging" >/dev/null)
    for deb in "$staging"/*.deb; do
        case $(basename "$deb") in
            libfpgalib[0-9]*) finish_package "$deb" same trigger ;;
            libfpgalib-dev_*) finish_package "$deb" same ;;
            tsboard-tools_*) finish_package "$deb" foreign ;;
        esac
        mv "$deb" "$out/"
        echo "$out/$(basename "$deb")"
    done
    rm -rf "$staging"
done
