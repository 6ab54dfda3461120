#!/usr/bin/env bash
# Runs one end-to-end script under a private Xvfb display and D-Bus session.
# usage: run_under_display.sh <script> [args...]
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" dbus-run-session -- "$@"
