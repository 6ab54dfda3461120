#!/usr/bin/env bash
# The README's commands as a new user runs them: scripts/run and scripts/demo, each with a fresh
# home and no display, so that each starts its own Xvfb and D-Bus session (scripts/run's session
# has a keyring without a default collection, whose prompt nobody answers; scripts/demo unlocks
# one of its own), on the build folder of this test run (no second build). Each must reach a
# healthy boot; closing the window must end it with exit 0, and no process of the program (its
# own, its web and network processes) may outlive that close. What scripts/demo prints is run
# as printed from another terminal: its screenshot command and its state command. Neither may
# leave anything behind in the temporary folder.
# usage: readme_commands.sh <repository> <build folder> <close_window>
set -euo pipefail
repo=$1 build=$2 close_window=$3

home=$(mktemp -d)
started=
cleanup() {
  if [ -n "$started" ] && kill -0 "$started" 2>/dev/null; then kill -- "-$started" 2>/dev/null || true; fi
  for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$home" 2>/dev/null && break; sleep 0.5; done
}
trap cleanup EXIT
trap 'exit 1' INT TERM
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS

# Every process started below <pid>, children first.
descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}

# The value of <name> in the environment of process <pid>.
environment_of() {  # environment_of <pid> <name>
  tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | sed -n "s/^$2=//p"
}

# A process by its id and start time, so that a reused id is not mistaken for it.
identity_of() {  # identity_of <pid>
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The start time is field 22; the name (field 2) may hold spaces, so count after its ")".
  echo "$1:$(awk '{ print $20 }' <<<"${stat##*) }")"
}

# Those of <identities> that still run, one "pid name" a line.
still_running() {
  local identity
  for identity in "$@"; do
    if [ "$(identity_of "${identity%%:*}")" = "$identity" ]; then
      echo "${identity%%:*} $(cat "/proc/${identity%%:*}/comm" 2>/dev/null)"
    fi
  done
}

# Processes of session <sid> that belong to the program: the executable, and the web and network
# processes WebKit starts for it (also those started after the snapshot at its healthy boot).
program_processes_in_session() {  # program_processes_in_session <sid> <program>
  local pid
  for pid in $(ps -e -o pid=,sid= | awk -v sid="$1" '$2 == sid { print $1 }'); do
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$2" ] ||
        grep -q '^WebKit' "/proc/$pid/comm" 2>/dev/null; then
      echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
    fi
  done
}

# check <name> <program> <boot log> <command...>: starts the command in a session of its own with
# a temporary folder of its own, waits for "boot healthy" in the boot log, runs check_<name> if
# it exists (what a user does from another terminal meanwhile), closes the program's window on
# the display the command chose and expects the command to end with 0, the program's processes
# to end with it, and the temporary folder to be left empty.
check() {
  local name=$1 program=$2 boot_log=$3
  shift 3
  local out=$home/$name.out tmp=$home/$name.tmp pid= display= status=0 deadline=$((SECONDS + 240))
  local -a program_ids=()
  mkdir -p "$tmp"
  TMPDIR=$tmp setsid "$@" >"$out" 2>&1 &
  started=$!
  until grep -q "boot healthy after" "$boot_log" 2>/dev/null; do
    if ! kill -0 "$started" 2>/dev/null; then
      echo "FAIL: $name ended before a healthy boot"; cat "$out"; exit 1
    fi
    if ((SECONDS > deadline)); then echo "FAIL: $name did not boot healthy"; cat "$out" "$boot_log"; exit 1; fi
    sleep 0.5
  done
  for candidate in "$started" $(descendants "$started"); do
    if [ "$(readlink "/proc/$candidate/exe" 2>/dev/null)" = "$program" ]; then pid=$candidate; fi
  done
  [ -n "$pid" ] || { echo "FAIL: $name: no $program among its processes"; exit 1; }
  # The program and everything it started by now (the page has painted: its web process runs).
  for candidate in "$pid" $(descendants "$pid"); do
    program_ids+=("$(identity_of "$candidate")")
  done
  display=$(environment_of "$pid" DISPLAY)
  [ -n "$display" ] || { echo "FAIL: $name: the program has no display"; exit 1; }
  if declare -F "check_$name" >/dev/null; then "check_$name" "$out"; fi
  until DISPLAY=$display XAUTHORITY=$(environment_of "$pid" XAUTHORITY) "$close_window" "Quelt Mail"; do
    if ((SECONDS > deadline)); then echo "FAIL: $name: the window never appeared"; exit 1; fi
    sleep 0.2
  done
  # Bounded: a program that ignores the close request fails the test instead of hanging it.
  while kill -0 "$started" 2>/dev/null && ((SECONDS <= deadline)); do sleep 0.2; done
  if kill -0 "$started" 2>/dev/null; then echo "FAIL: $name did not end after its window closed"; cat "$out"; exit 1; fi
  wait "$started" || status=$?
  if [ "$status" -ne 0 ]; then echo "FAIL: $name ended with $status after its window closed"; cat "$out"; exit 1; fi
  # The program's processes end with it; a few seconds' grace for those that notice late. One
  # still running fails the test: it is not ended quietly with the rest of the session.
  local left= grace=$((SECONDS + 10))
  while :; do
    left=$( (still_running "${program_ids[@]}"; program_processes_in_session "$started" "$program") | sort -u)
    [ -n "$left" ] && ((SECONDS <= grace)) || break
    sleep 0.2
  done
  if [ -n "$left" ]; then
    echo "FAIL: $name: processes of the program outlived its close:"; echo "$left"; cat "$out"; exit 1
  fi
  # What the session started on its own (a keyring daemon, its prompter) goes with it.
  kill -- "-$started" 2>/dev/null || true
  started=
  # The session, the program and the demo's service leave nothing in the temporary folder.
  local leftovers
  leftovers=$(find "$tmp" -mindepth 1 -maxdepth 1 2>/dev/null)
  if [ -n "$leftovers" ]; then echo "FAIL: $name left in the temporary folder:"; echo "$leftovers"; exit 1; fi
  echo "ok $name: healthy boot, window closed, exit 0, no process or file left behind"
}

# The lines scripts/demo prints, run as printed from another terminal: a new shell with only a
# home and a path, not this session's display or authority file.
from_another_terminal() {  # from_another_terminal <command line>
  env -i HOME="$home" PATH="$PATH" bash -c "$1"
}

check_demo() {  # check_demo <demo's output>
  local shot_command state_command state
  shot_command=$(sed -n '/^A screenshot of its display, from another terminal:$/{n;s/^  //p}' "$1")
  [ -n "$shot_command" ] || { echo "FAIL: demo printed no screenshot command"; cat "$1"; exit 1; }
  (cd "$home" && rm -f shot.png && from_another_terminal "$shot_command") ||
    { echo "FAIL: demo's screenshot command failed: $shot_command"; exit 1; }
  [ "$(head -c 8 "$home/shot.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    { echo "FAIL: demo's screenshot command made no PNG: $shot_command"; exit 1; }
  state_command=$(sed -n 's/^  \(curl -s [^ ]*\/state\) .*/\1/p' "$1")
  state=$(from_another_terminal "$state_command") || { echo "FAIL: demo's state command failed: $state_command"; exit 1; }
  grep -q '"codes"' <<<"$state" || { echo "FAIL: demo's state command answered: $state"; exit 1; }
  echo "ok demo: its printed screenshot and state commands work from another terminal"
}

fresh_home() {  # fresh_home <folder>: a home with nothing in it, as a new user has
  mkdir -p "$1"
  export HOME=$1 XDG_DATA_HOME=$1/.local/share XDG_CONFIG_HOME=$1/.config XDG_CACHE_HOME=$1/.cache
  export XDG_RUNTIME_DIR=$1/runtime
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
}

fresh_home "$home/run"
check run "$build/src/platform/linux/program/quelt-mail" \
  "$XDG_DATA_HOME/com.queltmail.desk/boot.log" \
  env QUELT_BUILD_DIR="$build" "$repo/scripts/run"

fresh_home "$home/demo"
check demo "$build/tests/e2e/quelt-mail-test" \
  "$home/demo/demo-home/data/com.queltmail.desk/boot.log" \
  env QUELT_BUILD_DIR="$build" QUELT_DEMO_HOME="$home/demo/demo-home" "$repo/scripts/demo" --fresh
