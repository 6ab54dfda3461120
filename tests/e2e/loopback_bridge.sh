#!/usr/bin/env bash
# The HTTPS bridge of the real program (quelt-mail-test) against the loopback test service,
# driven through WebKitWebDriver. Runs under run_under_display.sh; the page's sign-in reads the
# device keys at start, so an unlocked keyring of the test's own serves this session bus.
# usage: loopback_bridge.sh <quelt-mail-test> <quelt-test-service> <screenshot.png>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_fresh_home
export NO_AT_BRIDGE=1

printf '%s' "keyring password of the e2e test" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$home/keyring.log" 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true; e2e_remove_home' EXIT
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q "boolean true" && break
  sleep 0.1
done
node "$here/webdriver/loopback_bridge.mjs" "$@"
