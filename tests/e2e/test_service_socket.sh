#!/usr/bin/env bash
# The loopback service's sync socket, checked from Node over TLS with the service's anchor; then
# the service ended with SIGTERM, as a script ends it, must leave nothing in the temporary folder.
# usage: test_service_socket.sh <quelt-test-service>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# A temporary folder of this test's own: what the service leaves behind is all that is in it.
tmp=$(mktemp -d)
out=$tmp.out
TMPDIR=$tmp "$1" --port 0 --control-port 0 --idle-seconds 60 >"$out" &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -rf "$tmp" "$out"' EXIT
for _ in $(seq 100); do
  [ "$(grep -c '' "$out")" -ge 3 ] && break
  sleep 0.1
done
port=$(sed -n 's/^listening on 127\.0\.0\.1://p' "$out")
control=$(sed -n 's/^control on 127\.0\.0\.1://p' "$out")
anchor=$(sed -n 's/^anchor //p' "$out")
[[ "$anchor" == "$tmp"/* ]] || { echo "FAIL: the anchor is not in the temporary folder: $anchor"; exit 1; }
NODE_EXTRA_CA_CERTS=$anchor \
  node --experimental-websocket --no-warnings "$here/webdriver/test_service_socket.mjs" "$port" "$control"

kill -TERM "$service"
status=0
# Bounded: a service that ignores the signal fails the test instead of hanging it.
timeout 20 tail --pid="$service" -f /dev/null || { echo "FAIL: the service did not end on SIGTERM"; exit 1; }
wait "$service" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the service ended with $status on SIGTERM"; cat "$out"; exit 1; }
left=$(find "$tmp" -mindepth 1)
[ -z "$left" ] || { echo "FAIL: the service left behind: $left"; exit 1; }
echo "ok: SIGTERM ends the service with 0 and leaves no anchor folder"
