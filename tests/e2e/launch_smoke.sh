#!/usr/bin/env bash
# A first launch with a fresh data folder writes its banner and a finished setup to boot.log,
# shows the main window, and exits 0 when that window is closed.
# usage: launch_smoke.sh <quelt-mail> <close_window> <screenshot.png>
set -euo pipefail
exe=$1 close_window=$2 screenshot=$3
. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring

"$exe" >"$home/stdout" 2>&1 &
pid=$!
e2e_wait_for_setup "$pid" "$home/stdout"
grep -q -- "---- launch ----" "$log" || { echo "FAIL: no launch banner"; exit 1; }

# Give the page a moment to render, then keep a picture of the window.
sleep 2
if command -v import >/dev/null; then
  import -window root "$screenshot" || echo "note: no screenshot taken"
fi

e2e_close_and_expect_zero "$close_window" "$pid" "$home/stdout"
echo "launch smoke: passed"
