#!/usr/bin/env bash
# The web process runs in its own namespaces exactly when the program says it is sandboxed:
# with bubblewrap (plain and in compatibility mode) and without it (the program still starts
# and says why). Compatibility mode's renderer switch reaches the web process only in
# compatibility mode. Each way is launched several times.
# (The probe prints the reply's members in alphabetical order.)
# usage: sandbox_probe.sh <sandbox_probe> [rounds]
set -euo pipefail
probe=$1 rounds=${2:-3}

. "$(dirname "$0")/lib.sh"
e2e_fresh_home
e2e_unlocked_keyring
out=$home/out
marker=$XDG_DATA_HOME/com.queltmail.desk/compat_mode

run() {  # run <label> <expected sandbox line> <expected web process line> [env...]
  local label=$1 sandbox=$2 web=$3
  shift 3
  if ! env "$@" timeout 90 "$probe" >"$out" 2>"$home/err"; then
    echo "FAIL ($label): probe exited with an error"; cat "$out" "$home/err"; exit 1
  fi
  grep -qxF -- "probe sandbox ok $sandbox" "$out" || { echo "FAIL ($label): sandbox reply"; cat "$out"; exit 1; }
  grep -qxF -- "probe web_process ok $web" "$out" || { echo "FAIL ($label): web process"; cat "$out"; exit 1; }
}

sandboxed='{"compat_variable":false,"found":true,"own_net_ns":true,"own_pid_ns":true}'
sandboxed_compat='{"compat_variable":true,"found":true,"own_net_ns":true,"own_pid_ns":true}'
open='{"compat_variable":false,"found":true,"own_net_ns":false,"own_pid_ns":false}'
for ((i = 1; i <= rounds; i++)); do
  rm -f "$marker"
  run "sandboxed, round $i" '{"detail":null,"enabled":true,"reason":"platform_default"}' "$sandboxed"
  mkdir -p "$(dirname "$marker")" && printf 1 >"$marker"
  run "compatibility mode, round $i" '{"detail":null,"enabled":true,"reason":"platform_default"}' "$sandboxed_compat"
  rm -f "$marker"
  run "without bubblewrap, round $i" '{"detail":null,"enabled":false,"reason":"bwrap_missing"}' "$open" \
    QUELT_E2E_BWRAP=/nonexistent/bwrap
done
run "sandbox turned off by the environment" \
  '{"detail":null,"enabled":false,"reason":"disabled_by_environment"}' "$open" \
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
grep -q "compatibility mode active" "$log" || { echo "FAIL: compatibility mode never logged"; exit 1; }
echo "sandbox probe: $((rounds * 3 + 1)) launches passed"
