#!/bin/sh
# The manual pages: each one lints without a warning, and every option that a
# program's usage text names appears in its page.
#   man_pages_test.sh MANDIR PAGE=PROGRAM [PAGE=PROGRAM ...]
# PROGRAM may be empty for a page of a library.
set -u
mandir=$1
shift
failures=0

for page in "$mandir"/*.[0-9]; do
    if ! out=$(mandoc -T lint -W warning "$page" 2>&1) || [ -n "$out" ]; then
        echo "lint: $out"
        failures=$((failures + 1))
    fi
done

for entry in "$@"; do
    page=$mandir/${entry%%=*}
    program=${entry#*=}
    [ -f "$page" ] || { echo "missing page $page"; failures=$((failures + 1)); continue; }
    [ -n "$program" ] || continue
    # --help where the program knows it; otherwise its usage after a refusal.
    usage=$(timeout 10 "$program" --help 2>&1; timeout 10 "$program" -@ 2>&1)
    rendered=$(mandoc -T ascii "$page" | col -b)
    options=$(printf '%s\n' "$usage" |
        grep -oE '(^|[][[:space:]|])--?[A-Za-z0-9][A-Za-z0-9-]*' |
        sed -E 's/^[][[:space:]|]//' | sort -u)
    [ -n "$options" ] || { echo "$program: no options found in its usage"; failures=$((failures + 1)); }
    for option in $options; do
        # An option counts where the page shows it as a word of its own.
        if ! printf '%s\n' "$rendered" | grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)"; then
            echo "${page##*/}: option $option of $program's usage is not in the page"
            failures=$((failures + 1))
        fi
    done
done

[ "$failures" -eq 0 ] && echo "all pages clean"
[ "$failures" -eq 0 ]
