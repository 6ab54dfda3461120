#!/usr/bin/env bash
# The stored passphrase with its PIN lock, local secrets, refresh tokens and the clearing
# commands in the real program, with a real keyring on a private session bus (as device_slots.sh). Four launches:
#   secrets  a legacy passphrase file left on disk is claimed and resealed; PIN lock and
#            restore; local secrets sealed and opened; refresh tokens of one account and of 300
#            written at once; hostile arguments; 2,000 rounds of calls; then the session and the
#            identity are cleared
#   rekey    a new wrap key seals one more secret
#   locked   the keyring locked: clearing the identity removes the files and reports the keys
#            that it could not delete
#   after    unlocked again: the surviving key still opens its secret; clearing succeeds
# At the end no file of the data folder holds any test secret, in the clear or in base64.
# To cover more commands, add steps to the probe's phases, their lines to the expect lists
# below and their secrets to the secrets list.
# usage: device_secrets.sh <device_secrets_probe> <keyring_control>
set -euo pipefail
probe=$1 control=$2

. "$(dirname "$0")/lib.sh"
e2e_bus_without_services "$0" "$@"
e2e_fresh_home
export NO_AT_BRIDGE=1
folder=$XDG_DATA_HOME/com.queltmail.desk
password=$e2e_keyring_password

e2e_unlocked_keyring
"$control" wait || { echo "FAIL: the keyring is not unlocked"; cat "$home/keyring.log"; exit 1; }

fail=0
run_phase() {  # run_phase <phase>
  QUELT_PROBE_PHASE=$1 timeout "${QUELT_PROBE_TIMEOUT:-240}" "$probe" >"$home/$1.out" 2>"$home/$1.err" ||
    { echo "FAIL: the $1 probe exited with $?"; cat "$home/$1.out" "$home/$1.err"; exit 1; }
  grep -q '^probe done ok null$' "$home/$1.out" || { echo "FAIL: the $1 probe did not finish"; fail=1; }
}
expect_all() {  # expect_all <phase> <line>...
  local phase=$1 line
  shift
  for line in "$@"; do
    grep -qxF -- "$line" "$home/$phase.out" || { echo "FAIL: $phase lacks: $line"; fail=1; }
  done
}
args() { echo "invalid args \`$1\` for command \`$2\`: $3"; }
b64() { printf '%s' "$1" | base64 -w0 | tr '+/' '-_' | tr -d '='; }
key_files() {  # the device's key files and their leftovers, one per line
  (cd "$folder" && ls -1 auth_* device_* *.tmp *.old 2>/dev/null || true) | sort -u
}

# Every secret the probe hands to the program; none may stay readable on disk.
legacy="legacy vault passphrase 91ab"
secrets=("$legacy" "restored vault passphrase 7f3a" "PIN-LOCKED-RECORD-TEXT"
         "local secret e2e value 5c91" "csrf-secret-e2e-0b6d" "second key secret 44e0"
         "vault passphrase round" "refresh-token-e2e-2c7d" "refresh-token-e2e-other-81f4"
         "refresh-token-e2e-many-")

# An earlier installation's passphrase file: the passphrase as base64 text, in the clear.
mkdir -p -m 0700 "$folder"
printf '%s' "$(b64 "$legacy")" >"$folder/device_passphrase.bin"

run_phase secrets
expect_all secrets \
  "probe get_legacy ok \"$legacy\"" \
  "probe get_sealed ok \"$legacy\"" \
  'probe get_no_id ok null' \
  "probe get_number_id err \"$(args deviceId device_get_stored_passphrase 'invalid type: integer 7, expected a string')\"" \
  'probe pin_seal ok true' \
  'probe get_locked err "passphrase_pin_locked"' \
  "probe pin_seal_object err \"$(args record device_pin_seal_stored_passphrase 'invalid type: map, expected a string')\"" \
  'probe pin_restore_padded err "Invalid padding"' \
  'probe pin_restore ok true' \
  'probe get_restored ok "restored vault passphrase 7f3a"' \
  'probe pin_restore_again ok false' \
  'probe pin_seal_other ok false' \
  'probe seal ok 100' \
  'probe open ok "local secret e2e value 5c91"' \
  'probe seal_empty err "invalid local secret"' \
  'probe seal_too_long err "invalid local secret"' \
  'probe seal_padded err "Invalid padding"' \
  'probe open_plus err "Invalid symbol 43, offset 1."' \
  'probe open_too_long err "invalid local secret"' \
  'probe open_short err "aead open: bad header"' \
  'probe stress ok {"failures":0,"mismatches":0,"rounds":2000}' \
  'probe token_set ok null' \
  'probe token_set_other ok null' \
  'probe token_get ok "refresh-token-e2e-2c7d"' \
  'probe token_bad_account err "invalid account"' \
  'probe token_empty_value err "invalid auth value"' \
  'probe token_remove ok null' \
  'probe token_get_removed ok null' \
  'probe token_many ok {"accounts":300,"failures":0,"mismatches":0}' \
  'probe token_get_other ok "refresh-token-e2e-other-81f4"' \
  'probe token_clear ok null' \
  'probe token_get_cleared ok null' \
  'probe auth_set ok null' \
  'probe forget_other ok null' \
  'probe forget_bad err "invalid length: expected 32, 36, 38 or 45 characters, found 8"' \
  "probe forget_number err \"$(args deviceId device_forget_account 'invalid type: integer 5, expected a string')\"" \
  'probe get_after_forget_other ok "vault passphrase round 1996"' \
  'probe clear_session ok null' \
  'probe get_after_session ok null' \
  'probe auth_after_session ok null' \
  'probe open_after_session ok "local secret e2e value 5c91"' \
  'probe keys ok null' \
  'probe clear_identity ok null' \
  'probe open_after_identity ok null' \
  'probe clear_identity_again ok null'
[ -z "$(key_files)" ] || { echo "FAIL: key files after clearing the identity:"; key_files; fail=1; }

run_phase rekey
sealed=$(sed -n 's/^probe sealed ok "\([A-Za-z0-9_-]*\)"$/\1/p' "$home/rekey.out")
[ -n "$sealed" ] || { echo "FAIL: the rekey probe sealed nothing"; fail=1; }

"$control" lock || exit 1
run_phase locked
locked="Couldn't access platform secure storage: the keyring is locked"
expect_all locked \
  "probe clear_identity err \"device keys could not be removed: keyring delete auth-access-token-v1: $locked, keyring delete auth-csrf-v1: $locked, keyring delete device_identity: $locked, keyring delete device-identity-wrap-v1: $locked\""
[ -z "$(key_files)" ] || { echo "FAIL: key files after the locked run:"; key_files; fail=1; }

"$control" unlock "$password" || exit 1
QUELT_PROBE_SEALED=$sealed run_phase after
expect_all after \
  'probe open_kept ok "second key secret 44e0"' \
  'probe clear_identity ok null' \
  'probe open_after_clear ok null'

# Nothing readable remains: no secret in any file of the data folder, in the clear or as base64.
for secret in "${secrets[@]}"; do
  for form in "$secret" "$(b64 "$secret")"; do
    if found=$(grep -rlaF -- "$form" "$folder"); then
      echo "FAIL: a test secret is readable on disk in:"; echo "$found"; fail=1
    fi
  done
done
[ -z "$(key_files)" ] || { echo "FAIL: key files at the end:"; key_files; fail=1; }

if [ "$fail" -ne 0 ]; then
  for phase in secrets rekey locked after; do echo "--- $phase"; cat "$home/$phase.out" 2>/dev/null; done
  exit 1
fi
echo "device secrets: passed"
