#!/bin/sh
# tsstreamer needs the C library only: the C++ runtime library and the maths
# and unwinder libraries it brings would be most of the sender's memory.
#   runtime_libraries_test.sh PROGRAM
set -u
READELF=${READELF:-readelf}
needed=$("$READELF" -W -d "$1" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]$/\1/p') || exit 1
[ -n "$needed" ] || { echo "$1: no NEEDED entry read"; exit 1; }
others=$(printf '%s\n' "$needed" | grep -vE '^(libc\.so\.[0-9]+|ld-linux.*)$' | tr '\n' ' ')
[ -z "$others" ] || { echo "$1 needs $others"; exit 1; }
echo "$1 needs $(printf "%s\n" "$needed" | tr "\n" " ")only"
