#!/usr/bin/env bash
# The web process behind the window is killed: the boot log says so, the page is loaded again
# in a new web process and answers commands, twice in a row. Killed again and again, the
# program stops reloading at its bound, tells the user in its own dialog, and ends with 0 once
# that dialog is closed.
# usage: web_process.sh <script_probe> <close_window>
set -euo pipefail
probe=$1 close_window=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
title="Quelt Mail - Display Problem"
printf '%s\n' 'window.__call("zoom", "get_interface_zoom", {});' >"$home/probe.js"
export QUELT_E2E_PROBE_SCRIPT=$home/probe.js

"$probe" >"$home/out" 2>"$home/err" &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true; e2e_remove_home' EXIT

descendants() {  # every process below <pid>
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
web_process() {  # the program's web process, if one runs now
  local p
  for p in $(descendants "$pid"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ]; then echo "$p"; return; fi
  done
}
answers() {  # how many page loads have answered the probe's command so far
  local n
  n=$(grep -cxF 'probe zoom ok 1' "$home/out" 2>/dev/null) || true
  echo "${n:-0}"
}
wait_for_answers() {  # wait_for_answers <count>: each page load has a minute of its own
  deadline=$((SECONDS + 60))
  until [ "$(answers)" -ge "$1" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "FAIL: the program ended"; cat "$home/err"; exit 1; fi
    if ((SECONDS > deadline)); then
      echo "FAIL: the page did not answer after $(($1 - 1)) kills"; cat "$home/out" "$log"; exit 1
    fi
    sleep 0.2
  done
}

wait_for_answers 1
for round in 2 3; do
  victim=$(web_process)
  [ -n "$victim" ] || { echo "FAIL: no web process found"; exit 1; }
  kill -9 "$victim"
  wait_for_answers "$round"
done
[ "$(grep -c " web process ended: crashed\$" "$log")" -eq 2 ] ||
  { echo "FAIL: boot.log does not record both ends"; cat "$log"; exit 1; }

# Kill every web process as it comes, until the program gives up and says so.
deadline=$((SECONDS + 60))
until xprop -name "$title" WM_NAME >/dev/null 2>&1; do
  if ! kill -0 "$pid" 2>/dev/null; then echo "FAIL: the program ended without a word"; exit 1; fi
  if ((SECONDS > deadline)); then echo "FAIL: no dialog after repeated kills"; cat "$log"; exit 1; fi
  victim=$(web_process)
  [ -z "$victim" ] || kill -9 "$victim" 2>/dev/null || true
  sleep 0.3
done
reloads=$(grep -c " reloading the page in a new web process\$" "$log") || true
[ "$reloads" -eq 3 ] || { echo "FAIL: $reloads reloads, the bound is 3"; cat "$log"; exit 1; }
grep -q " web process keeps ending, closing\$" "$log" || { echo "FAIL: no closing line"; cat "$log"; exit 1; }
"$close_window" "$title"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit code $status after the dialog"; cat "$home/err"; exit 1; }
echo "web process: passed"
