#!/usr/bin/env bash
# The long run of the key-file crash test: a writer replaces a sealed key file in a loop and is
# killed with SIGKILL at random moments; after each kill the file must hold the complete older
# or newer content, and nothing left beside it may be readable by others.
# usage: bench/key_file_crash.sh [kills (default 10000)] [build folder (default build)]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kills=${1:-10000}
build=${2:-$here/build}
program=$build/tests/device/storage/key_file_crash
[ -x "$program" ] || cmake --build "$build" --target key_file_crash
# Short delays land in the writer's start-up and first write; long ones reach later writes.
"$program" --kills "$((kills / 2))" --max-delay-us 5000
"$program" --kills "$((kills - kills / 2))" --max-delay-us 60000
