#!/usr/bin/env bash
# 5,000 sequential and 1,000 overlapping page calls through the real program, every one
# answered as expected; then the window is closed and the program ends with 0.
# usage: reply_stress.sh <reply_stress> <close_window>
set -euo pipefail
probe=$1 close_window=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
out=$home/out

"$probe" >"$out" 2>"$home/err" &
pid=$!
deadline=$((SECONDS + 150))
until grep -q "^stress done" "$out"; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program ended during the calls"; cat "$out" "$home/err"; exit 1
  fi
  if ((SECONDS > deadline)); then echo "FAIL: the calls did not finish"; cat "$out"; kill "$pid"; exit 1; fi
  sleep 0.5
done
fail=0
grep -qxF "stress sequential 5000" "$out" || { echo "FAIL: sequential calls"; fail=1; }
grep -qxF "stress overlapping 1000" "$out" || { echo "FAIL: overlapping calls"; fail=1; }
if [ "$fail" -ne 0 ]; then cat "$out"; kill "$pid"; exit 1; fi
e2e_close_and_expect_zero "$close_window" "$pid" "$home/err"
echo "reply stress: passed"
