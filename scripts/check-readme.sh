#!/usr/bin/env bash
# Runs the example blocks of README.md's "Running the programs on the
# simulator" against a build, so that the README cannot drift from the
# programs:
#   scripts/check-readme.sh [BUILD_DIR]     (default: build)
# Each ```sh block runs with bash -e in a fresh temporary directory, with
# build/ pointing at BUILD_DIR and /tmp/ at that directory; when the machine
# allows it, in a network namespace of its own, so that the fixed ports of the
# examples meet nothing else. Every block is bounded in time, and whatever it
# left running is stopped by its process group. Prints each block's output
# only when it fails.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
readme=$source_dir/README.md
section='## Running the programs on the simulator'
block_seconds=60

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The blocks of the section, one file each.
awk -v section="$section" -v out="$work/block" '
  $0 == section { inside = 1; next }
  inside && /^## / { inside = 0 }
  inside && /^```sh$/ { in_block = 1; count++; file = out count ".sh"; next }
  in_block && /^```$/ { in_block = 0; close(file); next }
  in_block { print > file }
' "$readme"
blocks=("$work"/block*.sh)
[[ -e ${blocks[0]} ]] || { echo "no example blocks found under \"$section\"" >&2; exit 1; }

isolate=()
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
  isolate=(unshare -n)
fi

failed=0
for block in "${blocks[@]}"; do
  name=$(basename "$block" .sh)
  dir="$work/$name.d"
  mkdir -p "$dir/tmp"
  # The examples' /tmp/ and build/, at word starts only; /tmp/ first, since
  # the build directory may itself lie under /tmp/.
  sed -E -e "s#(^|[[:space:]=])/tmp/#\\1$dir/tmp/#g" -e "s#(^|[[:space:]=])build/#\\1$build/#g" \
    "$block" >"$dir/run.sh"
  {
    echo 'set -e'
    [[ ${#isolate[@]} -gt 0 ]] && echo 'ip link set lo up'
    cat "$dir/run.sh"
  } >"$dir/script.sh"
  (cd "$dir" && exec setsid timeout "$block_seconds" "${isolate[@]}" bash "$dir/script.sh") \
    >"$dir/output" 2>&1 &
  runner=$!
  status=0
  wait "$runner" || status=$?
  # The block's session carries the runner's process id as its group id.
  kill -- "-$runner" 2>/dev/null || true
  if ((status == 0)); then
    echo "README block $name: ok"
  else
    failed=1
    echo "README block $name FAILED (status $status):" >&2
    sed 's/^/    /' "$block" >&2
    echo "  its output:" >&2
    sed 's/^/    /' "$dir/output" >&2
  fi
done
exit $failed
