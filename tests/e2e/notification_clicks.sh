#!/usr/bin/env bash
# Clicks on mail notifications, with a notification server on the session bus:
# 1. a bus that cannot start the program (it does not read the program's service folder):
#    the notifications are closed when the program ends, so none is left that does nothing;
# 2. a bus that reads the service file the program installs beside its entry: the entry is
#    activatable over D-Bus, yet a server that reports clicks only to the program that showed
#    the notification (the test template's ActionInvoked) gets its notifications closed when
#    the program ends; a server that starts the notification's entry itself (a stand-in that
#    names itself as one) keeps them, and the desktop activating the entry with the
#    notification's link starts the program on that message;
# 3. clicks while the program runs, through the server's click and through the entry's
#    activation, reach the running instance.
# usage: notification_clicks.sh <script_probe>
set -euo pipefail
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

notifications=(--session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications)
application=(--session --dest com.queltmail.desk --object-path /com/queltmail/desk)
fail() { e2e_fail "$@"; }
start_notification_server() {
  /usr/bin/python3 -m dbusmock --template notification_daemon >>"$home/notify.log" 2>&1 &
  pids+=("$!")
  until gdbus call "${notifications[@]}" --method org.freedesktop.Notifications.GetCapabilities >/dev/null 2>&1; do
    ((SECONDS <= deadline)) || fail "the notification server did not start"
    sleep 0.2
  done
}
calls() { gdbus call "${notifications[@]}" --method org.freedesktop.DBus.Mock.GetMethodCalls "$1" 2>/dev/null || true; }
entry() { cat "$XDG_DATA_HOME/applications/com.queltmail.desk.desktop"; }
run_page() {  # run_page <name>: the page script <name>.js from stdin, in a launch that ends
  cat >"$home/$1.js"
  QUELT_E2E_PROBE_SCRIPT=$home/$1.js timeout 90 "$probe" >"$home/$1.out" 2>&1 ||
    fail "the $1 launch ended with $?"
  grep -qx "probe done ok null" "$home/$1.out" || fail "the $1 script did not finish"
}
# The page reports each e-mail id a click brought, whoever took it from the program first.
opened_js='
async function opened(id) {
  for (let i = 0; i < 300; i++) {
    const taken = await window.__QUELT_NATIVE__.invoke("take_pending_notification_open", {});
    const shown = document.querySelector("[data-testid=opens]");
    const kept = localStorage.getItem("quelt.notification.pending") || "";
    if (taken === id || (shown && shown.textContent.includes(id)) || kept.includes(id)) return id;
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
  }
  return null;
}'

if [ -z "${QUELT_E2E_ACTIVATING_BUS:-}" ]; then
  e2e_fresh_home
  e2e_unlocked_keyring
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; e2e_remove_home' EXIT
  start_notification_server

  # 1. This test's bus was started before the program's data folder existed.
  run_page gone <<'EOF'
(async function () {
  await __call("show", "show_mail_notification", { title: "Ann", body: "hi", emailId: "gone1" });
  __probe("done", true, null);
})();
EOF
  calls Notify | grep -qF "'desktop-entry': <'com.queltmail.desk'>" || fail "the notification does not name the entry: $(calls Notify)"
  calls CloseNotification | grep -qF "[<1>]" || fail "the notification outlived the program: $(calls CloseNotification)"
  if entry | grep -q DBusActivatable; then fail "an entry the bus cannot start is marked activatable"; fi

  # 2 and 3 on a bus of their own that reads this home's service folder.
  for pid in "${pids[@]}" "$e2e_keyring_pid"; do kill "$pid" 2>/dev/null || true; done
  pids=()
  status=0
  QUELT_E2E_ACTIVATING_BUS=$home dbus-run-session -- "$0" "$@" || status=$?
  [ "$status" -eq 0 ] || exit "$status"
  echo "notification clicks: passed"
  exit 0
fi

home=$QUELT_E2E_ACTIVATING_BUS
log=$XDG_DATA_HOME/com.queltmail.desk/boot.log
deadline=$((SECONDS + 60))
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
e2e_unlocked_keyring
pids+=("$e2e_keyring_pid")
start_notification_server
launches() { grep -c -- "---- launch ----" "$log"; }

# 2. The program installs its service file and ends. The bus could start it again, but this
# server tells a click only to the process that showed the notification: it is closed.
run_page reported <<'EOF'
(async function () {
  await __call("show", "show_mail_notification", { title: "Ann", body: "hi", emailId: "gone2" });
  __probe("done", true, null);
})();
EOF
entry | grep -qx "DBusActivatable=true" || fail "the entry is not activatable: $(entry)"
problems=$(desktop-file-validate "$XDG_DATA_HOME/applications/com.queltmail.desk.desktop" 2>&1) ||
  fail "desktop-file-validate refused the entry: $problems"
[ -z "$problems" ] || fail "desktop-file-validate: $problems"
calls CloseNotification | grep -qF "[<1>]" ||
  fail "a notification whose click would do nothing outlived the program: $(calls CloseNotification)"

# A server that starts the notification's entry itself keeps it: the stand-in names itself as
# one, and the program is told that this name is such a server.
gdbus call "${notifications[@]}" --method org.freedesktop.DBus.Mock.AddMethod \
  org.freedesktop.Notifications GetServerInformation "" ssss \
  'ret = ("entry-starter", "test vendor", "1.0", "1.2")' >/dev/null
export QUELT_E2E_ENTRY_STARTING_SERVER=entry-starter
run_page shown <<'EOF'
(async function () {
  await __call("show", "show_mail_notification", { title: "Ann", body: "hi", emailId: "late42" });
  __probe("done", true, null);
})();
EOF
calls GetServerInformation | grep -q "uint64" ||
  fail "the program did not ask the server what it is"
[ -z "$(calls CloseNotification | grep -F '[<2>]')" ] || fail "a notification the program can be started for was closed"

# The desktop activates the notification's entry with its link: the bus starts the program.
before=$(launches)
{ echo "$opened_js"; cat <<'EOF'
(async function () {
  __probe("opened", true, await opened("late42"));
  __probe("done", true, null);
})();
EOF
} >"$home/late.js"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.UpdateActivationEnvironment \
  "{'QUELT_E2E_PROBE_SCRIPT': '$home/late.js', 'QUELT_E2E_PROBE_OUTPUT': '$home/late.out'}" >/dev/null
timeout 60 gdbus call "${application[@]}" --method org.freedesktop.Application.Open \
  "['quelt://notification/open?id=late42']" "@a{sv} {}" >/dev/null || fail "the activation failed"
for _ in $(seq 1 300); do grep -qx "probe done ok null" "$home/late.out" 2>/dev/null && break; sleep 0.2; done
grep -qxF 'probe opened ok "late42"' "$home/late.out" || fail "the started program did not open the message"
[ "$(launches)" -eq $((before + 1)) ] || fail "expected one launch for the activation"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.UpdateActivationEnvironment \
  "{'QUELT_E2E_PROBE_SCRIPT': '', 'QUELT_E2E_PROBE_OUTPUT': ''}" >/dev/null

# 3. While the program runs: the server's click, then the entry's activation.
{ echo "$opened_js"; cat <<'EOF'
(async function () {
  await __call("show", "show_mail_notification", { title: "Bob", body: "hello", emailId: "live7" });
  __probe("clicked", true, await opened("live7"));
  __probe("activated", true, await opened("live8"));
  __probe("done", true, null);
})();
EOF
} >"$home/live.js"
QUELT_E2E_PROBE_SCRIPT=$home/live.js timeout 90 "$probe" >"$home/live.out" 2>&1 &
running=$!
pids+=("$running")
until calls Notify | grep -qF "'Bob'"; do
  kill -0 "$running" 2>/dev/null || fail "the program ended before it showed the notification"
  ((SECONDS <= deadline + 60)) || fail "no notification"
  sleep 0.2
done
# The server numbers its notifications; only the one this process showed is its own.
for id in 1 2 3; do
  gdbus call "${notifications[@]}" --method org.freedesktop.DBus.Mock.EmitSignal \
    org.freedesktop.Notifications ActionInvoked us "[<uint32 $id>, <'default'>]" >/dev/null
done
until grep -q "^probe clicked" "$home/live.out"; do
  kill -0 "$running" 2>/dev/null || fail "the program ended"
  sleep 0.2
done
timeout 30 gdbus call "${application[@]}" --method org.freedesktop.Application.Open \
  "['quelt://notification/open?id=live8']" "@a{sv} {}" >/dev/null || fail "the activation of the running program failed"
wait "$running" || fail "the running program ended with $?"
grep -qxF 'probe clicked ok "live7"' "$home/live.out" || fail "the click did not open the message"
grep -qxF 'probe activated ok "live8"' "$home/live.out" || fail "the activation did not open the message"
