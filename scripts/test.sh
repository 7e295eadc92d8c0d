#!/usr/bin/env bash
# Installs what is missing and builds; checks the layer rule (in the includes
# and in the built libraries) and the layout of the sources; runs every test
# twice: in the normal build and in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; then the threaded test programs once more with
# ThreadSanitizer.
#
# Every test that did not run to its end (skipped, disabled, not run) is
# named after its pass and again at the end. In CI (CI=true) that fails the
# run: on the README's set-up every test runs, and a skipped test checks
# nothing while the run reports success.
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

# The tests that did not run to their end, one a line: "PASS: TEST (why)".
NOT_RUN=$(mktemp)
trap 'rm -f "$NOT_RUN"' EXIT

# Prints, as "PASS: TEST (why)", every test in the result files FILE...
# that did not run to its end: from ctest's JUnit report, every test ctest
# did not count as run or failed (a skip that GoogleTest reported, a
# disabled test, one that could not start); from GoogleTest's own report,
# every skipped or disabled test.
not_run_in() {   # not_run_in PASS FILE...
    awk -v pass="$1" '
        function attr(line, key,   v) {
            if (!match(line, " " key "=\"[^\"]*\"")) return ""
            v = substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
            gsub(/&#x0A;|&#10;/, " ", v); gsub(/&lt;/, "<", v); gsub(/&gt;/, ">", v)
            gsub(/&quot;/, "\"", v); gsub(/&apos;/, "\047", v); gsub(/&amp;/, "\\&", v)
            return v
        }
        function flush() {
            if (name != "") print pass ": " name " (" (why != "" ? why : status) ")"
            name = ""; why = ""; skipLine = 0
        }
        /<testcase / {
            flush()
            status = attr($0, "status"); result = attr($0, "result")
            if (result != "") {   # GoogleTest
                if (result == "skipped" || status == "notrun")
                    name = attr($0, "classname") "." attr($0, "name")
                status = result
            } else if (status != "run" && status != "fail") {   # ctest
                name = attr($0, "name")
            }
            next
        }
        name == "" { next }
        /<skipped message=/ { why = attr($0, "message"); next }
        # ctest keeps what the test printed: GoogleTest prints
        # "FILE:LINE: Skipped", then the reason.
        skipLine {
            why = where " " $0
            gsub(/&lt;/, "<", why); gsub(/&gt;/, ">", why); gsub(/&quot;/, "\"", why); gsub(/&amp;/, "\\&", why)
            skipLine = 0
            next
        }
        /: Skipped$/ { where = $0; sub(/^[ \t]+/, "", where); sub(/: Skipped$/, "", where); skipLine = 1; next }
        /<\/testcase>/ { flush() }
        END { flush() }' "${@:2}"
}

# Runs ctest in BUILD with OPTION...; names the tests of this pass that did
# not run to their end and adds them to NOT_RUN. Returns ctest's status.
run_tests() {   # run_tests PASS BUILD OPTION...
    local pass=$1 build=$2 status=0 found
    shift 2
    rm -f "$build/ctest-results.xml"
    ctest --test-dir "$build" --output-on-failure --output-junit "$PWD/$build/ctest-results.xml" "$@" || status=$?
    local -a reports=("$build/ctest-results.xml")
    [ -d "$build/gtest-results" ] && reports+=("$build"/gtest-results/*.xml)
    found=$(not_run_in "$pass" "${reports[@]}" 2>/dev/null || true)
    if [ -n "$found" ]; then
        echo "== Tests that did not run to their end in the $pass pass:"
        echo "$found" | sed 's/^/   /'
        echo "$found" >>"$NOT_RUN"
    fi
    return $status
}

echo "== Tests (normal build)"
run_tests normal build -j"$JOBS" --timeout 300

echo "== Tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPSU_SANITIZE=ON -DPSU_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$JOBS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_tests ASan build-asan -j"$JOBS" --timeout 600

echo "== Tests of the threaded programs (ThreadSanitizer)"
# Only the programs whose code runs on several threads: the connection (client
# thread, web poll) and the recording (measurement-file writer), each in one
# process. One test is left out: it has the simulator work through megabytes
# within a 3 s read time-out, which the instrumented simulator cannot do on a
# loaded machine.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DPSU_TSAN=ON -DPSU_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$JOBS" --target test_connection test_recording
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1"
# Each program is one ctest test here, so GoogleTest's own report (one file
# a program) names the tests it skipped.
rm -rf build-tsan/gtest-results
GTEST_FILTER='-ClientFaults.AfterASendThatGaveUpTheNextLinesArriveWhole' \
    GTEST_OUTPUT="xml:$PWD/build-tsan/gtest-results/" \
    run_tests TSan build-tsan -j"$JOBS" --timeout 900

if [ -s "$NOT_RUN" ]; then
    echo "== $(wc -l <"$NOT_RUN") tests did not run to their end:"
    sed 's/^/   /' "$NOT_RUN"
    if [ "${CI:-}" = true ]; then
        echo "In CI every test must run (CI=true): the run fails."
        exit 1
    fi
fi
