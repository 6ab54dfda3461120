#!/usr/bin/env bash
# The sign-in flows of the real program (quelt-mail-test) against the loopback test service,
# driven through WebKitWebDriver, with a keyring of its own. Runs under run_under_display.sh.
# usage: loopback_flows.sh <quelt-mail-test> <quelt-test-service> <keyring_control> <screenshot folder>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_bus_without_services "$0" "$@"
export NO_AT_BRIDGE=1
e2e_fresh_home
e2e_unlocked_keyring
exec node "$here/webdriver/loopback_flows.mjs" "$@" "$e2e_keyring_password"
