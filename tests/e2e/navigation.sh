#!/usr/bin/env bash
# Links in the application's own page as a user meets them, in the real program
# (quelt-mail-test) driven through WebKitWebDriver: real clicks on real anchors, the link dialog,
# the system opener (a stand-in that records what it is given), downloads and refused
# navigations, and a loopback server that outside links must never reach.
# Runs under run_under_display.sh.
# usage: navigation.sh <quelt-mail-test> <quelt-test-service> <screenshot.png>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
export HOME=$home
mkdir -p "$home/downloads" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"
echo "XDG_DOWNLOAD_DIR=\"$home/downloads\"" >"$XDG_CONFIG_HOME/user-dirs.dirs"

# The user's browser and mail client: one stand-in that writes down each link it is handed.
export QUELT_E2E_OPENED=$home/opened.txt
cat >"$home/record-link" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$QUELT_E2E_OPENED"
EOF
chmod +x "$home/record-link"
cat >"$XDG_DATA_HOME/applications/link-recorder.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Link recorder
Exec=$home/record-link %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<'EOF'
[Default Applications]
x-scheme-handler/http=link-recorder.desktop
x-scheme-handler/https=link-recorder.desktop
x-scheme-handler/mailto=link-recorder.desktop
EOF

export QUELT_E2E_DOWNLOADS=$home/downloads
exec node "$here/webdriver/navigation.mjs" "$@"
