# Shared steps of the end-to-end scripts; sourced, not run.

# A fresh home for one test: data, config, cache and a private runtime folder (so that no other
# instance takes the launches). Sets $home and $log; removes everything on exit.
# The program's web processes can go on writing their caches for a few seconds after the
# program ended; later tries remove the rest instead of failing a test that passed.
e2e_remove_home() {
  if [ -n "${e2e_keyring_pid:-}" ]; then kill "$e2e_keyring_pid" 2>/dev/null || true; fi
  for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$home" 2>/dev/null && break; sleep 0.5; done
  return 0
}

e2e_fresh_home() {
  home=$(mktemp -d)
  trap e2e_remove_home EXIT
  export XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
  export XDG_RUNTIME_DIR=$home/runtime
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  log=$XDG_DATA_HOME/com.queltmail.desk/boot.log
  deadline=$((SECONDS + 60))
}

# Ends the test as failed: the reason, then every output file in the home and the boot log.
e2e_fail() {
  echo "FAIL: $*"
  for f in "$home"/*.out "$log"; do echo "--- $f"; cat "$f" 2>/dev/null || true; done
  exit 1
}

# Waits until the process <pid> has finished its setup step; fails when it ends first or
# takes longer than the deadline. <output> is shown on failure.
e2e_wait_for_setup() {  # e2e_wait_for_setup <pid> <output>
  until grep -q "startup: setup finished after [0-9]*ms" "$log" 2>/dev/null; do
    if ! kill -0 "$1" 2>/dev/null; then
      echo "FAIL: the program ended before its setup finished"; cat "$2"; exit 1
    fi
    if ((SECONDS > deadline)); then echo "FAIL: setup did not finish"; kill "$1"; exit 1; fi
    sleep 0.2
  done
}

# Asks the main window to close (as a window manager would) and expects exit code 0.
e2e_close_and_expect_zero() {  # e2e_close_and_expect_zero <close_window> <pid> <output>
  until "$1" "Quelt Mail"; do
    if ((SECONDS > deadline)); then echo "FAIL: the window never appeared"; kill "$2"; exit 1; fi
    sleep 0.2
  done
  local status=0
  wait "$2" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: exit code $status after closing the window"; cat "$3"; exit 1
  fi
}

# The desktop's own look-ups (xdg-mime, gio) on this home: no desktop's own defaults, and
# $home/system stands for what is installed for the whole system. Sets $apps, the user's
# applications folder.
e2e_desktop_lookups() {
  unset XDG_CURRENT_DESKTOP
  export XDG_DATA_DIRS=$home/system:/usr/local/share:/usr/share
  apps=$XDG_DATA_HOME/applications
}

# Another mail client for mailto links (other-mail.desktop), installed for the whole system.
e2e_install_other_mail_client() {
  mkdir -p "$home/system/applications"
  printf '[Desktop Entry]\nType=Application\nName=Other Mail\nExec=/bin/true %%u\nMimeType=x-scheme-handler/mailto;\n' \
    >"$home/system/applications/other-mail.desktop"
  update-desktop-database -q "$home/system/applications"
}

# A stand-in for the desktop's default-applications settings: opened, it makes the mail client
# named in $home/pick the handler of mailto links, as the user choosing there would.
e2e_default_apps_settings() {
  cat >"$home/settings.sh" <<EOF
#!/bin/sh
xdg-mime default "\$(cat "$home/pick")" x-scheme-handler/mailto
EOF
  chmod +x "$home/settings.sh"
  mkdir -p "$apps"
  printf '[Desktop Entry]\nType=Application\nName=Default Applications\nExec=%s\n' "$home/settings.sh" \
    >"$apps/gnome-default-apps-panel.desktop"
}

# The password of the keyring e2e_unlocked_keyring starts (keyring_control unlocks it with it).
e2e_keyring_password="keyring password of the e2e test"

# An unlocked keyring on this test's session bus. Without one the Secret Service is activated
# locked on the first device command, asks for a prompt that no one can answer, and the call
# never returns. Scripts that drive the keyring themselves do not call this.
e2e_unlocked_keyring() {
  printf '%s' "$e2e_keyring_password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$home/keyring.log" 2>&1 &
  e2e_keyring_pid=$!
  local waited=0
  # Asks the bus, not the service: a call to the service would activate a locked one.
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
      grep -qF '(true,)'; do
    if ((waited >= 100)); then echo "FAIL: the keyring did not start"; cat "$home/keyring.log"; exit 1; fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

# Runs the calling script again on a session bus of its own that can start no services: a
# locked keyring then answers "locked" at once, as when its unlock prompt is dismissed, instead
# of starting a prompter that cannot reach this display and waiting for it. Call before
# anything else: e2e_bus_without_services "$0" "$@"
e2e_bus_without_services() {
  [ -z "${QUELT_E2E_PRIVATE_BUS:-}" ] || return 0
  local conf status=0
  conf=$(mktemp)
  cat >"$conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  QUELT_E2E_PRIVATE_BUS=1 dbus-run-session --config-file="$conf" -- "$@" || status=$?
  rm -f "$conf"
  exit "$status"
}
