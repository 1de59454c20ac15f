#!/usr/bin/env bash
# Installs the Debian packages that are missing, when they are missing. Safe to
# run again.
#   scripts/install-deps.sh          everything: build, tests, sanitizers, armhf, fuzzing
#   scripts/install-deps.sh --demo   only what scripts/demo.sh needs
set -euo pipefail

# What the demo needs: a compiler, the build tools, `ss` to see bound ports,
# and libsrt (found by pkg-config), which tsfeed and tsstreamer load for SRT.
demo_packages=(cmake make g++ iproute2 pkg-config libsrt-openssl-dev)

# Everything else CI needs, on top of the demo's.
ci_packages=(googletest libgtest-dev libbenchmark-dev pkg-config
             clang clang-format clang-tidy g++-arm-linux-gnueabihf qemu-user strace
             # third-party 2022-1 senders and receivers for the interoperability tests
             gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad ffmpeg
             # a third-party analyzer of the streamer's output, and senders that
             # pace by the PCR, beside tsstreamer --pcr in the bench
             tstools multicat
             # JSON checks, manual pages and Debian packages
             nlohmann-json3-dev mandoc lintian dpkg-dev fakeroot
             # the metrics file's format checker (promtool comes with the whole
             # server, ~100 MB: the tests use it only where it is installed)
             python3-prometheus-client
             # systemd-analyze, which verifies the service units
             systemd
             # SRT peers for the interoperability tests and the bench
             srt-tools
             # libsrt of the board's architecture, for the armhf cross build: a
             # Debian multiarch package beside the build machine's own
             libsrt-openssl-dev:armhf)

case "${1:-}" in
  --demo) packages=("${demo_packages[@]}") ;;
  "") packages=("${demo_packages[@]}" "${ci_packages[@]}") ;;
  *)
    echo "Usage: $0 [--demo]" >&2
    exit 2
    ;;
esac

# A name without an architecture means the build machine's own (or one for
# every architecture): the same name may also be installed for the board's.
native=$(dpkg --print-architecture)
installed() { # PACKAGE[:ARCH]
  local name=${1%%:*} wanted=${1#*:}
  [[ $1 == *:* ]] || wanted=$native
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -Eqx "install ok installed ($wanted|all)"
}
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
# Packages of the board's architecture need it known to dpkg first.
if [[ " ${missing[*]} " == *":armhf "* ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  "${sudo_cmd[@]}" dpkg --add-architecture armhf
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
