#!/usr/bin/env bash
# 5,000 sequential and 1,000 overlapping page calls through the real program, every one
# answered as expected; integers too wide for 64 bits refused as out of range; long calls
# (PBKDF2 at its limit, a large argument) leave the main loop running and a short call answered
# meanwhile; a reload with calls in flight, after which 1,000 calls are answered; then the window
# is closed and the program ends with 0.
# usage: reply_stress.sh <reply_stress> <close_window>
set -euo pipefail
probe=$1 close_window=$2

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
out=$home/out

"$probe" >"$out" 2>"$home/err" &
pid=$!
deadline=$((SECONDS + 150))
until grep -q "^stress done" "$out"; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program ended during the calls"; cat "$out" "$home/err"; exit 1
  fi
  if ((SECONDS > deadline)); then echo "FAIL: the calls did not finish"; cat "$out"; kill "$pid"; exit 1; fi
  sleep 0.5
done
fail=0
grep -qxF "stress sequential 5000" "$out" || { echo "FAIL: sequential calls"; fail=1; }
grep -qxF "stress overlapping 1000" "$out" || { echo "FAIL: overlapping calls"; fail=1; }
value() { sed -n "s/^stress $1 //p" "$out"; }
# Integers too wide for 64 bits: out of range, named by the digits the page sent.
grep -qxF 'stress wide_negative "invalid args `id` for command `sync_socket_close`: invalid value: integer -100000000000000000000, expected u64"' "$out" ||
  { echo "FAIL: a negative integer beyond 64 bits"; fail=1; }
grep -qxF 'stress wide_large_argument "invalid args `data` for command `crypto_hmac_sign`: invalid value: integer 18446744073709552000, expected u8"' "$out" ||
  { echo "FAIL: an integer beyond 64 bits in a large argument"; fail=1; }
grep -qxF 'stress wide_raw "invalid args `count` for command `set_unread_badge`: invalid value: integer 100000000000000000000000000000, expected u32"' "$out" ||
  grep -qxF 'stress wide_raw "no JSON.rawJSON"' "$out" ||
  { echo "FAIL: an integer literal of 30 digits"; fail=1; }
grep -qxF "stress after_reload 1000" "$out" || { echo "FAIL: calls after a reload"; fail=1; }
grep -qxF "stress pbkdf2_length 128" "$out" || { echo "FAIL: PBKDF2 at its limit"; fail=1; }
grep -qxF "stress hmac_length 32" "$out" || { echo "FAIL: HMAC of a large argument"; fail=1; }
grep -qxF 'stress pbkdf2_over_limit "iterations 2000001 exceeds maximum of 2000000"' "$out" ||
  { echo "FAIL: the iteration limit's text"; fail=1; }
long=$(value long_call_ms) pause=$(value main_loop_longest_pause_ms) short=$(value short_call_during_long_ms)
# The long calls must be long enough to mean something, and the main loop must not wait for them.
if ! [ "${long:-0}" -ge 400 ]; then echo "FAIL: the long calls took only ${long:-?} ms"; fail=1; fi
if ! [ "${pause:-99999}" -lt 400 ]; then echo "FAIL: the main loop paused ${pause:-?} ms"; fail=1; fi
if ! [ "${short:--1}" -ge 0 ] || ! [ "$short" -lt 400 ]; then
  echo "FAIL: a short call during the long ones took ${short:-?} ms"; fail=1
fi
if [ "$fail" -ne 0 ]; then cat "$out"; kill "$pid"; exit 1; fi
e2e_close_and_expect_zero "$close_window" "$pid" "$home/err"
echo "reply stress: passed"
