#!/usr/bin/env bash
# The real program with the real web build: the page loads under its content policy, its boot
# signals reach the native side, own and built-in commands are answered or refused through the
# bridge, events come back, and a picture of the window can be taken. Attacks on the channel get
# nowhere: a page script's prototype setters and replaced globals see nothing of a call, and
# frames of another origin (served by frame_server.py through the test's loopback route) cannot
# reach the program even with the invoke key. Frames nested in them load; the main frame stays
# guarded.
# usage: page_probe.sh <page_probe> <screenshot.png>
set -euo pipefail
probe=$1 screenshot=$2
here=$(cd "$(dirname "$0")" && pwd)

. "$here/lib.sh"
e2e_fresh_home
out=$home/out

# The outside hosts: a throw-away certificate, and the loopback proxy that serves them.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=challenges.captcha.invalid" \
  -addext "subjectAltName=DNS:challenges.captcha.invalid,DNS:outside.invalid" \
  -keyout "$home/key.pem" -out "$home/cert.pem" 2>/dev/null
python3 "$here/frame_server.py" "$home/cert.pem" "$home/key.pem" "$home/invoke_key" "$home/port" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$home" 2>/dev/null || { sleep 1; rm -rf "$home"; }' EXIT
until [ -s "$home/port" ]; do
  kill -0 $server 2>/dev/null || { echo "FAIL: the frame server did not start"; exit 1; }
  sleep 0.1
done
export QUELT_TEST_PROXY="http://127.0.0.1:$(cat "$home/port")"
export QUELT_TEST_CERTIFICATE=$home/cert.pem QUELT_TEST_KEY_FILE=$home/invoke_key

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
expect 'probe message_channel ok "undefined"'
expect 'probe trapped_calls ok [1,null]'
expect 'probe trapped ok []'
frame='{\"bridge\":\"undefined\",\"second\":\"undefined\",\"handler\":false,\"parent\":\"blocked\",\"replies\":[]}'
expect "probe frames ok [\"$frame\",\"$frame\"]"
expect 'probe frame_event ok false'
expect 'probe zoom_after_frames ok 1'
expect 'probe nested_frames ok 2'
expect 'probe main_frame_stayed ok true'
expect 'probe links ok ["https://outside.invalid/top.html"]'
[ -s "$home/invoke_key" ] || { echo "FAIL: the frames never had the invoke key"; fail=1; }
for line in "webview executed startup script" "webview presented its first frame"; do
  grep -q " $line\$" "$log" || { echo "FAIL: boot.log lacks: $line"; fail=1; }
done
if [ "$fail" -ne 0 ]; then
  echo "--- probe output"; cat "$out"; echo "--- stderr"; cat "$home/err"; echo "--- boot.log"; cat "$log"; exit 1
fi
[ -n "${E2E_SHOW:-}" ] && cat "$out"
echo "page probe: passed"
