#!/usr/bin/env bash
# The loopback service's sync socket, checked from Node over TLS with the service's anchor.
# usage: test_service_socket.sh <quelt-test-service>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$(mktemp)
"$1" --port 0 --control-port 0 --idle-seconds 60 >"$out" &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  [ "$(grep -c '' "$out")" -ge 3 ] && break
  sleep 0.1
done
port=$(sed -n 's/^listening on 127\.0\.0\.1://p' "$out")
control=$(sed -n 's/^control on 127\.0\.0\.1://p' "$out")
NODE_EXTRA_CA_CERTS=$(sed -n 's/^anchor //p' "$out") \
  node --experimental-websocket --no-warnings "$here/webdriver/test_service_socket.mjs" "$port" "$control"
