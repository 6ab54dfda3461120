#!/usr/bin/env bash
# The session-token slot commands in the real program, with a real keyring: gnome-keyring-daemon
# on a private session bus that activates nothing (so an unlock prompt can never appear and
# counts as dismissed). Three launches:
#   unlocked  set, read and clear both slots (one value in the keyring, one too long for any
#             store and so sealed into its file); leave one value set
#   locked    the keyring locked: sets fail with the keychain text, the read finds nothing,
#             clearing reports what it could not remove, and no file is created or replaced
#   after     unlocked again: the value from before the lock is unchanged
# usage: device_slots.sh <device_slots_probe> <keyring_control>
set -euo pipefail
probe=$1 control=$2

. "$(dirname "$0")/lib.sh"
e2e_bus_without_services "$0" "$@"
e2e_fresh_home
export NO_AT_BRIDGE=1  # no accessibility bus on this private session
folder=$XDG_DATA_HOME/com.queltmail.desk
password=$e2e_keyring_password

e2e_unlocked_keyring
"$control" wait || { echo "FAIL: the keyring is not unlocked"; cat "$home/keyring.log"; exit 1; }

fail=0
run_phase() {  # run_phase <phase>
  QUELT_PROBE_PHASE=$1 timeout 90 "$probe" >"$home/$1.out" 2>"$home/$1.err" ||
    { echo "FAIL: the $1 probe exited with $?"; cat "$home/$1.out" "$home/$1.err"; exit 1; }
  grep -q '^probe done ok null$' "$home/$1.out" || { echo "FAIL: the $1 probe did not finish"; fail=1; }
}
expect() {  # expect <phase> <line>
  grep -qxF -- "$2" "$home/$1.out" || { echo "FAIL: $1 lacks: $2"; fail=1; }
}
# The slots' files and every leftover, one per line. The identity file is not one of them: the
# web application creates the device identity when it starts.
key_files() {
  (cd "$folder" && ls -1 auth_* device_* *.tmp *.old 2>/dev/null || true) | sort -u |
    grep -vx device_identity.bin || true
}

run_phase unlocked
expect unlocked 'probe set ok null'
expect unlocked 'probe get ok "probe-token-1"'
expect unlocked 'probe set_long ok null'
expect unlocked 'probe get_long ok 2000'
expect unlocked 'probe clear ok null'
expect unlocked 'probe get_after_clear ok null'
expect unlocked 'probe get_long_after_clear ok null'
expect unlocked 'probe unknown_slot err "unknown auth slot"'
expect unlocked 'probe missing_slot err "invalid args `slot` for command `device_auth_store_set`: command device_auth_store_set missing required key slot"'
expect unlocked 'probe empty_value err "invalid auth value"'
expect unlocked 'probe stress ok {"failures":0,"mismatches":0,"rounds":300}'
expect unlocked 'probe number_value err "invalid args `value` for command `device_auth_store_set`: invalid type: integer 5, expected a string"'
expect unlocked 'probe too_long_value err "invalid auth value"'
expect unlocked 'probe set_kept ok null'
[ -z "$(key_files)" ] || { echo "FAIL: key files after the first run:"; key_files; fail=1; }

"$control" lock || exit 1
before=$(cd "$folder" && find . -path ./EBWebView -prune -o -type f ! -name boot.log -printf '%p %s %T@\n' | sort)
run_phase locked
locked="Couldn't access platform secure storage: the keyring is locked"
unavailable="keychain_unavailable: the system keychain could not be read, so this device's keys cannot be unlocked: keyring get wrap: $locked. Your existing keys were left untouched. Unlock the system keychain and try again."
expect locked "probe set err \"$unavailable\""
expect locked "probe set_long err \"$unavailable\""
expect locked 'probe get ok null'
expect locked "probe clear err \"auth slots not cleared: keyring delete auth-access-token-v1: $locked; keyring delete auth-csrf-v1: $locked\""
after=$(cd "$folder" && find . -path ./EBWebView -prune -o -type f ! -name boot.log -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || { echo "FAIL: the locked run changed files:"; diff <(echo "$before") <(echo "$after"); fail=1; }
[ -z "$(key_files)" ] || { echo "FAIL: key files after the locked run:"; key_files; fail=1; }

"$control" unlock "$password" || exit 1
run_phase after
expect after 'probe get ok "kept-token"'
expect after 'probe clear ok null'
expect after 'probe get_after_clear ok null'

if [ "$fail" -ne 0 ]; then
  for phase in unlocked locked after; do echo "--- $phase"; cat "$home/$phase.out" 2>/dev/null; done
  exit 1
fi
echo "device slots: passed"
