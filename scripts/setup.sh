#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root or with sudo) and builds the
# program, the simulator, the tests and the benchmarks into build/. Safe to
# run again: it installs and rebuilds only what changed.
#
#   bash scripts/setup.sh             everything, as the tests need it
#   bash scripts/setup.sh --program   only the packages that building and
#                                     running the program needs; builds nothing
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running the program (libqt6svg6 draws its SVG icon; xvfb
# stands in for a display where there is none; qt6-wayland runs it on a
# Wayland desktop, and qt6-base-private-dev declares the platform interface
# that tells whether the Wayland connection has failed).
PROGRAM_PACKAGES=(build-essential cmake pkg-config
                  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl1-mesa-dev libqt6svg6
                  xvfb xauth qt6-wayland)
# Building and running the tests and benchmarks, and the layout check
# (clang-format 14 on Debian 12); weston is the headless Wayland compositor
# the tests start and kill.
TEST_PACKAGES=(git libgtest-dev libgmock-dev googletest libbenchmark-dev
               locales-all desktop-file-utils clang-format weston)
# The tests of showing, sizing and switching windows run the program on a
# desktop with a window manager (openbox, and fluxbox as a second one, on
# Xvfb), read the windows through an X connection of their own (libxcb1-dev;
# the X utilities, x11-utils, at hand beside it) and drive the menus
# (xdotool).
TEST_PACKAGES+=(openbox fluxbox libxcb1-dev x11-utils xdotool)
# A window is maximized and restored through its window manager as from its
# title bar (wmctrl).
TEST_PACKAGES+=(wmctrl)

PACKAGES=("${PROGRAM_PACKAGES[@]}")
if [ "${1:-}" != "--program" ]; then
    PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

[ "${1:-}" = "--program" ] && exit 0

JOBS=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$JOBS"
