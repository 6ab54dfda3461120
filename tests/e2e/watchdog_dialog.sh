#!/usr/bin/env bash
# The boot watchdog reaches the user while the main thread is stuck in setup: its notice
# appears in a dialog process of its own (which launches nothing of the program), and closing
# it restarts the program in compatibility mode, which then boots and ends normally.
# usage: watchdog_dialog.sh <watchdog_probe> <close_window>
set -euo pipefail
probe=$1 close_window=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
export QUELT_E2E_BLOCK_ONCE=$home/block
touch "$QUELT_E2E_BLOCK_ONCE"
data=$XDG_DATA_HOME/com.queltmail.desk
socket=$XDG_RUNTIME_DIR/com.queltmail.desk/instance.sock
title="Quelt Mail - Display Problem"

"$probe" >"$home/out" 2>&1 &
first=$!
deadline=$((SECONDS + 70))
until xprop -name "$title" WM_NAME >/dev/null 2>&1; do
  if ! kill -0 "$first" 2>/dev/null; then
    echo "FAIL: the program ended before its notice appeared"; cat "$home/out" "$log"; exit 1
  fi
  if ((SECONDS > deadline)); then
    echo "FAIL: the watchdog's notice never appeared"; cat "$home/out" "$log"; kill "$first"; exit 1
  fi
  sleep 0.5
done
[ ! -e "$QUELT_E2E_BLOCK_ONCE" ] || { echo "FAIL: the main thread was never blocked"; exit 1; }
grep -q "startup stalled: " "$log" || { echo "FAIL: no stall diagnosis"; cat "$log"; exit 1; }
# The dialog process is no launch of the program: one banner, the markers as the watchdog left
# them, and the stuck program still there.
[ "$(grep -c -- "---- launch ----" "$log")" -eq 1 ] || { echo "FAIL: the dialog launched the program"; cat "$log"; exit 1; }
for marker in compat_mode webview_reset_pending webview_stalled; do
  [ -e "$data/$marker" ] || { echo "FAIL: marker $marker missing"; exit 1; }
done
kill -0 "$first" 2>/dev/null || { echo "FAIL: the stuck program ended under its notice"; exit 1; }
# The notice names the engine that is there, not the Windows runtime.
notice=
for helper in $(pgrep -P "$first"); do
  if tr '\0' '\n' <"/proc/$helper/cmdline" 2>/dev/null | grep -qx -- --show-dialog; then
    notice=$(tr '\0' '\n' <"/proc/$helper/cmdline")
  fi
done
grep -qF "graphics driver or WebKitGTK problem" <<<"$notice" ||
  { echo "FAIL: the notice does not name WebKitGTK: $notice"; exit 1; }
! grep -q "WebView2" <<<"$notice" || { echo "FAIL: the notice names WebView2: $notice"; exit 1; }

"$close_window" "$title"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the stuck program ended with $status"; cat "$home/out"; exit 1; }

deadline=$((SECONDS + 60))
until grep -q "boot healthy after" "$log" 2>/dev/null; do
  if ((SECONDS > deadline)); then echo "FAIL: the restarted program never painted"; cat "$log"; exit 1; fi
  sleep 0.5
done
for line in "restarting without the event loop" "compatibility mode active, hardware acceleration disabled"; do
  grep -q " $line\$" "$log" || { echo "FAIL: boot.log lacks: $line"; cat "$log"; exit 1; }
done
until "$close_window" "Quelt Mail"; do
  if ((SECONDS > deadline)); then echo "FAIL: the restarted window never appeared"; exit 1; fi
  sleep 0.2
done
until [ ! -e "$socket" ]; do
  if ((SECONDS > deadline)); then echo "FAIL: the restarted program did not end"; exit 1; fi
  sleep 0.2
done
echo "watchdog dialog: passed"
