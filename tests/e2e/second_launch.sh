#!/usr/bin/env bash
# A second launch with a mailto link hands its command line to the running instance and ends
# with exit code 0 without building a window; the first instance keeps running alone and
# still ends with 0 when its window is closed.
# usage: second_launch.sh <quelt-mail> <close_window>
set -euo pipefail
exe=$1 close_window=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home

"$exe" >"$home/first.out" 2>&1 &
first=$!
e2e_wait_for_setup "$first" "$home/first.out"
[ -S "$XDG_RUNTIME_DIR/com.queltmail.desk/instance.sock" ] || { echo "FAIL: no instance socket"; exit 1; }

status=0
timeout 30 "$exe" "mailto:someone@example.invalid" >"$home/second.out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the second launch ended with $status"; cat "$home/second.out"; exit 1
fi
kill -0 "$first" 2>/dev/null || { echo "FAIL: the first instance ended"; exit 1; }

launches=$(grep -c -- "---- launch ----" "$log")
setups=$(grep -c "startup: setup started" "$log")
if [ "$launches" -ne 2 ] || [ "$setups" -ne 1 ]; then
  echo "FAIL: expected two launches and one setup, found $launches and $setups"; cat "$log"; exit 1
fi

e2e_close_and_expect_zero "$close_window" "$first" "$home/first.out"
[ ! -e "$XDG_RUNTIME_DIR/com.queltmail.desk/instance.sock" ] || echo "note: the socket outlived the instance"
echo "second launch: passed"
