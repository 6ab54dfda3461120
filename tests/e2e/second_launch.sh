#!/usr/bin/env bash
# A second launch with a mailto link hands its command line to the running instance and ends
# with exit code 0 without building a window; the first instance keeps running alone and
# still ends with 0 when its window is closed. Idle connections to the instance socket do not
# hold up real launches; the launcher's activation token reaches the window; a hand-over that
# fails is reported and ends non-zero. The window carries the desktop entry's class and an
# icon, and the entry and the icons are installed.
# usage: second_launch.sh <quelt-mail> <close_window>
set -euo pipefail
exe=$1 close_window=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring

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

launches=$(grep -c -- "---- launch ----" "$log")  # checked before the launches below
setups=$(grep -c "startup: setup started" "$log")
if [ "$launches" -ne 2 ] || [ "$setups" -ne 1 ]; then
  echo "FAIL: expected two launches and one setup, found $launches and $setups"; cat "$log"; exit 1
fi

# Who the window is: the class the desktop entry names, an icon, and the entry and icons.
entry=$XDG_DATA_HOME/applications/com.queltmail.desk.desktop
# (The window's properties arrive one after the other: wait, up to a minute, for the last.)
window_has() {  # window_has <property> <grep pattern>
  local tries
  for tries in $(seq 1 600); do
    xprop -name "Quelt Mail" "$1" 2>/dev/null | grep -q -- "$2" && return 0
    sleep 0.1
  done
  return 1
}
window_has WM_CLASS '^WM_CLASS(STRING) = "com.queltmail.desk", "com.queltmail.desk"$' ||
  { echo "FAIL: window class"; xprop -name "Quelt Mail" WM_CLASS; exit 1; }
window_has _NET_WM_ICON "_NET_WM_ICON(CARDINAL) = " || { echo "FAIL: the window has no icon"; exit 1; }
for line in "StartupWMClass=com.queltmail.desk" "Icon=com.queltmail.desk"; do
  grep -qxF "$line" "$entry" || { echo "FAIL: the desktop entry lacks $line"; cat "$entry"; exit 1; }
done
for size in 16 32 48 128 256; do
  [ -s "$XDG_DATA_HOME/icons/hicolor/${size}x${size}/apps/com.queltmail.desk.png" ] ||
    { echo "FAIL: no ${size}px icon"; exit 1; }
done

# Twenty idle connections held open: real launches still hand over at once, ten times over,
# and the last one's activation token reaches the window.
socket=$XDG_RUNTIME_DIR/com.queltmail.desk/instance.sock
python3 - "$socket" 20 >"$home/idle.out" <<'PY' &
import socket, sys, time
held = []
for _ in range(int(sys.argv[2])):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sys.argv[1])
    held.append(s)
print("held", flush=True)
time.sleep(120)
PY
idle=$!
until grep -q held "$home/idle.out"; do
  kill -0 "$idle" 2>/dev/null || { echo "FAIL: could not hold idle connections"; exit 1; }
  sleep 0.1
done
for i in $(seq 1 10); do
  started=$SECONDS
  status=0
  DESKTOP_STARTUP_ID="e2e-launcher_TIME$((1000 + i))" timeout 30 "$exe" "mailto:someone$i@example.invalid" \
    >"$home/second.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || ((SECONDS - started > 3)); then
    echo "FAIL: launch $i beside idle connections ended with $status after $((SECONDS - started))s"
    cat "$home/second.out"; kill "$idle"; exit 1
  fi
done
window_has _NET_STARTUP_ID '"e2e-launcher_TIME1010"' ||
  { echo "FAIL: the activation token did not reach the window"; xprop -name "Quelt Mail" _NET_STARTUP_ID; kill "$idle"; exit 1; }
kill "$idle"

# A running instance that cannot answer (stopped): the launch says so and ends non-zero.
kill -STOP "$first"
status=0
timeout 30 "$exe" "mailto:lost@example.invalid" >"$home/lost.out" 2>&1 || status=$?
kill -CONT "$first"
if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
  echo "FAIL: a failed hand-over ended with $status"; cat "$home/lost.out"; exit 1
fi
grep -q "could not hand the launch over to the running instance" "$home/lost.out" ||
  { echo "FAIL: no word on standard error"; cat "$home/lost.out"; exit 1; }
grep -q " could not hand the launch over to the running instance$" "$log" ||
  { echo "FAIL: no word in the boot log"; cat "$log"; exit 1; }

deadline=$((SECONDS + 60))
e2e_close_and_expect_zero "$close_window" "$first" "$home/first.out"
[ ! -e "$XDG_RUNTIME_DIR/com.queltmail.desk/instance.sock" ] || echo "note: the socket outlived the instance"
echo "second launch: passed"
