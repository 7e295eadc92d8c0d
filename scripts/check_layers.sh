#!/usr/bin/env bash
# The include rule of the source tree: every file of src/ and tools/psu-sim/
# belongs to one group, and a group includes ("..." includes) only from the
# groups its row names. Prints every include that breaks the rule, with its
# file and line, and exits 1 when there is one.
#
#   bash scripts/check_layers.sh [ROOT]     checks ROOT (default: this tree)
#   bash scripts/check_layers.sh --self-test
#                                           shows that a wrong-way include in a
#                                           scratch copy of the tree fails
#
# Tests and benchmarks may include anything; they are not checked.
set -euo pipefail

# group      may include
RULES='
platform     platform
shared       platform shared
engine       platform shared engine
windows      platform shared engine windows
startup      platform shared engine windows startup
sim          sim
'

# Which group a file (path from the tree's root) belongs to.
#   platform  src/platform/: the operating system and Qt mapped to plain calls
#   shared    the bottom of src/app/: shared state, paths, helpers, event
#             codes, the log sink, the command line and the application title
#   engine    below the windows: device I/O (the client thread and its parts,
#             transport, identification, polls, requests, output check, web
#             poll, command builders, mailbox), buffers, file writers,
#             datagram code and the graph's drawing
#   windows   the windows and their handlers: the main window's form spread
#             over frontpanel/ and programs/, and the communication, discovery
#             and graph windows
#   startup   the top of src/app/: main(), the start-up sequence and the
#             hidden message window
#   sim       tools/psu-sim/, the simulated power supply: nothing of src/
group_of() {   # sets GROUP
    case "$1" in
    src/platform/*) GROUP=platform ;;
    src/app/main.cpp | src/app/program_start.* | src/app/msgwnd.* | src/app/notice_boxes.*) GROUP=startup ;;
    src/app/sharedu.* | src/app/pathsu.* | src/app/utilsu.* | src/app/events.h | \
        src/app/log_sink.* | src/app/notice_sink.* | src/app/program_info.*) GROUP=shared ;;
    src/frontpanel/* | src/programs/* | src/connection/commwindow.* | src/connection/comm_dispatch.cpp | \
        src/discovery/discoverywindow.* | src/recording/graphwindow.*) GROUP=windows ;;
    src/connection/* | src/discovery/* | src/recording/*) GROUP=engine ;;
    tools/psu-sim/*) GROUP=sim ;;
    *) GROUP=unknown ;;
    esac
}

# The headers that declare widget classes. Only the windows and the start-up
# include them; a header that declares a widget must be named here.
WINDOW_HEADERS='
src/app/msgwnd.h
src/connection/commwindow.h
src/discovery/discoverywindow.h
src/frontpanel/checkgroup.h
src/frontpanel/front_menubar.h
src/frontpanel/frontpanel.h
src/programs/program_grid_util.h
src/recording/graphwindow.h
'
WIDGET_BASE='(class|struct)[[:space:]]+[A-Za-z_0-9]+[[:space:]]*(final[[:space:]]*)?:[[:space:]]*public[[:space:]]+Q[A-Za-z]*(Widget|Window|Dialog|Box|Bar|Frame|Label|Edit|Button|Area|View)\b'

declare -A MAY_INCLUDE
while read -r group others; do
    [ -n "$group" ] && MAY_INCLUDE[$group]=" $others "
done <<<"$RULES"

check_tree() {   # check_tree ROOT: prints the faults, returns 1 when there are any
    local root=$1 faults=0 file line inc target from to rule
    cd "$root"
    local files
    files=$(find src tools/psu-sim -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

    for file in $files; do
        group_of "$file"
        if [ "$GROUP" = unknown ]; then
            echo "$file: in no group of scripts/check_layers.sh; add it to group_of"
            faults=1
        fi
    done

    for file in $(grep -lE "$WIDGET_BASE" $files || true); do
        if ! grep -qx "$file" <<<"$WINDOW_HEADERS"; then
            echo "$file: declares a widget but is not among WINDOW_HEADERS"
            faults=1
        fi
    done
    for file in $WINDOW_HEADERS; do
        group_of "$file"
        case "$GROUP" in
        windows | startup) ;;
        *)
            echo "$file: a window header in group $GROUP"
            faults=1
            ;;
        esac
    done

    # file:line:#include "x"
    while IFS= read -r entry; do
        file=${entry%%:*}
        line=${entry#*:}
        line=${line%%:*}
        inc=${entry#*\"}
        inc=${inc%%\"*}
        group_of "$file"
        from=$GROUP
        if [[ "$inc" == *..* ]]; then
            echo "$file:$line: includes \"$inc\", a path that climbs out of its folder"
            faults=1
            continue
        fi
        if [ "$from" = sim ]; then
            target="tools/psu-sim/$inc"
        elif [ -f "src/$inc" ]; then
            target="src/$inc"
        else
            target="${file%/*}/$inc"
        fi
        if [ ! -f "$target" ]; then
            if [ "$from" = sim ]; then
                echo "$file:$line: includes \"$inc\", which is no file of tools/psu-sim"
            else
                echo "$file:$line: includes \"$inc\", which is no file of src/"
            fi
            faults=1
            continue
        fi
        group_of "$target"
        to=$GROUP
        rule=${MAY_INCLUDE[$from]:- nothing }
        if [[ "$rule" != *" $to "* ]]; then
            echo "$file:$line: includes \"$inc\" ($to); $from may include only${rule% }"
            faults=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $files || true)
    return $faults
}

# Each planted include, alone in a fresh copy of the tree, must fail the
# check and be named by it; the unchanged copy must pass.
self_test() {
    local repo=$1 scratch status=0
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' RETURN
    local plants=(
        'src/connection/web_poll.cpp|#include "connection/commwindow.h"'
        'src/recording/meas_samples.cpp|#include "frontpanel/frontpanel.h"'
        'src/platform/ticks.cpp|#include "app/sharedu.h"'
        'src/app/sharedu.cpp|#include "connection/client_thread.h"'
        'src/frontpanel/about.cpp|#include "app/program_start.h"'
        'tools/psu-sim/main.cpp|#include "platform/ticks.h"'
    )
    mkdir -p "$scratch/clean/tools"
    cp -r "$repo/src" "$scratch/clean/"
    cp -r "$repo/tools/psu-sim" "$scratch/clean/tools/"
    if ! (check_tree "$scratch/clean" >/dev/null); then
        echo "self-test: the unchanged tree fails the check"
        status=1
    fi
    local plant file inc out
    for plant in "${plants[@]}"; do
        file=${plant%%|*}
        inc=${plant#*|}
        rm -rf "$scratch/planted"
        cp -r "$scratch/clean" "$scratch/planted"
        echo "$inc" >>"$scratch/planted/$file"
        if out=$(check_tree "$scratch/planted"); then
            echo "self-test: $file with $inc passes the check"
            status=1
        elif ! grep -q "^$file:" <<<"$out"; then
            echo "self-test: the fault in $file is not named:"
            echo "$out"
            status=1
        fi
    done
    [ $status -eq 0 ] && echo "self-test: each of ${#plants[@]} planted includes fails the check"
    return $status
}

REPO=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --self-test ]; then
    self_test "$REPO"
else
    if check_tree "${1:-$REPO}"; then
        echo "Layers: every include keeps to the rule"
    else
        echo "Layers: includes above break the rule (scripts/check_layers.sh)"
        exit 1
    fi
fi
