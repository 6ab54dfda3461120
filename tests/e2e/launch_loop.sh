#!/usr/bin/env bash
# Repeated launches: each one boots, paints and ends with 0 when its window is closed; every
# third one runs in compatibility mode, and the next one without it again.
# usage: launch_loop.sh <quelt-mail> <close_window> <launches>
set -euo pipefail
exe=$1 close_window=$2 launches=$3

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring

painted() {  # how many launches have painted so far
  local count
  count=$(grep -c "webview presented its first frame" "$log" 2>/dev/null) || true
  echo "${count:-0}"
}

for ((i = 1; i <= launches; i++)); do
  deadline=$((SECONDS + 60))
  before=$(painted)
  marker=$XDG_DATA_HOME/com.queltmail.desk/compat_mode
  if ((i % 3 == 0)); then
    mkdir -p "$(dirname "$marker")" && printf 1 >"$marker"
  else
    rm -f "$marker"
  fi
  "$exe" >"$home/out" 2>&1 &
  pid=$!
  until [ "$(painted)" -gt "$before" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "FAIL: launch $i ended before its page painted"; cat "$home/out"; exit 1
    fi
    if ((SECONDS > deadline)); then echo "FAIL: launch $i never painted"; kill "$pid"; exit 1; fi
    sleep 0.2
  done
  e2e_close_and_expect_zero "$close_window" "$pid" "$home/out"
done
compat=$(grep -c "compatibility mode active" "$log") || true
[ "$compat" -eq $((launches / 3)) ] || { echo "FAIL: $compat launches in compatibility mode"; exit 1; }
echo "launch loop: $launches launches passed"
