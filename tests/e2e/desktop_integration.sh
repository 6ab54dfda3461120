#!/usr/bin/env bash
# The program as the user's mail client and as a login item, through the desktop's own files
# and tools:
# 1. another mail client is installed and in use; a plain launch registers the program as a
#    mail client without taking mailto links over (xdg-mime still names the other client);
# 2. through the page: set_default_mail_app opens the desktop's default-apps settings (a
#    stand-in that makes the choice the user would make), after which xdg-mime names the
#    program; set_launch_at_login writes an autostart entry with --autostart;
# 3. a login (the session starting the autostart entry) with start-minimized on and a
#    StatusNotifier host: the program starts hidden in the tray; a later launch shows it;
# 4. set_launch_at_login false removes the autostart entry.
# Every desktop entry the program wrote passes desktop-file-validate.
# usage: desktop_integration.sh <script_probe> <close_window> <status_notifier_host> <window_viewable>
set -euo pipefail
probe=$1 close_window=$2 host=$3 viewable=$4

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
e2e_desktop_lookups
mailto_entry=$apps/com.queltmail.desk-mailto.desktop
autostart_entry=$XDG_CONFIG_HOME/autostart/com.queltmail.desk.desktop
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  e2e_remove_home
}
trap cleanup EXIT

fail() { e2e_fail "$@"; }
mailto_default() { xdg-mime query default x-scheme-handler/mailto; }
wait_for() {  # wait_for <description> <command...>: up to 60 s
  local what=$1 limit=$((SECONDS + 60)); shift
  until "$@"; do
    ((SECONDS <= limit)) || fail "$what"
    sleep 0.2
  done
}
setups() { grep -c "startup: setup finished after" "$log" 2>/dev/null || true; }

# Another mail client, installed for the whole system, handles mailto links; the user never
# chose one.
e2e_install_other_mail_client
[ "$(mailto_default)" = other-mail.desktop ] || fail "the other client is not in use to begin with"

# The desktop's default-applications settings; the user picks the program there.
echo com.queltmail.desk-mailto.desktop >"$home/pick"
e2e_default_apps_settings

# 1. A plain launch registers the program and leaves the user's mail client alone.
deadline=$((SECONDS + 60))
"$probe" >"$home/plain.out" 2>&1 &
first=$!
pids+=("$first")
e2e_wait_for_setup "$first" "$home/plain.out"
wait_for "no mailto entry was written" test -f "$mailto_entry"
wait_for "the applications were not announced" grep -q "com.queltmail.desk-mailto.desktop" \
  "$apps/mimeinfo.cache"
e2e_close_and_expect_zero "$close_window" "$first" "$home/plain.out"
[ "$(mailto_default)" = other-mail.desktop ] ||
  fail "the start-up registration took mailto links over: $(mailto_default)"

# 2. The page makes the program the mail client and turns launch at login on.
cat >"$home/choose.js" <<'EOF'
(async function () {
  await __call("status_before", "default_mail_app_status", {});
  await __call("set_default", "set_default_mail_app", {});
  let status = null;
  for (let i = 0; i < 100; i++) {
    status = await window.__QUELT_NATIVE__.invoke("default_mail_app_status", {});
    if (status.is_default) break;
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
  }
  __probe("status_after", true, status);
  await __call("set_again", "set_default_mail_app", {});
  await __call("login_on", "set_launch_at_login", { enabled: true, reason: "settings" });
  await __call("minimized", "set_start_minimized", { enabled: true });
  await __call("login_status", "launch_at_login_status", {});
  __probe("done", true, null);
})();
EOF
QUELT_E2E_PROBE_SCRIPT=$home/choose.js timeout 90 "$probe" >"$home/choose.out" 2>&1 ||
  fail "the probe ended with $?"
expect() {  # expect <output file> <line>
  grep -qxF -- "$2" "$1" || fail "missing in $1: $2"
}
expect "$home/choose.out" 'probe status_before ok {"supported":true,"is_default":false}'
expect "$home/choose.out" 'probe set_default ok "needs_confirmation"'
expect "$home/choose.out" 'probe status_after ok {"supported":true,"is_default":true}'
expect "$home/choose.out" 'probe set_again ok "applied"'
expect "$home/choose.out" 'probe login_on ok {"enabled":true,"start_minimized":false,"needs_install":false}'
expect "$home/choose.out" 'probe minimized ok {"enabled":true,"start_minimized":true,"needs_install":false}'
expect "$home/choose.out" 'probe login_status ok {"enabled":true,"start_minimized":true,"needs_install":false}'
[ "$(mailto_default)" = com.queltmail.desk-mailto.desktop ] ||
  fail "xdg-mime does not name the program after the user's choice: $(mailto_default)"
[ -f "$autostart_entry" ] || fail "no autostart entry"
grep -qxF -e "Exec=$probe --autostart" -e "Exec=\"$probe\" --autostart" "$autostart_entry" ||
  fail "the autostart entry does not start the program with --autostart: $(cat "$autostart_entry")"

for entry in "$mailto_entry" "$autostart_entry" "$apps/com.queltmail.desk.desktop"; do
  problems=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refused $entry: $problems"
  [ -z "$problems" ] || fail "desktop-file-validate on $entry: $problems"
done

# 3. The login: the session starts the autostart entry; a tray is there to start into.
deadline=$((SECONDS + 60))
"$host" >"$home/host.out" 2>&1 &
pids+=("$!")
wait_for "the StatusNotifier host did not start" grep -qx ready "$home/host.out"
before=$(setups)
gio launch "$autostart_entry" >"$home/login.out" 2>&1
login_setup_done() { [ "$(setups)" -gt "$before" ]; }
wait_for "the login start did not finish its setup" login_setup_done
wait_for "the tray icon never registered" grep -q "^item " "$home/host.out"
login_pid=$(awk '/^item /{print $3; exit}' "$home/host.out")
[ -n "$login_pid" ] && [ "$login_pid" -gt 0 ] || fail "no process id for the tray icon"
pids+=("$login_pid")
grep -qx -- "--autostart" <(tr '\0' '\n' <"/proc/$login_pid/cmdline") ||
  fail "the login start lacks --autostart"
sleep 2
kill -0 "$login_pid" 2>/dev/null || fail "the login start ended"
if "$viewable" "Quelt Mail"; then fail "the login start showed its window"; fi

# A later launch hands over to the running instance, which shows its window.
timeout 30 "$probe" >"$home/again.out" 2>&1 || fail "the later launch ended with $?"
wait_for "the window never appeared" "$viewable" "Quelt Mail"
kill "$login_pid"
wait_for "the login start did not end" bash -c "! kill -0 $login_pid 2>/dev/null"

# 4. Launch at login off removes the entry.
cat >"$home/off.js" <<'EOF'
(async function () {
  // Many overlapping status reads while launch at login is switched back and forth.
  const native = window.__QUELT_NATIVE__;
  const reads = [];
  for (let i = 0; i < 400; i++) {
    reads.push(native.invoke(i % 2 ? "default_mail_app_status" : "launch_at_login_status", {}));
  }
  const toggles = [];
  for (let i = 0; i < 20; i++) {
    toggles.push(await native.invoke("set_launch_at_login", { enabled: i % 2 === 0 }).then(
      function (status) { return status.enabled === (i % 2 === 0); }, function () { return false; }));
  }
  const answers = await Promise.all(reads);
  const wellFormed = answers.every(function (a, i) {
    return i % 2 ? a.supported === true && a.is_default === true : typeof a.enabled === "boolean";
  });
  __probe("stress", true, { reads: answers.length, well_formed: wellFormed,
                            toggles_kept: toggles.every(Boolean) });
  await __call("login_off", "set_launch_at_login", { enabled: false });
  await __call("login_status", "launch_at_login_status", {});
  __probe("done", true, null);
})();
EOF
QUELT_E2E_PROBE_SCRIPT=$home/off.js timeout 90 "$probe" >"$home/off.out" 2>&1 ||
  fail "the probe ended with $?"
expect "$home/off.out" 'probe stress ok {"reads":400,"well_formed":true,"toggles_kept":true}'
expect "$home/off.out" 'probe login_off ok {"enabled":false,"start_minimized":true,"needs_install":false}'
expect "$home/off.out" 'probe login_status ok {"enabled":false,"start_minimized":true,"needs_install":false}'
[ ! -e "$autostart_entry" ] || fail "the autostart entry outlived set_launch_at_login false"
[ "$(mailto_default)" = com.queltmail.desk-mailto.desktop ] || fail "the mail client choice changed"
echo "desktop integration: passed"
