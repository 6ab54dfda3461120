#!/usr/bin/env bash
# Data and configuration folders given as relative paths are no folders at all: the program
# runs without a data folder, its page works, and nothing of the web view's data, the desktop
# entries or the icons lands in the folder it was started from.
# usage: relative_data.sh <script_probe> <close_window>
set -euo pipefail
probe=$1 close_window=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
launch=$home/launch
mkdir "$launch"
printf '%s\n' 'window.__call("zoom", "get_interface_zoom", {});' \
  'window.__call("status", "launch_at_login_status", {});' >"$home/probe.js"
export QUELT_E2E_PROBE_SCRIPT=$home/probe.js

for folders in "XDG_DATA_HOME=relative/data" "XDG_CONFIG_HOME=relative/config" \
    "XDG_DATA_HOME=data XDG_CONFIG_HOME=."; do
  deadline=$((SECONDS + 60))
  (cd "$launch" && exec env $folders "$probe") >"$home/out" 2>"$home/err" &
  pid=$!
  until grep -qxF 'probe zoom ok 1' "$home/out" && grep -q '^probe status ok' "$home/out"; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "FAIL: $folders: the program ended"; cat "$home/err"; exit 1; fi
    if ((SECONDS > deadline)); then echo "FAIL: $folders: the page never answered"; kill "$pid"; exit 1; fi
    sleep 0.2
  done
  sleep 2  # the start-up registration threads
  e2e_close_and_expect_zero "$close_window" "$pid" "$home/err"
  left=$(find "$launch" -mindepth 1 | head -20)
  [ -z "$left" ] || { echo "FAIL: $folders: written beside the launch:"; echo "$left"; exit 1; }
done
echo "relative data: passed"
