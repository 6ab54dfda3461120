#!/usr/bin/env bash
# Whether the program is the mail client is what the desktop resolves for mailto links, as
# xdg-mime and gio name it, and the program never takes mailto links over by being launched:
# 1. no other mail client: after a plain launch the desktop resolves the program, and the
#    status says so;
# 2. another client installed later: the program's own entry still wins, so giving the default
#    up opens the desktop's default-applications settings (a stand-in where the user picks
#    the other client) and the status follows; taking it back works the same way;
# 3. layouts of the desktop's lists (gone, broken and third clients, the key twice, an indented
#    header, added associations, the system's, the applications folders' and the desktop's own
#    lists): a plain launch leaves the handler gio named before, and xdg-mime names it too;
# 4. the executable deleted while the program runs: becoming the mail client is refused.
# usage: mail_handler.sh <script_probe>
set -euo pipefail
probe=$1

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
e2e_desktop_lookups
ours=com.queltmail.desk-mailto.desktop

fail() { e2e_fail "$@"; }
# What a desktop user's tools name as the mailto handler: both must agree.
handler() {
  local by_xdg by_gio
  by_xdg=$(xdg-mime query default x-scheme-handler/mailto)
  by_gio=$(gio mime x-scheme-handler/mailto | sed -n 's/^Default application for .*: //p')
  [ "$by_xdg" = "$by_gio" ] || fail "xdg-mime names '$by_xdg', gio names '$by_gio'"
  echo "$by_xdg"
}
expect_handler() {  # expect_handler <desktop id> <when>
  local now
  now=$(handler)
  [ "$now" = "$1" ] || fail "$2: the desktop resolves '$now', not '$1'"
}
# Runs the page script <name>.js (from stdin) in a launch of the program; fails unless it
# reports "done".
run_page() {  # run_page <name>
  cat >"$home/$1.js"
  QUELT_E2E_PROBE_SCRIPT=$home/$1.js timeout 90 "$probe" >"$home/$1.out" 2>&1 ||
    fail "the $1 launch ended with $?"
  grep -qx "probe done ok null" "$home/$1.out" || fail "the $1 script did not finish"
}
expect() {  # expect <output name> <line>
  grep -qxF -- "$2" "$home/$1.out" || fail "missing in $1: $2"
}
# The status once the desktop has settled (the registration runs beside the page).
cat >"$home/settle.js" <<'EOF'
async function settledStatus(wanted) {
  let status = null;
  for (let i = 0; i < 600; i++) {  // a minute at most: a bound on a hang, not on speed
    status = await window.__QUELT_NATIVE__.invoke("default_mail_app_status", {});
    if (status.is_default === wanted) break;
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
  }
  return status;
}
EOF

# The desktop's default-applications settings: the user picks the client named in $home/pick.
e2e_default_apps_settings

# 1. The only mail client: a plain launch makes the desktop resolve the program.
{ cat "$home/settle.js"; cat <<'EOF'
(async function () {
  __probe("status", true, await settledStatus(true));
  __probe("done", true, null);
})();
EOF
} | run_page alone
expect alone 'probe status ok {"supported":true,"is_default":true}'
expect_handler "$ours" "with no other client"

# 2. Another client installed later does not change what the desktop resolves; giving the
# default up and taking it back go through the settings and are what the status reports.
e2e_install_other_mail_client
expect_handler "$ours" "after another client was installed"
echo other-mail.desktop >"$home/pick"
{ cat "$home/settle.js"; cat <<'EOF'
(async function () {
  __probe("status_before", true, await settledStatus(true));
  await __call("clear", "clear_default_mail_app", {});
  __probe("status_after", true, await settledStatus(false));
  __probe("done", true, null);
})();
EOF
} | run_page clear
expect clear 'probe status_before ok {"supported":true,"is_default":true}'
expect clear 'probe clear ok "needs_confirmation"'
expect clear 'probe status_after ok {"supported":true,"is_default":false}'
expect_handler other-mail.desktop "after the default was given up"

echo "$ours" >"$home/pick"
{ cat "$home/settle.js"; cat <<'EOF'
(async function () {
  await __call("set", "set_default_mail_app", {});
  __probe("status", true, await settledStatus(true));
  await __call("clear_again", "clear_default_mail_app", {});
  __probe("done", true, null);
})();
EOF
} | run_page set
expect set 'probe set ok "needs_confirmation"'
expect set 'probe status ok {"supported":true,"is_default":true}'
expect set 'probe clear_again ok "needs_confirmation"'
expect_handler "$ours" "after the default was taken back"

# 3. Layouts of the lists as desktops leave them, the program's entry not yet written: after a
# plain launch xdg-mime and gio both name the handler gio named before it (the program only
# where nothing else handles mailto links), and the status says whether that is the program.
# Installed for the whole system: other-mail, third-mail, and broken-mail, whose program is
# missing (neither tool counts it as installed).
mkdir -p "$home/system/applications" "$home/sysconfig"
printf '[Desktop Entry]\nType=Application\nName=Third Mail\nExec=/bin/true %%u\nMimeType=x-scheme-handler/mailto;\n' \
  >"$home/system/applications/third-mail.desktop"
printf '[Desktop Entry]\nType=Application\nName=Broken Mail\nExec=/nonexistent/broken-mail %%u\nMimeType=x-scheme-handler/mailto;\n' \
  >"$home/system/applications/broken-mail.desktop"
update-desktop-database -q "$home/system/applications"
export XDG_CONFIG_DIRS=$home/sysconfig
user_list=$XDG_CONFIG_HOME/mimeapps.list
desktop_list=$XDG_CONFIG_HOME/test-mimeapps.list
system_list=$home/sysconfig/mimeapps.list
user_data_list=$apps/mimeapps.list
system_data_list=$home/system/applications/mimeapps.list
by_xdg() { xdg-mime query default x-scheme-handler/mailto; }
by_gio() { gio mime x-scheme-handler/mailto | sed -n 's/^Default application for .*: //p'; }
defaults() { printf '[Default Applications]\nx-scheme-handler/mailto=%s\n' "$1"; }
layout=0
# layout <name> <the handler gio names before the launch> [<list> <text>]...
layout() {
  local name=$1 before=$2 expected_default=false status after_xdg after_gio
  shift 2
  layout=$((layout + 1))
  rm -f "$apps/$ours" "$user_list" "$desktop_list" "$system_list" "$user_data_list" "$system_data_list"
  update-desktop-database -q "$apps"
  while [ $# -gt 0 ]; do printf '%s' "$2" >"$1"; shift 2; done
  [ "$(by_gio)" = "$before" ] || fail "layout '$name': gio names '$(by_gio)' before the launch, not '$before'"
  [ "$before" = "$ours" ] && expected_default=true
  { cat "$home/settle.js"; cat <<EOF
(async function () {
  __probe("status", true, await settledStatus($expected_default));
  __probe("done", true, null);
})();
EOF
  } | run_page "layout$layout"
  [ -f "$apps/$ours" ] || fail "layout '$name': the plain launch wrote no mail client entry"
  expect "layout$layout" "probe status ok {\"supported\":true,\"is_default\":$expected_default}"
  after_xdg=$(by_xdg)
  after_gio=$(by_gio)
  [ "$after_gio" = "$before" ] || fail "layout '$name': gio names '$after_gio' after the launch, not '$before'"
  [ "$after_xdg" = "$before" ] ||
    fail "layout '$name': xdg-mime names '$after_xdg' after the launch, gio '$after_gio'; list: $(cat "$user_list" 2>/dev/null)"
}
layout "nothing listed" other-mail.desktop
layout "the other client listed" other-mail.desktop "$user_list" "$(defaults 'other-mail.desktop;')"
layout "a gone client listed" other-mail.desktop "$user_list" "$(defaults 'gone-mail.desktop;')"
layout "a gone client listed before the other" other-mail.desktop \
  "$user_list" "$(defaults 'gone-mail.desktop;other-mail.desktop;')"
layout "a gone client listed before a third" third-mail.desktop \
  "$user_list" "$(defaults 'gone-mail.desktop;third-mail.desktop;')"
layout "a client without its program listed first" other-mail.desktop \
  "$user_list" "$(defaults 'broken-mail.desktop;other-mail.desktop;')"
layout "the key twice, a gone client first" third-mail.desktop \
  "$user_list" "$(defaults 'gone-mail.desktop;')
x-scheme-handler/mailto=third-mail.desktop;"
layout "a group header indented" third-mail.desktop \
  "$user_list" "  $(defaults 'third-mail.desktop;')"
layout "only an added association" third-mail.desktop \
  "$user_list" "$(printf '[Added Associations]\nx-scheme-handler/mailto=third-mail.desktop;\n')"
layout "the system's configuration names a third" third-mail.desktop \
  "$system_list" "$(defaults 'third-mail.desktop;')"
layout "the system's configuration, a gone client first" third-mail.desktop \
  "$system_list" "$(defaults 'gone-mail.desktop;third-mail.desktop;')"
layout "the user's applications folder, a gone client first" third-mail.desktop \
  "$user_data_list" "$(defaults 'gone-mail.desktop;third-mail.desktop;')"
layout "the system's applications folder, a gone client first" third-mail.desktop \
  "$system_data_list" "$(defaults 'gone-mail.desktop;third-mail.desktop;')"
layout "a gone client in the user's list, a third in the system's" third-mail.desktop \
  "$user_list" "$(defaults 'gone-mail.desktop;')" "$system_list" "$(defaults 'third-mail.desktop;')"
export XDG_CURRENT_DESKTOP=Test
layout "the desktop's own list, a gone client first" third-mail.desktop \
  "$desktop_list" "$(defaults 'gone-mail.desktop;third-mail.desktop;')"
unset XDG_CURRENT_DESKTOP
rm -f "$user_list" "$desktop_list" "$system_list" "$user_data_list" "$system_data_list"

# 4. The executable deleted while the program runs (not replaced): becoming the mail client is
# refused as launch at login refuses it, and no entry names the deleted file.
bin=$home/opt/quelt
mkdir -p "$bin"
cp "$probe" "$bin/quelt-mail"
ln -s "$(dirname "$probe")/web-extension" "$bin/web-extension"
cat >"$home/deleted.js" <<'EOF'
(async function () {
  __probe("ready", true, null);
  await new Promise(function (resolve) { window.__QUELT__.event.listen("quelt://mailto-activated", resolve); });
  await __call("set_default", "set_default_mail_app", {});
  await __call("login_on", "set_launch_at_login", { enabled: true });
  __probe("done", true, null);
})();
EOF
deadline=$((SECONDS + 60))
QUELT_E2E_PROBE_SCRIPT=$home/deleted.js "$bin/quelt-mail" >"$home/deleted.out" 2>&1 &
running=$!
until grep -qx "probe ready ok null" "$home/deleted.out"; do
  kill -0 "$running" 2>/dev/null || fail "the program ended before its page was ready"
  ((SECONDS <= deadline)) || fail "the page was never ready"
  sleep 0.2
done
# The start-up registration has written the entry for the file as it was; then it goes.
for _ in $(seq 1 600); do grep -qF "$bin/quelt-mail" "$apps/$ours" 2>/dev/null && break; sleep 0.1; done
rm "$bin/quelt-mail"
timeout 30 "$probe" "mailto:wake@example.invalid" >"$home/wake.out" 2>&1 || fail "the later launch ended with $?"
wait "$running" || fail "the program ended with $?"
expect deleted "probe set_default err \"the app's location could not be confirmed\""
expect deleted "probe login_on err \"the app's location could not be confirmed\""
if grep -qF "(deleted)" "$apps/$ours" "$XDG_CONFIG_HOME/autostart/"*.desktop 2>/dev/null; then
  fail "an entry names the deleted executable: $(cat "$apps/$ours")"
fi
echo "mail handler: passed"
