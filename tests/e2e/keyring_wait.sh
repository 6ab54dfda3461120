#!/usr/bin/env bash
# The real program while the Secret Service holds every call for 20 s (a stand-in on a private
# session bus, held_secret_service.py): as when an unlock prompt is up, or a locked keyring
# has no prompter. Two launches:
#   held     a device command waits; no-op commands keep answering (the worst latency is
#            printed); a close request ends the program with exit code
#            0 while the call is still held (the time is printed), and no key file is left behind
#   answers  the device command answers once the service has answered
# usage: keyring_wait.sh <keyring_wait_probe> <close_window>
set -euo pipefail
probe=$1 close_window=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_bus_without_services "$0" "$@"
e2e_fresh_home
export NO_AT_BRIDGE=1
folder=$XDG_DATA_HOME/com.queltmail.desk
hold=20

/usr/bin/python3 "$here/held_secret_service.py" "$hold" >"$home/service.log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; e2e_remove_home' EXIT
until grep -q ' ready$' "$home/service.log"; do
  if ((SECONDS > deadline)); then echo "FAIL: the stand-in service did not start"; cat "$home/service.log"; exit 1; fi
  sleep 0.1
done

fail=0
# Milliseconds since the epoch.
now_ms() { date +%s%3N; }

# --- held
QUELT_PROBE_PHASE=held "$probe" >"$home/held.out" 2>"$home/held.err" &
pid=$!
deadline=$((SECONDS + 90))
until grep -q '^probe waiting ' "$home/held.out"; do
  if ! kill -0 "$pid" 2>/dev/null; then echo "FAIL: the held probe ended early"; cat "$home/held.out" "$home/held.err"; exit 1; fi
  if ((SECONDS > deadline)); then echo "FAIL: the held probe did not report"; cat "$home/held.out"; kill "$pid"; exit 1; fi
  sleep 0.1
done
cat "$home/held.out"
grep -q ' call ' "$home/service.log" || { echo "FAIL: no call reached the stand-in service"; fail=1; }
worst=$(sed -n 's/^probe noop ok {"calls":\([0-9]*\),"worst_ms":\([0-9]*\)}$/\2/p' "$home/held.out")
calls=$(sed -n 's/^probe noop ok {"calls":\([0-9]*\),"worst_ms":\([0-9]*\)}$/\1/p' "$home/held.out")
echo "worst no-op latency while the service held a call: ${worst:-?} ms over ${calls:-?} calls"
# A blocked main thread would answer nothing for the whole 20 s hold; the bound is half of
# that, not the few milliseconds of an idle machine, so that the load of a shared machine
# cannot fail the suite (the latency is printed above).
[ -n "$worst" ] && ((worst < hold * 500)) || { echo "FAIL: no-op commands stalled while the service held a call"; fail=1; }
[ -n "$calls" ] && ((calls >= 20)) || { echo "FAIL: too few no-op commands answered"; fail=1; }
grep -q '^probe keys ' "$home/held.out" && { echo "FAIL: the device command answered before the service did"; fail=1; }

asked=$(now_ms)
"$close_window" "Quelt Mail" || { echo "FAIL: no window to close"; kill "$pid"; exit 1; }
status=0
# A close that waited for the held call would take the whole hold: half of it is the bound
# (the time is printed; an idle machine takes well under a second).
for _ in $(seq 1 $((hold * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the program still ran $(( $(now_ms) - asked )) ms after the close request"; fail=1
  kill "$pid"
fi
wait "$pid" || status=$?
took=$(( $(now_ms) - asked ))
echo "the program ended $took ms after the close request, exit code $status"
((status == 0)) || { echo "FAIL: exit code $status"; cat "$home/held.err"; fail=1; }
((took < hold * 500)) || { echo "FAIL: closing took $took ms"; fail=1; }
leftovers=$(cd "$folder" && ls -1 device_* auth_* *.tmp *.old 2>/dev/null || true)
[ -z "$leftovers" ] || { echo "FAIL: files written while the store could not answer: $leftovers"; fail=1; }

# --- answers
start=$(now_ms)
QUELT_PROBE_PHASE=answers timeout 240 "$probe" >"$home/answers.out" 2>"$home/answers.err" ||
  { echo "FAIL: the answers probe exited with $?"; cat "$home/answers.out" "$home/answers.err"; exit 1; }
cat "$home/answers.out"
keys=$(grep '^probe keys ' "$home/answers.out" || true)
after=$(sed -n 's/.*"after_ms":\([0-9]*\).*/\1/p' <<<"$keys")
[ -n "$after" ] && ((after >= hold * 1000)) || { echo "FAIL: the device command did not wait for the service: $keys"; fail=1; }
grep -qF '"text":"keychain_unavailable: ' <<<"$keys" || { echo "FAIL: the device command's answer lacks its code: $keys"; fail=1; }
grep -q ' answer ' "$home/service.log" || { echo "FAIL: the stand-in never answered"; fail=1; }

if ((fail)); then cat "$home/service.log"; exit 1; fi
echo "keyring wait: passed"
