#!/usr/bin/env bash
# Builds and runs the service-connection benchmark: 1,000 concurrent bridge requests, an 8 MiB
# GET beside curl (ratio), and the pinned handshake beside a plain OpenSSL one. The curl row is
# skipped when curl is not installed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUELT_BUILD_DIR:-$here/build}
cmake --build "$build" --target net_bench --parallel 4
curl_path=$(command -v curl || true)
exec "$build/bench/net_bench" --curl "${curl_path:-/nonexistent}" "$@"
