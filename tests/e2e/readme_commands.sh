#!/usr/bin/env bash
# The README's commands as a new user runs them: scripts/run and scripts/demo, each with a fresh
# home and no display, so that each starts its own Xvfb and D-Bus session (scripts/run's session
# has a keyring without a default collection, whose prompt nobody answers; scripts/demo unlocks
# one of its own), on the build folder of this test run (no second build). Each must reach a
# healthy boot; closing the window must end it with exit 0.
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

# check <name> <program> <boot log> <command...>: starts the command in a session of its own,
# waits for "boot healthy" in the boot log, closes the program's window on the display the
# command chose and expects the command to end with 0.
check() {
  local name=$1 program=$2 boot_log=$3
  shift 3
  local out=$home/$name.out pid= display= status=0 deadline=$((SECONDS + 240))
  setsid "$@" >"$out" 2>&1 &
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
  display=$(environment_of "$pid" DISPLAY)
  [ -n "$display" ] || { echo "FAIL: $name: the program has no display"; exit 1; }
  until DISPLAY=$display XAUTHORITY=$(environment_of "$pid" XAUTHORITY) "$close_window" "Quelt Mail"; do
    if ((SECONDS > deadline)); then echo "FAIL: $name: the window never appeared"; exit 1; fi
    sleep 0.2
  done
  # Bounded: a program that ignores the close request fails the test instead of hanging it.
  while kill -0 "$started" 2>/dev/null && ((SECONDS <= deadline)); do sleep 0.2; done
  if kill -0 "$started" 2>/dev/null; then echo "FAIL: $name did not end after its window closed"; cat "$out"; exit 1; fi
  wait "$started" || status=$?
  # What the session started on its own (a keyring daemon, its prompter) goes with it.
  kill -- "-$started" 2>/dev/null || true
  started=
  if [ "$status" -ne 0 ]; then echo "FAIL: $name ended with $status after its window closed"; cat "$out"; exit 1; fi
  echo "ok $name: healthy boot, window closed, exit 0"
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
