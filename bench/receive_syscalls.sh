#!/usr/bin/env bash
# System calls per datagram written by tsfeed's receive, with one path (-r)
# and with two (-r and --second-port, each datagram sent to both ports), at
# 100 Mbit/s of 1328-byte RTP datagrams from udp_blast on 127.0.0.1 into
# tsfeed under the board simulator (unpaced device). The calls are counted
# from just before the stream until the capture stops growing, by perf stat
# on the kernel's system call tracepoints where perf can (it does not slow
# the program), else by strace -c (which does: a loop that gathers then finds
# fuller batches than it would alone). Receive, write and wait calls and the
# rest (mostly the simulator's own, an fstat per device write) are divided by
# the datagrams the capture took. With a baseline (a git revision, built into
# a scratch tree, or another tsfeed) its figures come in the same run.
#   bench/receive_syscalls.sh [BUILD_DIR] [BASELINE]
#   SYSCALLS_SECONDS=3 SYSCALLS_MBPS=100 SYSCALLS_ROUNDS=3 SYSCALLS_TRACER=perf|strace
. "$(dirname "$0")/lib.sh"
build=${1:-build/release}
baseline=${2:-}
seconds=${SYSCALLS_SECONDS:-3}
mbps=${SYSCALLS_MBPS:-100}
rounds=${SYSCALLS_ROUNDS:-3}
tracer=${SYSCALLS_TRACER:-}
if [[ -z $tracer ]]; then
  tracer=strace
  perf stat -e raw_syscalls:sys_enter -- true >/dev/null 2>&1 && tracer=perf
fi
command -v "$tracer" >/dev/null || fail "$tracer is not installed"
release_build "$build" tsfeed boardsim boardsim_launcher udp_blast
new_temp_dir work
# A receive mode stops after the next datagram on the first stop signal: one
# that is still running when the bench ends is ended outright.
receivers=()
receive_cleanup() {
  local pid running
  running=" $(jobs -p | tr '\n' ' ') "
  for pid in "${receivers[@]}"; do
    [[ $running == *" $pid "* ]] && kill -KILL "$pid" 2>/dev/null || true
  done
  bench_cleanup
}
trap receive_cleanup EXIT

tsfeeds=("$build/bridge/tsfeed")
names=(this)
if [[ -n $baseline ]]; then
  if [[ -x $baseline ]]; then
    tsfeeds+=("$baseline")
    names+=(baseline)
  else
    # A revision: its sources into a scratch tree, and only tsfeed built there.
    mkdir "$work/baseline"
    git archive "$baseline" | tar -x -C "$work/baseline" || fail "no revision $baseline"
    (cd "$work/baseline" && release_build build tsfeed)
    [[ -x $work/baseline/build/bridge/tsfeed ]] || fail "building tsfeed of $baseline failed"
    tsfeeds+=("$work/baseline/build/bridge/tsfeed")
    names+=("$baseline")
  fi
fi

port=$((20000 + RANDOM % 20000))
rate=$((mbps * 1000000 / 8 / 1328))
count=$((rate * seconds))

RECEIVE_CALLS=(recvmmsg recvfrom recvmsg)
WRITE_CALLS=(write writev)
WAIT_CALLS=(clock_nanosleep nanosleep poll ppoll)

# start_counting PID: counts the system calls of PID's threads into $work/calls
start_counting() {
  if [[ $tracer == perf ]]; then
    local events=(-e raw_syscalls:sys_enter) call
    for call in "${RECEIVE_CALLS[@]}" "${WRITE_CALLS[@]}" "${WAIT_CALLS[@]}"; do
      events+=(-e "syscalls:sys_enter_$call")
    done
    perf stat -x, -o "$work/calls" "${events[@]}" -p "$1" 2>"$work/tracer" &
    counter=$!
    sleep 0.5 # perf says nothing once it counts
  else
    strace -c -f -p "$1" -o "$work/calls" 2>"$work/tracer" &
    counter=$!
    wait_for_text "$work/tracer" "attached"
  fi
  pids+=("$counter")
}

# counted: "receive write wait other" from $work/calls
counted() {
  local receive="${RECEIVE_CALLS[*]}" write="${WRITE_CALLS[*]}" wait="${WAIT_CALLS[*]}"
  if [[ $tracer == perf ]]; then
    awk -F, -v r=" $receive " -v w=" $write " -v t=" $wait " '
      $3 == "raw_syscalls:sys_enter" { total = $1 }
      $3 ~ /^syscalls:sys_enter_/ { name = substr($3, 20)
        if (index(r, " " name " ")) rc += $1; else if (index(w, " " name " ")) wc += $1
        else if (index(t, " " name " ")) tc += $1 }
      END { printf "%d %d %d %d\n", rc, wc, tc, total - rc - wc - tc }' "$work/calls"
  else
    awk -v r=" $receive " -v w=" $write " -v t=" $wait " '
      $NF == "total" || $1 !~ /^[0-9.]+$/ { next }
      index(r, " " $NF " ") { rc += $4; next }
      index(w, " " $NF " ") { wc += $4; next }
      index(t, " " $NF " ") { tc += $4; next }
      { other += $4 }
      END { printf "%d %d %d %d\n", rc, wc, tc, other }' "$work/calls"
  fi
}

# capture_settled FILE: until FILE has not grown for 0.3 s (10 s at most)
capture_settled() {
  local size=-1 now i
  for ((i = 0; i < 100; ++i)); do
    now=$(stat -c %s "$1" 2>/dev/null || echo 0)
    [[ $now == "$size" ]] && return 0
    size=$now
    sleep 0.3
  done
}

# run TSFEED PATHS: prints "written receive write wait other"
run() {
  local tsfeed=$1 paths=$2 board=$work/board extra=() second=() pid written
  rm -rf "$board"
  if ((paths == 2)); then
    extra=(--second-port $((port + 2)))
    second=($((port + 2)))
  fi
  "$build/sim/boardsim" --dir "$board" -- "$tsfeed" -r "$port" "${extra[@]}" >/dev/null \
    2>"$work/err" &
  pid=$! # the launcher becomes tsfeed
  receivers+=("$pid")
  wait_bound "$port"
  ((paths == 1)) || wait_bound $((port + 2))
  start_counting "$pid"
  "$build/bench/udp_blast" "$port" "$rate" "$count" "${second[@]}" >/dev/null
  capture_settled "$board/tsdma0.out"
  stop "$counter" INT || true # the counter ends with the status of the signal
  written=$(($(stat -c %s "$board/tsdma0.out") / 1316))
  kill -INT "$pid" 2>/dev/null || true
  # The receive stops after the next datagram: one that is not RTP, so that
  # nothing more is written.
  echo stop >"/dev/udp/127.0.0.1/$port"
  wait_end "$pid" >/dev/null 2>&1 || true
  echo "$written $(counted)"
}

per() { awk -v n="$1" -v w="$2" 'BEGIN { printf "%.3f", (w > 0 ? n / w : 0) }'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "-") }'; }

echo "tsfeed -r under boardsim, ${mbps} Mbit/s ($rate datagrams/s) for ${seconds} s," \
  "$rounds rounds, counted by $tracer, load average $(cut -d' ' -f1 /proc/loadavg) at the start"
echo "System calls per datagram written; 'other' is mostly the simulator's own (an fstat per device write)."
printf '| tsfeed | paths | round | sent | written | receive | write | wait | other | receive+write+wait | all |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
declare -A own all
for ((round = 1; round <= rounds; ++round)); do
  for paths in 1 2; do
    for i in "${!tsfeeds[@]}"; do
      run "${tsfeeds[$i]}" "$paths" >"$work/result"
      read -r written receive write wait other <"$work/result"
      key="${names[$i]} $paths"
      own[$key]+="$(per $((receive + write + wait)) "$written") "
      all[$key]+="$(per $((receive + write + wait + other)) "$written") "
      printf '| %s | %d | %d | %d | %d | %s | %s | %s | %s | %s | %s |\n' "${names[$i]}" "$paths" \
        "$round" "$count" "$written" "$(per "$receive" "$written")" "$(per "$write" "$written")" \
        "$(per "$wait" "$written")" "$(per "$other" "$written")" \
        "$(per $((receive + write + wait)) "$written")" "$(per $((receive + write + wait + other)) "$written")"
    done
  done
done
echo
for i in "${!tsfeeds[@]}"; do
  for paths in 1 2; do
    key="${names[$i]} $paths"
    printf '%s, %d path(s): %s receive, write and wait calls per datagram written (median; rounds: %s), %s with the rest\n' \
      "${names[$i]}" "$paths" "$(median <<<"${own[$key]}")" "${own[$key]% }" "$(median <<<"${all[$key]}")"
  done
done
echo "load average $(cut -d' ' -f1 /proc/loadavg) at the end"
