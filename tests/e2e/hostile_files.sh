#!/usr/bin/env bash
# Hostile files at the program's own paths: a FIFO, a link to /dev/zero and a 64 GiB sparse file
# planted in turn at each settings file, the window-state file, the registry store and the
# desktop entries. Every launch still paints its page, answers the page's calls and ends with 0
# when its window is closed, without waiting on the plant or reading it whole.
# usage: hostile_files.sh <quelt-mail> <close_window>
set -euo pipefail
exe=$1 close_window=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
id=com.queltmail.desk
data=$XDG_DATA_HOME/$id
config=$XDG_CONFIG_HOME/$id
paths=(
  "$data/interface_zoom"
  "$data/start_minimized"
  "$config/.window-state.json"
  "$config/registry.json"
  "$XDG_DATA_HOME/applications/$id-mailto.desktop"
  "$XDG_CONFIG_HOME/autostart/$id.desktop"
)
kinds=(fifo zero sparse)

plant() {  # plant <kind> <path>
  rm -rf "$2"
  mkdir -p "$(dirname "$2")"
  case $1 in
    fifo) mkfifo "$2" ;;
    zero) ln -s /dev/zero "$2" ;;
    sparse) truncate -s 64G "$2" ;;
  esac
}

count() {  # count <text>: lines of boot.log holding it
  local n
  n=$(grep -c -- "$1" "$log" 2>/dev/null) || true
  echo "${n:-0}"
}

for kind in "${kinds[@]}"; do
  for path in "${paths[@]}"; do
    plant "$kind" "$path"
    case_name="$kind at ${path#"$home"/}"
    deadline=$((SECONDS + 45))
    painted=$(count "webview presented its first frame")
    ran=$(count "webview executed startup script")
    "$exe" >"$home/out" 2>&1 &
    pid=$!
    until [ "$(count "webview presented its first frame")" -gt "$painted" ]; do
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: $case_name: the program ended before its page painted"; cat "$home/out"; exit 1
      fi
      if ((SECONDS > deadline)); then
        echo "FAIL: $case_name: the page never painted"; kill -9 "$pid"; tail -5 "$log"; exit 1
      fi
      sleep 0.2
    done
    [ "$(count "webview executed startup script")" -gt "$ran" ] ||
      { echo "FAIL: $case_name: the page's calls were not answered"; kill -9 "$pid"; exit 1; }
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    ((rss < 1024 * 1024)) || { echo "FAIL: $case_name: the program holds ${rss} kB"; kill -9 "$pid"; exit 1; }
    e2e_close_and_expect_zero "$close_window" "$pid" "$home/out"
    echo "ok: $case_name"
  done
done
! grep -q "boot failed" "$log" || { echo "FAIL: the watchdog saw a stall"; cat "$log"; exit 1; }
echo "hostile files: passed"
