#!/usr/bin/env bash
# Installs what is missing, builds, and starts the controller. Arguments are
# passed to the program (for example: /a 127.0.0.1 /p 8462 /c).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the controller on a virtual X server (xvfb-run)."
    exec xvfb-run -a ./build/src/psukvtes "$@"
fi
exec ./build/src/psukvtes "$@"
