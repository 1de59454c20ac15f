#!/usr/bin/env bash
# Runs every example block (```sh) of README.md against a build, so that the
# README cannot drift from the programs:
#   scripts/check-readme.sh [BUILD_DIR]     (default: build)
# The examples see only the programs that scripts/demo.sh builds (listed in
# BUILD_DIR/demo-programs.txt), so an example that needs another one fails
# here as it would after the demo. A block that cannot run here says so on
# the line before it: "<!-- readme-check: skip: REASON -->", or
# "<!-- readme-check: needs: COMMAND... -->" to run it only where those
# commands exist. Each block runs with bash -e in a fresh temporary
# directory, with build/ pointing at the demo's programs and /tmp/ at that
# directory; when the machine allows it, in a network namespace of its own, so
# that the fixed ports of the examples meet nothing else. Every block is
# bounded in time, and whatever it left running is stopped by its process
# group. Prints each block's output only when it fails.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
readme=$source_dir/README.md
block_seconds=60

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The demo's programs, at their places in the build tree.
programs=$build/demo-programs.txt
[[ -f $programs ]] || { echo "$programs is missing: configure the build again" >&2; exit 1; }
view=$work/build
while IFS= read -r file; do
  [[ -n $file ]] || continue
  relative=${file#"$build"/}
  [[ -x $file ]] || { echo "$file is not built: build the target demo_programs" >&2; exit 1; }
  mkdir -p "$view/$(dirname "$relative")"
  ln -s "$file" "$view/$relative"
done <"$programs"

# Every block, one file each, with its section and its marker (if any) beside.
awk -v out="$work/block" '
  /^## / { section = substr($0, 4) }
  /^<!-- readme-check: .* -->$/ { marker = $0; next }
  /^```sh$/ { in_block = 1; count++; file = out count ".sh"
              print section > (out count ".section"); print marker > (out count ".marker")
              marker = ""; next }
  in_block && /^```$/ { in_block = 0; close(file); next }
  in_block { print > file; next }
  !/^[[:space:]]*$/ { marker = "" }
' "$readme"
blocks=()
for ((n = 1; ; n++)); do
  [[ -f $work/block$n.sh ]] || break
  blocks+=("$work/block$n.sh")
done
[[ ${#blocks[@]} -gt 0 ]] || { echo "no example blocks found in $readme" >&2; exit 1; }

isolate=()
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
  isolate=(unshare -n)
fi

failed=0
for block in "${blocks[@]}"; do
  name="$(basename "$block" .sh) ($(cat "${block%.sh}.section"))"
  marker=$(cat "${block%.sh}.marker")
  if [[ $marker =~ ^\<!--\ readme-check:\ skip:\ (.*)\ --\>$ ]]; then
    echo "README block $name: not run: ${BASH_REMATCH[1]}"
    continue
  fi
  if [[ $marker =~ ^\<!--\ readme-check:\ needs:\ (.*)\ --\>$ ]]; then
    missing=""
    for command in ${BASH_REMATCH[1]}; do
      command -v "$command" >/dev/null || missing+=" $command"
    done
    if [[ -n $missing ]]; then
      echo "README block $name: not run: needs$missing"
      continue
    fi
  fi
  dir="$work/$(basename "$block" .sh).d"
  mkdir -p "$dir/tmp"
  # The examples' /tmp/ and build/, at word starts only; /tmp/ first, since
  # the build directory may itself lie under /tmp/.
  sed -E -e "s#(^|[[:space:]=])/tmp/#\\1$dir/tmp/#g" -e "s#(^|[[:space:]=])build/#\\1$view/#g" \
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
