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
# Every prompt the program raises, counted on the bus: one launch asks at most once to unlock.
dbus-monitor --session "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'" \
  >"$home/prompts.log" 2>&1 &
monitor=$!
# The bus takes the monitor's name once it listens: only then can no prompt pass unseen.
deadline=$((SECONDS + 60))
until grep -q 'member=NameLost' "$home/prompts.log" 2>/dev/null; do
  if ((SECONDS > deadline)); then echo "FAIL: the bus monitor did not start"; cat "$home/prompts.log"; exit 1; fi
  sleep 0.1
done
node "$here/webdriver/keyring_screens.mjs" "$program" "$service" "$shots" locked_keyring
kill "$monitor"
prompts=$(grep -c 'member=Prompt' "$home/prompts.log" || true)
echo "unlock prompts raised by the launch: $prompts"
[ "$prompts" -eq 1 ] || { echo "FAIL: $prompts unlock prompts in one launch, expected one"; cat "$home/prompts.log"; exit 1; }
echo "keyring screens: passed"
