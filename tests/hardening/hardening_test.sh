#!/bin/sh
# The hardening of built binaries, read from their ELF headers, so that it
# checks a build for the board as well as one for this machine:
#   hardening_test.sh PROGRAM... [--libraries LIBRARY...]
# Each FILE must carry full RELRO (GNU_RELRO and BIND_NOW), the stack
# protector, fortified calls (no unfortified printf family), no empty or
# relative RUNPATH/RPATH entry, and, for a program, PIE (a shared library is
# position-independent by nature).
set -u
READELF=${READELF:-readelf}
failures=0

fail() {
    echo "$1: $2"
    failures=$((failures + 1))
}

check() {
    file=$1
    kind=$2
    [ -f "$file" ] || { fail "$file" "missing"; return; }
    headers=$("$READELF" -W -h -l -d "$file" 2>&1) || { fail "$file" "not an ELF file"; return; }
    symbols=$("$READELF" -W --dyn-syms "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

    printf '%s\n' "$headers" | grep -q 'GNU_RELRO' || fail "$file" "no RELRO segment"
    printf '%s\n' "$headers" | grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
        fail "$file" "no BIND_NOW: RELRO is partial"
    if [ "$kind" = program ]; then
        printf '%s\n' "$headers" | grep -qE 'Type: +DYN' || fail "$file" "not PIE"
        printf '%s\n' "$headers" | grep -qE '\(FLAGS_1\).*PIE' || fail "$file" "not PIE"
    fi
    printf '%s\n' "$symbols" | grep -qx '__stack_chk_fail' || fail "$file" "no stack protector"
    printf '%s\n' "$symbols" | grep -qE '^__[a-z_0-9]+_chk$' || fail "$file" "no fortified call"
    plain=$(printf '%s\n' "$symbols" |
        grep -xE '(v?f?|v?s|v?sn|v?d)printf' | tr '\n' ' ')
    [ -z "$plain" ] || fail "$file" "unfortified calls: $plain"

    paths=$(printf '%s\n' "$headers" | sed -nE 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]$/\2/p')
    if [ -n "$paths" ]; then
        # Every entry absolute or from $ORIGIN; an empty one means the current directory.
        printf '%s\n' "$paths" | tr ':' '\n' | while IFS= read -r entry; do
            case $entry in
            /* | '$ORIGIN' | '$ORIGIN/'*) ;;
            *) echo "bad" ;;
            esac
        done | grep -q bad && fail "$file" "empty or relative RUNPATH entry in [$paths]"
    fi
}

kind=program
for argument in "$@"; do
    case $argument in
    --libraries) kind=library ;;
    *) check "$argument" "$kind" ;;
    esac
done
[ "$failures" -eq 0 ] && echo "all binaries hardened"
[ "$failures" -eq 0 ]
