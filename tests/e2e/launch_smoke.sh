#!/usr/bin/env bash
# A first launch with a fresh data folder writes its banner and a finished setup to boot.log,
# shows the main window, and exits 0 when that window is closed.
# usage: launch_smoke.sh <quelt-mail> <close_window> <screenshot.png>
set -euo pipefail
exe=$1 close_window=$2 screenshot=$3

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
# A runtime folder of this test's own, so that no other instance takes the launch.
export XDG_RUNTIME_DIR=$home/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
log=$XDG_DATA_HOME/com.queltmail.desk/boot.log

"$exe" >"$home/stdout" 2>&1 &
pid=$!

deadline=$((SECONDS + 60))
until grep -q "startup: setup finished after [0-9]*ms" "$log" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program ended before its setup finished"; cat "$home/stdout"; exit 1
  fi
  if ((SECONDS > deadline)); then echo "FAIL: setup did not finish"; kill "$pid"; exit 1; fi
  sleep 0.2
done
grep -q -- "---- launch ----" "$log" || { echo "FAIL: no launch banner"; exit 1; }

# Give the page a moment to render, then keep a picture of the window.
sleep 2
if command -v import >/dev/null; then
  import -window root "$screenshot" || echo "note: no screenshot taken"
fi

until "$close_window" "Quelt Mail"; do
  if ((SECONDS > deadline)); then echo "FAIL: the window never appeared"; kill "$pid"; exit 1; fi
  sleep 0.2
done

status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: exit code $status after closing the window"; cat "$home/stdout"; exit 1
fi
echo "launch smoke: passed"
