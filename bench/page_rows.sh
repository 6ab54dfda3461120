#!/usr/bin/env bash
# The display rows of bench/run, run under one private Xvfb display and D-Bus session
# (bench/run starts it): first paint with fresh and warm data folders, memory 5 s after first
# paint, and the page round trips, the program and the bare window taking turns in every round.
# Prints "sample <row> program|floor <value>" lines.
# usage: page_rows.sh <build folder> <rounds>
set -uo pipefail
build=$1 rounds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
program=$build/src/platform/linux/program/quelt-mail
page_bench=$build/bench/page_bench
floor=$build/bench/webkit_floor
web=$here/web/dist-native
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

# An unlocked keyring of its own for the session: the page creates the device identity at
# start, and with a locked or missing keyring that call waits at an unlock prompt.
export HOME=$work/home
mkdir -p "$HOME"
home=$work
. "$here/tests/e2e/lib.sh"
e2e_unlocked_keyring

sandbox=()
if /usr/bin/bwrap --unshare-pid --ro-bind / / --proc /proc --dev /dev true 2>/dev/null; then
  sandbox=(--sandbox)
fi

# A home of its own for one program run: data, config, cache and runtime folders.
program_home() {  # program_home <folder>
  mkdir -p "$1/runtime" && chmod 0700 "$1/runtime"
  export XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config XDG_CACHE_HOME=$1/cache
  export XDG_RUNTIME_DIR=$1/runtime
}

# Waits until <file> holds a line matching <pattern> or <seconds> pass; prints the line.
wait_for_line() {  # wait_for_line <file> <pattern> <seconds>
  local until=$((SECONDS + $3))
  while ((SECONDS < until)); do
    if line=$(grep -m1 -E "$2" "$1" 2>/dev/null); then echo "$line"; return 0; fi
    sleep 0.05
  done
  return 1
}

# Resident and proportional set sizes (kB) of a process and all its descendants.
tree_memory() {  # tree_memory <pid>
  local pids=("$1") all=() rss=0 pss=0
  while ((${#pids[@]})); do
    local next=()
    for p in "${pids[@]}"; do
      all+=("$p")
      for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do next+=("$c"); done
    done
    pids=("${next[@]}")
  done
  for p in "${all[@]}"; do
    local r s
    r=$(awk '/^Rss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null) || r=0
    s=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null) || s=0
    rss=$((rss + ${r:-0})) pss=$((pss + ${s:-0}))
  done
  echo "$rss $pss"
}

stop() {  # stop <pid>: ends the process and waits for it
  kill "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# One first-paint run of the program; with "memory", also the memory 5 s after the paint.
program_paint() {  # program_paint <home> <row> [memory]
  program_home "$1"
  local log=$XDG_DATA_HOME/com.queltmail.desk/boot.log
  local before=0
  [ -f "$log" ] && before=$(grep -c "first frame after" "$log")
  "$program" >"$1/out" 2>&1 &
  local pid=$!
  local until=$((SECONDS + 60)) ms=""
  while ((SECONDS < until)); do
    if [ -f "$log" ] && [ "$(grep -c "first frame after" "$log")" -gt "$before" ]; then
      ms=$(grep "first frame after" "$log" | tail -1 | sed -E 's/.*after ([0-9.]+)ms.*/\1/')
      break
    fi
    sleep 0.05
  done
  if [ -n "$ms" ]; then
    echo "sample $2 program $ms"
    if [ "${3:-}" = memory ]; then
      sleep 5
      read -r rss pss < <(tree_memory "$pid")
      echo "sample rss program $(awk "BEGIN {print $rss / 1024}")"
      echo "sample pss program $(awk "BEGIN {print $pss / 1024}")"
    fi
  else
    echo "note $2 the program did not paint within 60 s" >&2
  fi
  stop "$pid"
}

floor_paint() {  # floor_paint <home> <row> [memory]
  # A home of its own as the program has: a fresh row starts without caches (shaders, fonts)
  # for the floor too, instead of reusing those the program's run just filled.
  program_home "$1"
  "$floor" paint "$web" "$1/web" "${sandbox[@]}" >"$work/floor_out" 2>/dev/null &
  local pid=$!
  if line=$(wait_for_line "$work/floor_out" "^first frame after" 60); then
    echo "sample $2 floor $(echo "$line" | sed -E 's/.*after ([0-9.]+)ms.*/\1/')"
    if [ "${3:-}" = memory ]; then
      sleep 5
      read -r rss pss < <(tree_memory "$pid")
      echo "sample rss floor $(awk "BEGIN {print $rss / 1024}")"
      echo "sample pss floor $(awk "BEGIN {print $pss / 1024}")"
    fi
  fi
  stop "$pid"
}

# Round trips: the program's probe and the floor's echo print "echo <name> <us per call>".
program_echo() {
  program_home "$work/echo-$1"
  "$page_bench" 5000 1000 2000 >"$work/echo_out" 2>/dev/null &
  local pid=$!
  if wait_for_line "$work/echo_out" "^echo (done|error)" 180 >/dev/null; then
    awk '$1 == "echo" && $2 == "awaited" {print "sample noop_awaited program", $3}
         $1 == "echo" && $2 == "overlapping" {print "sample noop_overlapping program", $3}
         $1 == "echo" && $2 == "task" {print "sample task_awaited program", $3}
         $1 == "echo" && $2 == "error" {print "note round trips: " $0 > "/dev/stderr"}' \
      "$work/echo_out"
  fi
  stop "$pid"
}

floor_echo() {
  program_home "$work/floor-echo-$1"
  "$floor" echo "$web" "$work/floor-echo-$1/web" 5000 1000 "${sandbox[@]}" >"$work/floor_echo" 2>/dev/null &
  local pid=$!
  if wait_for_line "$work/floor_echo" "^echo (done|error)" 180 >/dev/null; then
    awk '$1 == "echo" && $2 == "awaited" {print "sample noop_awaited floor", $3; print "sample task_awaited floor", $3}
         $1 == "echo" && $2 == "overlapping" {print "sample noop_overlapping floor", $3}' \
      "$work/floor_echo"
  fi
  stop "$pid"
}

# Warm folders: one run of each first, kept for every warm run after.
program_paint "$work/warm" paint_warm >/dev/null
floor_paint "$work/floor-warm" paint_warm >/dev/null
for ((r = 1; r <= rounds; r++)); do
  program_paint "$work/fresh-$r" paint_fresh memory
  floor_paint "$work/floor-fresh-$r" paint_fresh memory
  program_paint "$work/warm" paint_warm
  floor_paint "$work/floor-warm" paint_warm
  program_echo "$r"
  floor_echo "$r"
done
exit 0
