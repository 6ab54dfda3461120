#!/usr/bin/env bash
# A fresh home with a keyring that cannot be used: first with no Secret Service on the bus at
# all, then a first launch on a keyring that has no default collection (the prompt to create one
# is dismissed: no prompter can start on this bus), then a locked keyring. Each must show its own
# screen, and a launch must raise exactly one prompt where there is one to raise: a launch that
# asked again for every device command would raise three. Runs under run_under_display.sh.
# usage: keyring_screens.sh <quelt-mail-test> <quelt-test-service> <keyring_control> <screenshot folder>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
e2e_bus_without_services "$0" "$@"
export NO_AT_BRIDGE=1
program=$1 service=$2 control=$3 shots=$4
e2e_fresh_home

# Whether the bus has an owner for <name>; asks the bus, so that nothing is activated.
name_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -qF '(true,)'
}

# launch_counting_prompts <case>: the case's launch, with every prompt it raises counted on the
# bus; one launch must ask exactly once.
launch_counting_prompts() {
  local name=$1 monitor prompts
  dbus-monitor --session "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'" \
    >"$home/$name-prompts.log" 2>&1 &
  monitor=$!
  # The bus takes the monitor's name once it listens: only then can no prompt pass unseen.
  deadline=$((SECONDS + 60))
  until grep -q 'member=NameLost' "$home/$name-prompts.log" 2>/dev/null; do
    if ((SECONDS > deadline)); then echo "FAIL: the bus monitor did not start"; cat "$home/$name-prompts.log"; exit 1; fi
    sleep 0.1
  done
  node "$here/webdriver/keyring_screens.mjs" "$program" "$service" "$shots" "$name"
  kill "$monitor"
  prompts=$(grep -c 'member=Prompt' "$home/$name-prompts.log" || true)
  echo "prompts raised by the $name launch: $prompts"
  [ "$prompts" -eq 1 ] || { echo "FAIL: $prompts prompts in one launch ($name), expected one"; cat "$home/$name-prompts.log"; exit 1; }
}

node "$here/webdriver/keyring_screens.mjs" "$program" "$service" "$shots" no_secret_service

# A keyring daemon of a session that never made a login keyring: no default collection. It keeps
# its files in a folder of its own, apart from the keyring of the next case.
XDG_DATA_HOME=$home/empty-keyring gnome-keyring-daemon --foreground --components=secrets \
  >"$home/empty-keyring.log" 2>&1 &
empty_keyring=$!
deadline=$((SECONDS + 30))
until name_owned org.freedesktop.secrets; do
  if ((SECONDS > deadline)); then echo "FAIL: the keyring did not start"; cat "$home/empty-keyring.log"; exit 1; fi
  sleep 0.1
done
launch_counting_prompts no_default_collection
kill "$empty_keyring"
wait "$empty_keyring" 2>/dev/null || true
deadline=$((SECONDS + 30))
while name_owned org.freedesktop.secrets; do
  if ((SECONDS > deadline)); then echo "FAIL: the keyring did not end"; exit 1; fi
  sleep 0.1
done

e2e_unlocked_keyring
"$control" lock
launch_counting_prompts locked_keyring
echo "keyring screens: passed"
