#!/usr/bin/env bash
# A second launch with a mailto link hands its command line to the running instance and ends
# with exit code 0 without building a window; the first instance keeps running alone and
# still ends with 0 when its window is closed.
# usage: second_launch.sh <quelt-mail> <close_window>
set -euo pipefail
exe=$1 close_window=$2

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
# A runtime folder of this test's own, so that no other instance takes the launches.
export XDG_RUNTIME_DIR=$home/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
log=$XDG_DATA_HOME/com.queltmail.desk/boot.log

"$exe" >"$home/first.out" 2>&1 &
first=$!
deadline=$((SECONDS + 60))
until grep -q "startup: setup finished after [0-9]*ms" "$log" 2>/dev/null; do
  if ! kill -0 "$first" 2>/dev/null; then
    echo "FAIL: the first instance ended before its setup finished"; cat "$home/first.out"; exit 1
  fi
  if ((SECONDS > deadline)); then echo "FAIL: setup did not finish"; kill "$first"; exit 1; fi
  sleep 0.2
done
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

until "$close_window" "Quelt Mail"; do
  if ((SECONDS > deadline)); then echo "FAIL: the window never appeared"; kill "$first"; exit 1; fi
  sleep 0.2
done
status=0
wait "$first" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: exit code $status after closing the window"; cat "$home/first.out"; exit 1
fi
[ ! -e "$XDG_RUNTIME_DIR/com.queltmail.desk/instance.sock" ] || echo "note: the socket outlived the instance"
echo "second launch: passed"
