#!/usr/bin/env bash
# The application used end to end: app_tour walks through the screens inside the real program
# while this script delivers mail links and a notification click from second launches, then
# checks what the page reported and what the settings left on disk. Screenshots of the main
# screens land in <shots>.
# usage: app_tour.sh <app_tour> <quelt-mail> <shots folder>
set -euo pipefail
probe=$1 exe=$2 shots=$3

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
deadline=$((SECONDS + 150))
mkdir -p "$shots"
rm -f "$shots"/*.png
export QUELT_PROBE_SHOTS=$shots
# Downloads land under this home, never in the real one.
export HOME=$home
out=$home/out
data=$XDG_DATA_HOME/com.queltmail.desk

"$probe" >"$out" 2>"$home/err" &
pid=$!

until grep -q '^probe awaiting_mailto ' "$out"; do
  if ! kill -0 "$pid" 2>/dev/null || grep -q '^probe error ' "$out"; then
    echo "FAIL: the tour stopped early"; cat "$out" "$home/err"; exit 1
  fi
  if ((SECONDS > deadline)); then echo "FAIL: the tour never asked for mail links"; cat "$out"; kill "$pid"; exit 1; fi
  sleep 0.2
done

second() {  # second <argument>: a second launch that must hand over and end with 0
  local status=0
  timeout 30 "$exe" "$1" >>"$home/second.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then echo "FAIL: second launch with $1 ended with $status"; cat "$home/second.out"; exit 1; fi
}
for i in $(seq 1 10); do
  second "mailto:bulk$i@example.invalid?subject=Bulk%20$i"
done
second "mailto:x@example.invalid?subject=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E&body=%3Cscript%3Ealert(2)%3C%2Fscript%3E"
second "mailto:ann@example.invalid,bo@example.invalid?subject=Quarterly%20report&cc=finance@example.invalid&body=Hi%20Ann%2C%0D%0A%0D%0Athe%20figures%20for%20the%20third%20quarter%20are%20attached.%20Could%20you%20look%20at%20them%20before%20Friday%3F%0D%0A%0D%0AThanks%2C%0D%0ARobin"
second "quelt://notification/open?id=probe_42"

status=0
timeout 120 tail --pid="$pid" -f /dev/null || status=$?
if [ "$status" -ne 0 ]; then echo "FAIL: the tour did not finish"; kill "$pid" 2>/dev/null; cat "$out"; exit 1; fi
wait "$pid" || { echo "FAIL: the probe program failed"; cat "$out" "$home/err"; exit 1; }

fail=0
expect() {  # expect <line>
  grep -qxF -- "$1" "$out" || { echo "FAIL: missing: $1"; fail=1; }
}
expect_match() {  # expect_match <extended regex>
  grep -qE -- "$1" "$out" || { echo "FAIL: no line matches: $1"; fail=1; }
}
expect 'probe loaded ok "Quelt Mail"'
expect 'probe inline_handlers ok 0'
# Until the device and connection commands land the account page shows what this build can do;
# any of its screens is honest, a stuck "checking" is not.
expect_match '^probe account_screen ok \{"screen":"(pairing|unsupported|waiting|unlock|signed_in)",'
expect 'probe close_to_tray ok {"after":"false","before":"true","stored":"false"}'
expect 'probe start_minimized ok "true"'
expect 'probe zoom_key ok "110 %"'
expect 'probe zoom_stored ok "125 %"'
# No notification server runs on the tour's private bus, so the shell does not grant the page
# notifications; any honest outcome will do, as long as the page survives it and goes on (a
# shown notification is proven by the page probe).
expect_match '^probe test_notification ok "(Test notification sent\.|Notifications are not permitted for Quelt Mail\.|No notification service is running on this desktop\.|The notification could not be shown: .+)"$'
expect 'probe draft_count ok 12'
expect 'probe draft_first ok "Bulk 1"'
expect 'probe draft_latest ok "Quarterly report"'
expect 'probe theme ok "dark"'
expect 'probe draft_hostile ok {"images":0,"subject":"<img src=x onerror=alert(1)>"}'
expect 'probe notification_open ok "Open message probe_42"'
expect 'probe link_dialog ok {"detail":"https://example.invalid/page?x=1","focused":true}'
expect 'probe link_dialog_closed ok true'
expect 'probe settings_link ok "notifications"'
expect 'probe language ok "Einstellungen"'
expect 'probe zoom_final ok "125 %"'
expect 'probe burst ok {"ok":1500,"refused":1500}'
expect 'probe done ok null'
grep -q '^probe error ' "$out" && { echo "FAIL: the tour reported an error"; fail=1; }

# What the settings left behind for the next launch.
[ "$(cat "$data/start_minimized" 2>/dev/null)" = "1" ] || { echo "FAIL: start_minimized was not written"; fail=1; }
[ "$(cat "$data/interface_zoom" 2>/dev/null)" = "1.25" ] || { echo "FAIL: interface_zoom is not 1.25"; fail=1; }
diagnostics=$(find "$home" -name 'quelt-mail-diagnostics-*.txt' -print -quit)
if [ -z "$diagnostics" ] || ! grep -q '^Quelt Mail diagnostics$' "$diagnostics"; then
  echo "FAIL: Save diagnostics left no file"; fail=1
fi
for line in "webview executed startup script" "webview presented its first frame"; do
  grep -q " $line\$" "$log" || { echo "FAIL: boot.log lacks: $line"; fail=1; }
done
for name in inbox settings-general settings-notifications inbox-drafts link-dialog inbox-dark settings-zoom-200; do
  [ -s "$shots/$name.png" ] || { echo "FAIL: no screenshot $name"; fail=1; }
done

if [ "$fail" -ne 0 ]; then
  echo "--- probe output"; cat "$out"; echo "--- boot.log"; cat "$log"; exit 1
fi
grep -E '^probe (first_paint_ms|test_notification|launch_at_login|default_mail|zoom_200) ' "$out"
echo "app tour: passed (screenshots in $shots)"
