#!/usr/bin/env bash
# The real program with the real web build: the page loads under its content policy, its boot
# signals reach the native side, own and built-in commands are answered or refused through the
# bridge, events come back, and a picture of the window can be taken. Two real downloads land in
# the Downloads folder under free names with their zone mark; a mail notification reaches a
# notification daemon mock and its click comes back through a later launch of the program.
# Attacks on the channel get nowhere: a page script's prototype setters and replaced globals see
# nothing of a call, and frames of another origin (served by frame_server.py through the test's
# loopback route) cannot reach the program even with the invoke key. Frames nested in them load;
# the main frame stays guarded.
# usage: page_probe.sh <page_probe> <screenshot.png>
set -euo pipefail
probe=$1 screenshot=$2
here=$(cd "$(dirname "$0")" && pwd)

. "$here/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
out=$home/out

downloads=$home/downloads
mkdir -p "$downloads" "$XDG_CONFIG_HOME"
echo "XDG_DOWNLOAD_DIR=\"$downloads\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"
echo existing >"$downloads/probe-report.txt"

# Mocks of the notification daemon and the file manager on this test's private session bus.
notifications=(--session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications)
file_manager=(--session --dest org.freedesktop.FileManager1 --object-path /org/freedesktop/FileManager1)
/usr/bin/python3 -m dbusmock --template notification_daemon >"$home/notify.log" 2>&1 &
mocks=$!
/usr/bin/python3 -m dbusmock org.freedesktop.FileManager1 /org/freedesktop/FileManager1 \
  org.freedesktop.FileManager1 >"$home/files.log" 2>&1 &
mocks="$mocks $!"
server=
trap 'kill $mocks $server 2>/dev/null || true
for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$home" 2>/dev/null && break; sleep 0.5; done' EXIT
until gdbus call "${file_manager[@]}" --method org.freedesktop.DBus.Mock.AddMethod \
    org.freedesktop.FileManager1 ShowItems ass "" "" >/dev/null 2>&1 &&
  gdbus call "${notifications[@]}" --method org.freedesktop.Notifications.GetCapabilities >/dev/null 2>&1; do
  if ((SECONDS > deadline)); then echo "FAIL: the D-Bus mocks did not start"; cat "$home"/*.log; exit 1; fi
  sleep 0.2
done

# The outside hosts: a throw-away certificate, and the loopback proxy that serves them.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=challenges.captcha.invalid" \
  -addext "subjectAltName=DNS:challenges.captcha.invalid,DNS:outside.invalid" \
  -keyout "$home/key.pem" -out "$home/cert.pem" 2>/dev/null
python3 "$here/frame_server.py" "$home/cert.pem" "$home/key.pem" "$home/invoke_key" "$home/port" &
server=$!
until [ -s "$home/port" ]; do
  kill -0 $server 2>/dev/null || { echo "FAIL: the frame server did not start"; exit 1; }
  sleep 0.1
done
export QUELT_TEST_PROXY="http://127.0.0.1:$(cat "$home/port")"
export QUELT_TEST_CERTIFICATE=$home/cert.pem QUELT_TEST_KEY_FILE=$home/invoke_key

( sleep 4; import -window root "$screenshot" 2>/dev/null || true ) &
# Bounds on a hang: a loaded machine takes minutes over what an idle one does in seconds.
timeout 300 "$probe" >"$out" 2>"$home/err" &
pid=$!
deadline=$((SECONDS + 300))
# Click the mail notification once it is shown: the daemon reports its default action.
until gdbus call "${notifications[@]}" --method org.freedesktop.DBus.Mock.GetMethodCalls Notify 2>/dev/null |
  grep -qF "<b>Ann</b>"; do
  if ! kill -0 "$pid" 2>/dev/null || ((SECONDS > deadline)); then break; fi
  sleep 0.2
done
gdbus call "${notifications[@]}" --method org.freedesktop.DBus.Mock.EmitSignal \
  org.freedesktop.Notifications ActionInvoked us "[<uint32 1>, <'default'>]" >/dev/null 2>&1 || true
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then echo "FAIL: probe exited with $status"; cat "$out" "$home/err"; exit 1; fi

fail=0
expect() {  # expect <line>
  grep -qxF -- "$1" "$out" || { echo "FAIL: missing: $1"; fail=1; }
}
expect 'probe own_command ok 1'
expect 'probe capture_allowed ok null'
expect 'probe capture_refused err "content protection is not available on this desktop"'
expect 'probe refused_builtin err "Command plugin:window|set_theme not allowed by ACL"'
expect 'probe unknown_own err "Command tor_start not found"'
expect 'probe emit ok null'
expect 'probe event ok {"n":1}'
expect 'probe inline_script_ran ok false'
expect 'probe bridge_refused err "host not in device_http_request allowlist"'
expect 'probe bridge_bad_url err "invalid url: relative URL without a base"'
expect 'probe asset_refused err "translation asset name not allowed"'
expect 'probe bridge_stress ok 2000'
expect 'probe download_failed ok []'
expect 'probe burst ok {"failed":0,"names":["burst (1).txt","burst (2).txt","burst (3).txt","burst (4).txt","burst (5).txt","burst.txt"]}'
expect 'probe reveal_download ok null'
expect 'probe open_blocked err "file type cannot be opened from the app"'
expect 'probe open_unknown err "unknown download"'
expect 'probe notification_permission ok true'
expect 'probe show_notification ok null'
expect 'probe notification_activated ok true'
# The web application may take the waiting id itself on the event before the probe asks.
grep -qxE 'probe pending_open ok (null|"probe42")' "$out" || { echo "FAIL: pending_open"; fail=1; }
[ "$(grep -c -- '---- launch ----' "$log")" -ge 2 ] || { echo "FAIL: the click started no later launch"; fail=1; }
expect 'probe clear_notifications ok null'
/usr/bin/python3 "$here/download_checks.py" "$downloads" "$out" || fail=1
calls() { gdbus call "$@" 2>/dev/null || true; }
shown=$(calls "${notifications[@]}" --method org.freedesktop.DBus.Mock.GetMethodCalls Notify)
for part in "'<b>Ann</b> & Bob'" "'&lt;i&gt;hi&lt;/i&gt; &amp; bye'" "['default', 'Open']"; do
  grep -qF -- "$part" <<<"$shown" || { echo "FAIL: the notification lacks $part: $shown"; fail=1; }
done
calls "${notifications[@]}" --method org.freedesktop.DBus.Mock.GetMethodCalls CloseNotification |
  grep -qF "[<1>]" || { echo "FAIL: clear_mail_notifications closed nothing"; fail=1; }
calls "${file_manager[@]}" --method org.freedesktop.DBus.Mock.GetMethodCalls ShowItems |
  grep -qF "file://$downloads/probe-report%20(1).txt" || { echo "FAIL: the file manager was not asked"; fail=1; }
expect 'probe message_channel ok "undefined"'
expect 'probe trapped_calls ok [1,null]'
expect 'probe trapped ok []'
expect 'probe getter_reply ok "enabled,start_minimized,needs_install"'
expect 'probe getter_echo ok "original"'
expect 'probe getter_peeked ok []'
expect 'probe unreadable_name ok "invalid command name"'
expect 'probe other_host ok 404'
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
