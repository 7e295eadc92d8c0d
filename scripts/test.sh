#!/usr/bin/env bash
# Installs what is missing and builds; checks the layer rule (in the includes
# and in the built libraries) and the layout of the sources; runs every test
# twice: in the normal build and in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; then the threaded test programs once more with
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== Layers (which folder may include which; the self-test also compiles its plants as build/ does)"
bash scripts/check_layers.sh
bash scripts/check_layers.sh --self-test build

echo "== Links (no library uses what a higher one, or Qt Widgets below the windows, defines; the self-test compiles its plants as build/ does)"
bash scripts/check_links.sh build
bash scripts/check_links.sh --self-test build

echo "== Format (clang-format 14, .clang-format)"
bash scripts/check_format.sh
bash scripts/check_format.sh --self-test

JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== Tests (normal build)"
ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 300

echo "== Tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPSU_SANITIZE=ON -DPSU_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$JOBS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j"$JOBS" --timeout 600

echo "== Tests of the threaded programs (ThreadSanitizer)"
# Only the programs whose code runs on several threads: the connection (client
# thread, web poll) and the recording (measurement-file writer), each in one
# process. One test is left out: it has the simulator work through megabytes
# within a 3 s read time-out, which the instrumented simulator cannot do on a
# loaded machine.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DPSU_TSAN=ON -DPSU_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$JOBS" --target test_connection test_recording
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1"
GTEST_FILTER='-ClientFaults.AfterASendThatGaveUpTheNextLinesArriveWhole' \
    ctest --test-dir build-tsan --output-on-failure -j"$JOBS" --timeout 900
