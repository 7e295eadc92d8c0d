#!/usr/bin/env bash
# Installs what is missing, builds the program (and nothing else) and starts
# it. Arguments are passed to the program (for example: /a 127.0.0.1 /p 8462
# /c). The build has a folder of its own, build-run/: the tests build into
# build/ and the README's install commands into build-release/, each with
# its own settings, so that none rebuilds another's work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --program

BUILD=build-run
if [ ! -x "$BUILD/src/psukvtes" ]; then
    echo "Building the controller into $BUILD/ (the first build takes a few minutes) ..."
else
    echo "Building what changed in $BUILD/ ..."
fi
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPSU_BUILD_TESTS=OFF -DPSU_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target psukvtes
echo "Starting $BUILD/src/psukvtes $*"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # xvfb-run chooses the display number only as it starts the server, so
    # the shell it starts the program from is the one that can name it.
    exec xvfb-run -a sh -c '
        echo "No display found: the controller runs on the virtual X display $DISPLAY, which no screen shows."
        echo "To see its window, run this script in a desktop session (or over ssh -X), or look at"
        echo "the virtual display with a VNC server, e.g. x11vnc -display $DISPLAY (package x11vnc)."
        echo "Press Ctrl+C to stop the controller (a connected unit is put back to local control first)."
        exec "$0" "$@"' "./$BUILD/src/psukvtes" "$@"
fi
exec "./$BUILD/src/psukvtes" "$@"
