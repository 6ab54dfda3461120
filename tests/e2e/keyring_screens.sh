#!/usr/bin/env bash
# A fresh home with a keyring that cannot be read: first with no Secret Service on the bus at
# all, then with a locked keyring. Both must show the locked-keys screen. Runs under
# run_under_display.sh.
# usage: keyring_screens.sh <quelt-mail-test> <quelt-test-service> <keyring_control> <screenshot folder>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_bus_without_services "$0" "$@"
export NO_AT_BRIDGE=1
program=$1 service=$2 control=$3 shots=$4
e2e_fresh_home
node "$here/webdriver/keyring_screens.mjs" "$program" "$service" "$shots" no_secret_service
e2e_unlocked_keyring
"$control" lock
node "$here/webdriver/keyring_screens.mjs" "$program" "$service" "$shots" locked_keyring
echo "keyring screens: passed"
