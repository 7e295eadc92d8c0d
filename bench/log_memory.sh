#!/bin/sh
# What a unit whose answers do not parse costs the program in memory over
# time. The simulated power supply answers every poll with numbers that use a
# decimal comma, so each poll in fast mode logs a "Voltage Error" and a
# "Current Error" line and the log drops its oldest lines as fast as it takes
# new ones. The program runs offscreen in a private home folder; its resident
# size is read once the connection has settled and again a minute later.
#
#   bench/log_memory.sh [build folder] [seconds]     (defaults: build, 60)
set -eu

build=${1:-build}
seconds=${2:-60}
settle=15
program="$build/src/psukvtes"
simulator="$build/tools/psu-sim/psu-sim"
for f in "$program" "$simulator"; do
    [ -x "$f" ] || { echo "not built: $f" >&2; exit 2; }
done

work=$(mktemp -d /tmp/psu-bench-logmem-XXXXXX)
sim_pid=
prog_pid=
cleanup() {
    [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null && wait "$prog_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$simulator" --quiet --malformed --no-http --no-udp --tcp-port 0 >"$work/sim.out" 2>&1 &
sim_pid=$!
port=
for _ in $(seq 50); do
    port=$(sed -n 's/.*SCPI tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the simulator did not start" >&2; cat "$work/sim.out" >&2; exit 1; }

HOME="$work" QT_QPA_PLATFORM=offscreen "$program" /a 127.0.0.1 /p "$port" /c /f >/dev/null 2>&1 &
prog_pid=$!

rss_kib() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$prog_pid/status"
}

sleep "$settle"
before=$(rss_kib)
sleep "$seconds"
after=$(rss_kib)
echo "resident size after ${settle} s: ${before} KiB; ${seconds} s later: ${after} KiB;" \
     "growth $((after - before)) KiB"
