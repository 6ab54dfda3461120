#!/usr/bin/env bash
# The executable is replaced while the program runs, as a package upgrade does it (the new file
# renamed over the old): the running instance goes on naming the path where its program now
# is. A later launch makes the page register the mail client and turn launch at login on, and a
# click on a mail notification starts the program again and reaches the running instance.
# usage: replaced_executable.sh <script_probe> <web extension folder>
set -euo pipefail
probe=$1 extension=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
unset XDG_CURRENT_DESKTOP
bin=$home/opt/quelt
exe=$bin/quelt-mail
mkdir -p "$bin"
cp "$probe" "$exe"
ln -s "$extension" "$bin/web-extension"

notifications=(--session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications)
/usr/bin/python3 -m dbusmock --template notification_daemon >"$home/notify.log" 2>&1 &
mock=$!
pids=("$mock")
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  e2e_remove_home
}
trap cleanup EXIT
fail() { e2e_fail "$@"; }
until gdbus call "${notifications[@]}" --method org.freedesktop.Notifications.GetCapabilities >/dev/null 2>&1; do
  ((SECONDS <= deadline)) || fail "the notification daemon mock did not start"
  sleep 0.2
done

# The page waits for a later launch, then works with the replaced executable.
cat >"$home/after.js" <<'EOF'
(async function () {
  const bus = window.__QUELT__.event;
  const later = new Promise(function (resolve) { bus.listen("quelt://mailto-activated", resolve); });
  await new Promise(function (resolve) { setTimeout(resolve, 50); });
  __probe("ready", true, null);
  await later;
  await __call("set_default", "set_default_mail_app", {});
  await __call("login_on", "set_launch_at_login", { enabled: true });
  const clicked = new Promise(function (resolve) { bus.listen("quelt://notification-activated", resolve); });
  await __call("show", "show_mail_notification", { title: "Ann", body: "hi", emailId: "after42" });
  await clicked;
  await __call("pending_open", "take_pending_notification_open", {});
  await __call("login_off", "set_launch_at_login", { enabled: false });
  __probe("done", true, null);
})();
EOF
QUELT_E2E_PROBE_SCRIPT=$home/after.js "$exe" >"$home/running.out" 2>&1 &
running=$!
pids+=("$running")
e2e_wait_for_setup "$running" "$home/running.out"
until grep -qx "probe ready ok null" "$home/running.out"; do
  kill -0 "$running" 2>/dev/null || fail "the program ended before its page was ready"
  ((SECONDS <= deadline)) || fail "the page was never ready"
  sleep 0.2
done

# The upgrade: a new file renamed over the old one.
cp "$probe" "$exe.new"
mv -f "$exe.new" "$exe"
grep -qF "$exe (deleted)" <(readlink "/proc/$running/exe") || fail "the executable was not replaced"

"$exe" "mailto:upgrade@example.invalid" >"$home/later.out" 2>&1 || fail "the later launch ended with $?"
until gdbus call "${notifications[@]}" --method org.freedesktop.DBus.Mock.GetMethodCalls Notify 2>/dev/null |
    grep -qF "'Ann'"; do
  kill -0 "$running" 2>/dev/null || fail "the program ended before it showed the notification"
  ((SECONDS <= deadline + 60)) || fail "no notification was shown"
  sleep 0.2
done
gdbus call "${notifications[@]}" --method org.freedesktop.DBus.Mock.EmitSignal \
  org.freedesktop.Notifications ActionInvoked us "[<uint32 1>, <'default'>]" >/dev/null
limit=$((SECONDS + 60))
while kill -0 "$running" 2>/dev/null; do
  ((SECONDS <= limit)) || fail "the click never reached the running instance"
  sleep 0.2
done
status=0
wait "$running" || status=$?
[ "$status" -eq 0 ] || fail "the running instance ended with $status"

expect() { grep -qxF -- "$1" "$home/running.out" || fail "missing: $1"; }
# The only mail client here: the desktop resolves the program once its entry is written.
expect 'probe set_default ok "applied"'
expect 'probe login_on ok {"enabled":true,"start_minimized":false,"needs_install":false}'
grep -qxE 'probe pending_open ok (null|"after42")' "$home/running.out" || fail "pending_open"
expect 'probe login_off ok {"enabled":false,"start_minimized":false,"needs_install":false}'
mailto_entry=$XDG_DATA_HOME/applications/com.queltmail.desk-mailto.desktop
grep -qxF -e "Exec=$exe %u" -e "Exec=\"$exe\" %u" "$mailto_entry" || fail "the mail client entry: $(cat "$mailto_entry")"
if grep -q "deleted" "$mailto_entry"; then fail "the mail client entry names the old file"; fi
[ "$(grep -c -- '---- launch ----' "$log")" -ge 3 ] || fail "the click started no launch"
echo "replaced executable: passed"
