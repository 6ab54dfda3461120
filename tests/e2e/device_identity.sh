#!/usr/bin/env bash
# Pairing, challenge signing and the vault envelope in the real program, with a real keyring on
# a private session bus (as device_slots.sh). Three launches:
#   first   the identity is created; its public keys are the same on every call; signatures of
#           both versions verify under the published key; hostile arguments are refused;
#           1,500 calls in a row; the device is bound to an account id
#   unseal  the same keys after a restart; envelopes the test sealed to them are opened and
#           their passphrases stored in the files of the ids; foreign envelopes are refused
#   locked  the keyring locked: every command fails with the keychain text, nothing is created
#           or replaced, and the boot log says why the keys could not be prepared
# usage: device_identity.sh <device_identity_probe> <keyring_control>
set -euo pipefail
probe=$1 control=$2

. "$(dirname "$0")/lib.sh"
e2e_bus_without_services "$0" "$@"
e2e_fresh_home
export NO_AT_BRIDGE=1
folder=$XDG_DATA_HOME/com.queltmail.desk
password=$e2e_keyring_password
export QUELT_PROBE_KEYS=$home/keys.json

e2e_unlocked_keyring
"$control" wait || { echo "FAIL: the keyring is not unlocked"; cat "$home/keyring.log"; exit 1; }

fail=0
run_phase() {  # run_phase <phase>
  QUELT_PROBE_PHASE=$1 timeout "${QUELT_PROBE_TIMEOUT:-120}" "$probe" >"$home/$1.out" 2>"$home/$1.err" ||
    { echo "FAIL: the $1 probe exited with $?"; cat "$home/$1.out" "$home/$1.err"; exit 1; }
  grep -q '^probe done ok null$' "$home/$1.out" || { echo "FAIL: the $1 probe did not finish"; fail=1; }
  [ -z "${QUELT_PROBE_DEBUG:-}" ] || { cat "$home/$1.out"; tail -5 "$log"; }
}
expect() {  # expect <phase> <line>
  grep -qxF -- "$2" "$home/$1.out" || { echo "FAIL: $1 lacks: $2"; fail=1; }
}
args() {  # the invalid-arguments text
  echo "invalid args \`$1\` for command \`$2\`: $3"
}
header() { head -c 8 "$1" | od -An -c | tr -d ' \n'; }

run_phase first
expect first 'probe keys ok {"ed25519_pk":43,"mlkem_pk":1579,"x25519_pk":43}'
expect first 'probe keys_again ok true'
expect first 'probe same_keys ok true'
expect first 'probe device_id_before ok null'
expect first 'probe sig_v1 ok 86'
expect first 'probe sig_v1_verifies ok true'
expect first 'probe sig_v2 ok 86'
expect first 'probe sig_v2_verifies ok true'
expect first 'probe sig_null ok 86'
expect first 'probe bad_version err "unsupported challenge version"'
expect first "probe big_version err \"$(args signatureVersion device_sign_challenge 'invalid value: integer 256, expected u8')\""
expect first 'probe padded_nonce err "Invalid padding"'
expect first 'probe short_nonce err "invalid challenge"'
expect first "probe object_nonce err \"$(args nonceB64 device_sign_challenge 'invalid type: map, expected a string')\""
expect first 'probe bad_id err "invalid character: expected [0-9a-fA-F-], found ` ` at 37"'
expect first 'probe set_id ok null'
expect first 'probe device_id_after ok "67e55044-10b1-426f-9247-bb680e5fe0c8"'
expect first 'probe stress ok {"changed":0,"distinct":2,"failures":0,"rounds":1500}'
[ "$(header "$folder/device_identity.bin")" = 'DIZOVED001' ] ||
  { echo "FAIL: the identity file is not sealed"; fail=1; }
[ "$(stat -c %a "$folder/device_identity.bin")" = 600 ] || { echo "FAIL: identity file mode"; fail=1; }
grep -q 'ed25519' "$folder/device_identity.bin" && { echo "FAIL: the identity shows in the clear"; fail=1; }

run_phase unseal
expect unseal 'probe same_as_first_launch ok true'
expect unseal 'probe unseal_with_id ok null'
expect unseal 'probe unseal_stored_id ok null'
expect unseal 'probe unseal_other_keys err "decrypt: Error"'
expect unseal 'probe unseal_untagged err "decrypt: Error"'
expect unseal 'probe unseal_short err "envelope too short"'
expect unseal 'probe unseal_padded err "Invalid padding"'
expect unseal "probe unseal_missing err \"$(args envelopeB64 device_unseal_vault_envelope 'command device_unseal_vault_envelope missing required key envelopeB64')\""
with_id=$folder/device_passphrase_8d3f0c1a1b2c4d5e8f90a1b2c3d4e5f6.bin
stored_id=$folder/device_passphrase_67e5504410b1426f9247bb680e5fe0c8.bin
for file in "$with_id" "$stored_id"; do
  [ -f "$file" ] || { echo "FAIL: no passphrase file $(basename "$file")"; fail=1; continue; }
  [ "$(header "$file")" = 'ZEZOZER001' ] || { echo "FAIL: $(basename "$file") is not sealed"; fail=1; }
done
# 48 bytes of header, nonce and tag around each passphrase.
[ "$(stat -c %s "$with_id" 2>/dev/null)" = $((48 + 21)) ] || { echo "FAIL: size of the id's file"; fail=1; }
[ "$(stat -c %s "$stored_id" 2>/dev/null)" = $((48 + 20)) ] || { echo "FAIL: size of the stored id's file"; fail=1; }
[ ! -e "$folder/device_passphrase.bin" ] || { echo "FAIL: the legacy passphrase file was written"; fail=1; }
grep -rq 'passphrase for the id' "$folder" && { echo "FAIL: a passphrase shows in the clear"; fail=1; }

"$control" lock || exit 1
before=$(cd "$folder" && find . -path ./EBWebView -prune -o -type f ! -name boot.log -printf '%p %s %T@\n' | sort)
run_phase locked
locked="Couldn't access platform secure storage: the keyring is locked"
unavailable="keychain_unavailable: the system keychain could not be read, so this device's keys cannot be unlocked: keyring get wrap: $locked. Your existing keys were left untouched. Unlock the system keychain and try again."
expect locked "probe keys err \"$unavailable\""
expect locked "probe sig_v1 err \"$unavailable\""
expect locked "probe set_id err \"$unavailable\""
after=$(cd "$folder" && find . -path ./EBWebView -prune -o -type f ! -name boot.log -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || { echo "FAIL: the locked run changed files:"; diff <(echo "$before") <(echo "$after"); fail=1; }
grep -qF "device keys could not be prepared: $unavailable" "$log" ||
  { echo "FAIL: the boot log does not say why the keys could not be prepared"; fail=1; }
[ ! -e "$folder/device_identity.unreadable.bin" ] || { echo "FAIL: the identity was set aside"; fail=1; }

if [ "$fail" -ne 0 ]; then
  for phase in first unseal locked; do echo "--- $phase"; cat "$home/$phase.out" 2>/dev/null; done
  exit 1
fi
echo "device identity: passed"
