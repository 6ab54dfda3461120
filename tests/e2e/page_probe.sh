#!/usr/bin/env bash
# The real program with the real web build: the page loads under its content policy, its boot
# signals reach the native side, own and built-in commands are answered or refused through the
# bridge, events come back, and a picture of the window can be taken.
# usage: page_probe.sh <page_probe> <screenshot.png>
set -euo pipefail
probe=$1 screenshot=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
out=$home/out

( sleep 4; import -window root "$screenshot" 2>/dev/null || true ) &
timeout 90 "$probe" >"$out" 2>"$home/err" || { echo "FAIL: probe exited with $?"; cat "$out" "$home/err"; exit 1; }

fail=0
expect() {  # expect <line>
  grep -qxF -- "$1" "$out" || { echo "FAIL: missing: $1"; fail=1; }
}
expect 'probe own_command ok 1'
expect 'probe refused_builtin err "Command plugin:window|set_theme not allowed by ACL"'
expect 'probe unknown_own err "Command tor_start not found"'
expect 'probe emit ok null'
expect 'probe event ok {"n":1}'
expect 'probe inline_script_ran ok false'
expect 'probe wrong_key ok "no reply"'
expect 'probe bridge_refused err "host not in device_http_request allowlist"'
expect 'probe bridge_bad_url err "invalid url: relative URL without a base"'
expect 'probe asset_refused err "translation asset name not allowed"'
expect 'probe bridge_stress ok 2000'
for line in "webview executed startup script" "webview presented its first frame"; do
  grep -q " $line\$" "$log" || { echo "FAIL: boot.log lacks: $line"; fail=1; }
done
if [ "$fail" -ne 0 ]; then
  echo "--- probe output"; cat "$out"; echo "--- boot.log"; cat "$log"; exit 1
fi
echo "page probe: passed"
