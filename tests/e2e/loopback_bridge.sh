#!/usr/bin/env bash
# The HTTPS bridge of the real program (quelt-mail-test) against the loopback test service,
# driven through WebKitWebDriver. Runs under run_under_display.sh.
# usage: loopback_bridge.sh <quelt-mail-test> <quelt-test-service> <screenshot.png>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
exec node "$here/webdriver/loopback_bridge.mjs" "$@"
