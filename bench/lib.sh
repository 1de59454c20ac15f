# shellcheck shell=bash
# The common start of the bench scripts, sourced first thing:
#   . "$(dirname "$0")/lib.sh"
# Strict mode, the repository root as working directory, the bench's own
# processes and scratch directories ended and removed on exit, and waits that
# end with a message when their time runs out instead of letting the run go on
# to report missing frames.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bench=$(basename "$0" .sh)
pids=()      # started by the bench: signalled on exit
temp_dirs=() # removed on exit

bench_cleanup() {
  # Only those still running as this shell's jobs: an ended one's number may
  # belong to another process by now.
  local pid running
  running=" $(jobs -p | tr '\n' ' ') "
  for pid in "${pids[@]}"; do
    [[ $running == *" $pid "* ]] && kill "$pid" 2>/dev/null || true
  done
  rm -rf "${temp_dirs[@]}"
}
trap bench_cleanup EXIT

fail() { # MESSAGE: ends the bench with the message on standard error
  echo "$bench: $*" >&2
  exit 1
}

new_temp_dir() { # VAR [PARENT]: a new directory in VAR, removed on exit
  local dir
  dir=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/$bench.XXXXXX")
  temp_dirs+=("$dir")
  printf -v "$1" '%s' "$dir"
}

release_build() { # BUILD_DIR TARGET...: brings TARGETs up to date, in a new release tree where BUILD_DIR has none
  local build=$1
  shift
  # An existing tree is rebuilt too: a bench must never measure binaries older than the sources.
  [[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTSBOARD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null || fail "building $* in $build failed"
}

wait_bound() { # PORT [SECONDS]: until something has bound UDP PORT (5 s at most)
  local port=$1 limit=${2:-5} i
  for ((i = 0; i < limit * 20; ++i)); do
    ss -uln | grep -q ":$port " && return 0
    sleep 0.05
  done
  fail "nothing bound UDP port $port within $limit s"
}

wait_for_text() { # FILE TEXT [SECONDS]: until FILE holds TEXT (5 s at most)
  local file=$1 text=$2 limit=${3:-5} i
  for ((i = 0; i < limit * 20; ++i)); do
    grep -qaF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "$file did not show \"$text\" within $limit s"
}

wait_end() { # PID [SECONDS]: waits for PID's end (10 s at most); its exit status
  local pid=$1 limit=${2:-10} i state
  for ((i = 0; i < limit * 20; ++i)); do
    state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
    [[ -z $state || $state == Z* ]] && break
    sleep 0.05
  done
  if [[ -n $state && $state != Z* ]]; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    fail "process $pid did not end within $limit s"
  fi
  wait "$pid"
}

stop() { # PID SIGNAL [SECONDS]: sends SIGNAL and waits for the end (10 s at most)
  kill -"$2" "$1" 2>/dev/null || true
  wait_end "$1" "${3:-10}"
}

counter() { # NAME FILE: the last value the statistics display in FILE showed for NAME
  grep -a "^$1 = " "$2" | tail -n 1 | sed 's/.* = //'
}
