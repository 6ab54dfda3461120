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
# 4. the registry's lock held elsewhere, a FIFO or a giant in place of the desktop's lists: the
#    window answers at once, and nothing is waited on or read whole;
# 5. the executable deleted while the program runs: becoming the mail client is refused.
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

# 4. Settings that wait on the registry or the desktop's files never hold up the window: with the
# registry's lock held by another process for longer than its deadline, with a FIFO in place of
# the user's mimeapps.list or of the applications folder's mimeinfo.cache, and with a 64 GiB
# sparse mimeapps.list, no-op commands answer at once while the status and settings calls wait,
# the desktop's files are never read whole or waited on, and the program ends without waiting
# for a stuck thread. (A blocked main thread would hold each no-op for the lock's 5 s deadline;
# the bound is half of that, so that a loaded machine cannot fail the suite.)
cat >"$home/waits.js" <<'EOF'
(async function () {
  const native = window.__QUELT_NATIVE__;
  const started = performance.now();
  const timed = function (name, args) {
    return native.invoke(name, args).then(
      function (value) { return { name: name, ok: true, value: value, ms: Math.round(performance.now() - started) }; },
      function (error) { return { name: name, ok: false, value: String(error), ms: Math.round(performance.now() - started) }; });
  };
  const slow = [timed("launch_at_login_status", {}), timed("set_start_minimized", { enabled: false }),
                timed("default_mail_app_status", {})];
  let worst = 0, calls = 0;
  const until = performance.now() + 3000;
  while (performance.now() < until) {
    const sent = performance.now();
    await native.invoke(calls % 2 ? "hide_dock_on_close_supported" : "get_interface_zoom", {});
    worst = Math.max(worst, performance.now() - sent);
    calls++;
    await new Promise(function (resolve) { setTimeout(resolve, 10); });
  }
  __probe("noop", true, { calls: calls, worst_ms: Math.round(worst) });
  const answers = await Promise.all(slow);
  __probe("answers", true, answers.map(function (a) { return a.name + ":" + (a.ok ? "ok" : "err"); }));
  __probe("slowest_ms", true, Math.max.apply(null, answers.map(function (a) { return a.ms; })));
  __probe("done", true, null);
})();
EOF
# waits <name>: runs waits.js; fails on a stalled no-op or an exit that waited for a stuck
# thread. Sets $peak to the program's peak memory in KiB.
waits() {
  local name=$1 pid now ended started=$SECONDS
  peak=0
  QUELT_E2E_PROBE_SCRIPT=$home/waits.js "$probe" >"$home/$name.out" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    now=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$pid/status" 2>/dev/null || true)
    [ -z "$now" ] || ((now <= peak)) || peak=$now
    grep -q "^probe done" "$home/$name.out" 2>/dev/null && break
    if ((SECONDS - started > 90)); then
      kill "$pid"
      fail "$name: the page did not finish within 90 s (peak memory $peak KiB)"
    fi
    sleep 0.1
  done
  ended=$SECONDS
  wait "$pid" || fail "$name: the program ended with $?"
  # The background threads are waited for at exit for up to 15 s: a stuck one shows here.
  ((SECONDS - ended <= 8)) || fail "$name: the program took $((SECONDS - ended)) s to end after its page was done"
  grep -q "^probe done ok null" "$home/$name.out" || fail "$name: the page did not finish"
  local worst
  worst=$(sed -n 's/^probe noop ok {"calls":\([0-9]*\),"worst_ms":\([0-9]*\)}$/\2/p' "$home/$name.out")
  echo "$name: worst no-op $worst ms, slowest settings call $(sed -n 's/^probe slowest_ms ok //p' "$home/$name.out") ms, peak memory $peak KiB"
  [ -n "$worst" ] && ((worst < 2500)) || fail "$name: no-op commands stalled ($worst ms)"
}
registry_lock=$XDG_CONFIG_HOME/com.queltmail.desk/registry.lock
flock "$registry_lock" sleep 12 &
holder=$!
waits held_lock
expect held_lock 'probe answers ok ["launch_at_login_status:ok","set_start_minimized:ok","default_mail_app_status:ok"]'
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true

mkdir -p "$XDG_CONFIG_HOME" "$apps"
for planted in "$user_list" "$apps/mimeinfo.cache"; do
  rm -f "$apps/$ours" "$planted"
  mkfifo "$planted"
  waits "fifo_$(basename "$planted")"
  expect "fifo_$(basename "$planted")" 'probe answers ok ["launch_at_login_status:ok","set_start_minimized:ok","default_mail_app_status:ok"]'
  [ ! -e "$apps/$ours" ] || fail "with a FIFO at $planted the program wrote its mail client entry"
  rm -f "$planted"
done
update-desktop-database -q "$apps"

rm -f "$apps/$ours"
truncate -s 64G "$user_list"
waits sparse_list
rm -f "$user_list"
((peak < 1024 * 1024)) || fail "a 64 GiB sparse mimeapps.list took the program to $peak KiB"
[ ! -e "$apps/$ours" ] || fail "with a giant mimeapps.list the program wrote its mail client entry"

# 5. The executable deleted while the program runs (not replaced): becoming the mail client is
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
