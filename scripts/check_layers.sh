#!/usr/bin/env bash
# The include rule of the source tree, where the build cannot keep it. Every
# file of src/ and tools/psu-sim/ belongs to one group; a group includes only
# from the groups its row names, and names only the Qt modules its row names.
# Prints every include that breaks the rule, with its file and line, and exits
# 1 when there is one.
#
# The build keeps part of the rule itself: each group below the windows is a
# library without Qt Widgets' folder on its include path (src/CMakeLists.txt),
# so a widget header named as the windows name it (<QMessageBox>), or a window
# header that includes one, does not compile there. This check keeps the
# rest, which every library's view of the whole of src/ and of the system's
# include folders lets through: an include between groups that share their Qt
# modules (the start-up's header in a window, the engine in the shared code,
# anything above the platform in the platform), a Qt header named with its
# module's folder (<QtWidgets/...>, <qt6/QtWidgets/...>), and the simulator's
# independence. What no include shows (a window's variable declared by hand
# below the windows) scripts/check_links.sh finds in the built libraries.
#
#   bash scripts/check_layers.sh [ROOT]     checks ROOT (default: this tree)
#   bash scripts/check_layers.sh --self-test [BUILD]
#         shows that each wrong-way include planted in a scratch copy of the
#         tree fails the check, and that each one that reaches a widget header
#         from below also fails to compile with the build's own command for
#         that file (BUILD, default build/, configured with this tree)
#
# An include counts however it is written: "..." or <...>; #include,
# #include_next or #import; "#" or its digraph "%:"; over continued lines or
# with comments inside; from a file of any extension. An include through a
# macro is refused: no check can follow it.
#
# Tests and benchmarks may include anything; they are not checked.
set -euo pipefail
# shellcheck source=scripts/build_command.sh
source "$(dirname "$0")/build_command.sh"

# group      may include
RULES='
platform     platform
shared       platform shared
engine       platform shared engine
windows      platform shared engine windows
startup      platform shared engine windows startup
sim          sim
'
# group      Qt modules it may name as <QtModule/...> or <QtModule> ("any": all)
QT_RULES='
platform     Core
shared       Core
engine       Core Gui
windows      any
startup      any
sim
'

# Which group a file (path from the tree's root) belongs to. The build's
# libraries (src/CMakeLists.txt) pick their files by the same rule.
#   platform  src/platform/: the operating system and Qt Core mapped to plain
#             calls
#   shared    src/app/ but the start-up: shared state, paths, helpers, event
#             codes, the log and notice sinks, the command line and the
#             application title
#   engine    src/connection/, src/discovery/ and src/recording/ but their
#             windows' files: device I/O (the client thread and its parts,
#             transport, identification, polls, requests, output check, web
#             poll, command builders, mailbox), buffers, file writers,
#             datagram code and the graph's drawing
#   windows   src/frontpanel/ and src/programs/ (the main window's form and
#             its handlers), and in the engine's folders every file with
#             "window" in its name or ending in "_dispatch" (the
#             communication, discovery and graph windows, the communication
#             window's message handler)
#   startup   src/app/: main(), the start-up sequence, the hidden message
#             window, the program's receiver of notices and the test of the
#             display connection
#   sim       tools/psu-sim/, the simulated power supply: nothing of src/
group_of() {   # sets GROUP
    case "$1" in
    src/platform/*) GROUP=platform ;;
    src/app/main.cpp | src/app/program_start.* | src/app/msgwnd.* | src/app/notice_boxes.* | src/app/display_connection.*) GROUP=startup ;;
    src/app/*) GROUP=shared ;;
    src/frontpanel/* | src/programs/*) GROUP=windows ;;
    src/connection/*window* | src/discovery/*window* | src/recording/*window* | \
        src/connection/*_dispatch.* | src/discovery/*_dispatch.* | src/recording/*_dispatch.*) GROUP=windows ;;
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
src/frontpanel/about.h
src/frontpanel/checkgroup.h
src/frontpanel/front_menubar.h
src/frontpanel/frontpanel.h
src/programs/program_grid_util.h
src/recording/graphwindow.h
'
WIDGET_BASE='(class|struct)[[:space:]]+[A-Za-z_0-9]+[[:space:]]*(final[[:space:]]*)?:[[:space:]]*public[[:space:]]+Q[A-Za-z]*(Widget|Window|Dialog|Box|Bar|Frame|Label|Edit|Button|Area|View)\b'

declare -A MAY_INCLUDE QT_MODULES
while read -r group others; do
    [ -n "$group" ] && MAY_INCLUDE[$group]=" $others "
done <<<"$RULES"
while read -r group modules; do
    [ -n "$group" ] && QT_MODULES[$group]=" $modules "
done <<<"$QT_RULES"

# Every include directive of the files named, as FILE<TAB>LINE<TAB>KIND<TAB>NAME
# (KIND: quote, angle or macro; LINE: where the directive begins). Continued
# lines are joined and comments dropped first, as the compiler does; a "/*"
# or "//" inside a string or character literal starts no comment.
include_directives() {
    awk '
    FNR == 1 { incomment = 0; joined = ""; }
    {
        text = $0
        if (joined != "") { text = joined text } else { first = FNR }
        if (text ~ /\\$/) { joined = substr(text, 1, length(text) - 1); next }
        joined = ""
        code = ""
        while (text != "") {
            if (incomment) {
                p = index(text, "*/")
                if (p == 0) { text = ""; break }
                text = substr(text, p + 2)
                incomment = 0
                code = code " "
                continue
            }
            if (!match(text, /\/\*|\/\/|"|'\''/)) { code = code text; break }
            code = code substr(text, 1, RSTART - 1)
            opener = substr(text, RSTART, RLENGTH)
            text = substr(text, RSTART + RLENGTH)
            if (opener == "/*") { incomment = 1; continue }
            if (opener == "//") { text = ""; break }
            # A literal: kept whole (an include names its file in one),
            # to its closing quote or the end of the line.
            if (opener == "\"") re = "^([^\"\\\\]|\\\\.)*\""; else re = "^([^'\''\\\\]|\\\\.)*'\''"
            if (match(text, re)) {
                code = code opener substr(text, 1, RLENGTH)
                text = substr(text, RLENGTH + 1)
            } else {
                code = code opener text
                text = ""
            }
        }
        if (!match(code, /^[ \t\f\v]*(#|%:)[ \t\f\v]*(include_next|include|import)/))
            next
        rest = substr(code, RSTART + RLENGTH)
        if (rest != "" && rest !~ /^[ \t\f\v<"]/)
            next   # another directive, such as #includes
        sub(/^[ \t\f\v]+/, "", rest)
        if (substr(rest, 1, 1) == "\"" && match(rest, /^"[^"]*"/)) {
            kind = "quote"; name = substr(rest, 2, RLENGTH - 2)
        } else if (substr(rest, 1, 1) == "<" && match(rest, /^<[^>]*>/)) {
            kind = "angle"; name = substr(rest, 2, RLENGTH - 2)
        } else {
            kind = "macro"; name = rest; sub(/[ \t\f\v]+$/, "", name)
        }
        printf "%s\t%d\t%s\t%s\n", FILENAME, first, kind, name
    }' "$@"
}

check_tree() {   # check_tree ROOT: prints the faults, returns 1 when there are any
    local root=$1 faults=0 file line kind inc target from to rule shown module
    cd "$root"
    local files=() texts=()
    mapfile -t files < <(find src tools/psu-sim -type f ! -name CMakeLists.txt | sort)
    mapfile -t texts < <(grep -Il '' "${files[@]}" || true)

    for file in "${files[@]}"; do
        group_of "$file"
        if [ "$GROUP" = unknown ]; then
            echo "$file: in no group of scripts/check_layers.sh; add it to group_of"
            faults=1
        fi
    done

    for file in $(grep -lE "$WIDGET_BASE" "${texts[@]}" || true); do
        if [[ "$WINDOW_HEADERS" != *$'\n'"$file"$'\n'* ]]; then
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

    while IFS=$'\t' read -r file line kind inc; do
        group_of "$file"
        from=$GROUP
        if [ "$kind" = quote ]; then shown="\"$inc\""; else shown="<$inc>"; fi
        if [ "$kind" = macro ]; then
            echo "$file:$line: includes through a macro ($inc); name the header itself"
            faults=1
            continue
        fi
        if [[ "$inc" == *..* ]]; then
            echo "$file:$line: includes $shown, a path that climbs out of its folder"
            faults=1
            continue
        fi
        # A Qt header: its module must be one the group may use, however
        # the header's folder is named (<QtWidgets/...>, <qt6/QtWidgets/...>
        # from the system's include folder, a full path).
        if [ "$kind" = angle ] && [[ "$inc" =~ (^|/)Qt([A-Za-z0-9]+)(/|$) ]]; then
            module=${BASH_REMATCH[2]}
            rule=${QT_MODULES[$from]:- }
            if [[ "$rule" != *" any "* && "$rule" != *" $module "* ]]; then
                echo "$file:$line: includes $shown (Qt $module); $from may use only Qt${rule% }"
                faults=1
            fi
            continue
        fi
        # Where the compiler finds it: a quoted name beside the including
        # file first, then in the tree's include folder; an angle name only
        # there. An angle name that is in neither tree is a system header.
        target=
        if [ "$kind" = quote ] && [ -f "${file%/*}/$inc" ]; then
            target="${file%/*}/$inc"
        elif [ "$from" = sim ] && [ -f "tools/psu-sim/$inc" ]; then
            target="tools/psu-sim/$inc"
        elif [ -f "src/$inc" ]; then
            target="src/$inc"
        fi
        if [ -z "$target" ]; then
            [ "$kind" = angle ] && continue
            if [ "$from" = sim ]; then
                echo "$file:$line: includes $shown, which is no file of tools/psu-sim"
            else
                echo "$file:$line: includes $shown, which is no file of src/"
            fi
            faults=1
            continue
        fi
        group_of "$target"
        to=$GROUP
        rule=${MAY_INCLUDE[$from]:- nothing }
        if [[ "$rule" != *" $to "* ]]; then
            echo "$file:$line: includes $shown ($to); $from may include only${rule% }"
            faults=1
        fi
    done < <(include_directives "${texts[@]}")
    return $faults
}

# Compiles ROOT/FILE (syntax only) with the build's command for FILE, ROOT's
# src/ searched before the tree's own; prints the compiler's messages and
# returns its status.
compile_as_built() {   # compile_as_built BUILD ROOT FILE
    local build=$1 root=$2 file=$3 out dir
    local -a cmd args=()
    out=$(build_command "$build" "$file") || {
        echo "no command for $file in $build/compile_commands.json"
        return 2
    }
    dir=$(head -n1 <<<"$out")
    eval "cmd=($(tail -n1 <<<"$out"))"
    args=("${cmd[0]}" -iquote "$root/src" -I "$root/src")
    local i
    for ((i = 1; i < ${#cmd[@]}; i++)); do
        case "${cmd[i]}" in
        -o | -c) i=$((i + 1)) ;;
        *) args+=("${cmd[i]}") ;;
        esac
    done
    (cd "$dir" && "${args[@]}" -fsyntax-only "$root/$file") 2>&1
}

# The planted wrong-way includes, one a row:
#   what | the file the check must name | the file the build must refuse to
#   compile ("-": the build lets it through) | PATH=TEXT ...
# Each TEXT (\n ends a line) goes before the first line of PATH, or makes
# PATH when it is no file yet; each row is planted alone.
PLANTS=(
    'a window header in the engine|src/connection/web_poll.cpp|src/connection/web_poll.cpp|src/connection/web_poll.cpp=#include "connection/commwindow.h"'
    'the main window in the engine|src/recording/meas_samples.cpp|src/recording/meas_samples.cpp|src/recording/meas_samples.cpp=#include "frontpanel/frontpanel.h"'
    'shared state in the platform|src/platform/ticks.cpp|-|src/platform/ticks.cpp=#include "app/sharedu.h"'
    'the engine in the shared code|src/app/sharedu.cpp|-|src/app/sharedu.cpp=#include "connection/client_thread.h"'
    'the start-up in a window|src/frontpanel/about.cpp|-|src/frontpanel/about.cpp=#include "app/program_start.h"'
    'the platform in the simulator|tools/psu-sim/main.cpp|-|tools/psu-sim/main.cpp=#include "platform/ticks.h"'
    'angle brackets|src/connection/web_poll.cpp|src/connection/web_poll.cpp|src/connection/web_poll.cpp=#include <frontpanel/frontpanel.h>'
    'angle brackets, no widget in reach|src/platform/ticks.cpp|-|src/platform/ticks.cpp=#include <app/sharedu.h>'
    'angle brackets in the simulator|tools/psu-sim/main.cpp|-|tools/psu-sim/main.cpp=#include <platform/ticks.h>'
    'a macro|src/recording/graph_buffer.cpp|src/recording/graph_buffer.cpp|src/recording/graph_buffer.cpp=#define PLANTED_HEADER "recording/graphwindow.h"\n#include PLANTED_HEADER'
    'a continued line|src/discovery/datagrams.cpp|src/discovery/datagrams.cpp|src/discovery/datagrams.cpp=#include \\\n    "discovery/discoverywindow.h"'
    'comments inside the directive|src/recording/meas_file.cpp|src/recording/meas_file.cpp|src/recording/meas_file.cpp=# /* the graph */ include /* window */ "recording/graphwindow.h"'
    'a forwarding header with another extension|src/connection/forward.hpp|src/connection/web_poll.cpp|src/connection/forward.hpp=#pragma once\n#include "connection/commwindow.h"|src/connection/web_poll.cpp=#include "connection/forward.hpp"'
    '#import|src/recording/text_file.cpp|src/recording/text_file.cpp|src/recording/text_file.cpp=#import "recording/graphwindow.h"'
    '#include_next|src/discovery/udp_net.cpp|src/discovery/udp_net.cpp|src/discovery/udp_net.cpp=#include_next <connection/commwindow.h>'
    'the digraph %:|src/connection/scpi_transport.cpp|-|src/connection/scpi_transport.cpp=%:include "app/program_start.h"'
    'a widget header by its module folder|src/recording/datalog.cpp|-|src/recording/datalog.cpp=#include <QtWidgets/QMessageBox>'
    'a widget header from the system include folder|src/recording/datalog.cpp|-|src/recording/datalog.cpp=#include <qt6/QtWidgets/QMessageBox>'
    'a widget header by its full path|src/platform/ticks.cpp|-|src/platform/ticks.cpp=#include </usr/include/x86_64-linux-gnu/qt6/QtWidgets/qmessagebox.h>'
    'Qt Gui in the platform|src/platform/thread.cpp|-|src/platform/thread.cpp=#include <QtGui/QGuiApplication>'
)

# Plants row N of PLANTS into the copy of the tree at TREE, then checks that
# copy and compiles the row's file as the build does; prints what went wrong
# and returns 1, or returns 0 when the check and (where the row names one) the
# build both refuse the plant.
try_plant() {   # try_plant REPO BUILD TREE N
    local repo=$1 build=$2 tree=$3 what named compiled writes write out
    IFS='|' read -r what named compiled writes <<<"${PLANTS[$4]}"
    local -a written=()
    IFS='|' read -ra written <<<"$writes"
    for write in "${written[@]}"; do
        local path=${write%%=*} text=${write#*=}
        if [ -f "$tree/$path" ]; then
            { printf '%b\n' "$text"; cat "$repo/$path"; } >"$tree/$path"
        else
            printf '%b\n' "$text" >"$tree/$path"
        fi
    done
    if out=$(check_tree "$tree"); then
        echo "self-test: $what ($named) passes the check"
        return 1
    elif ! grep -q "^$named:" <<<"$out"; then
        echo "self-test: $what: the fault in $named is not named:"
        echo "$out"
        return 1
    fi
    [ "$compiled" = - ] && return 0
    if out=$(compile_as_built "$build" "$tree" "$compiled"); then
        echo "self-test: $what: the build compiles $compiled"
        return 1
    elif ! grep -qE 'fatal error: Q[A-Za-z]*: No such file or directory' <<<"$out"; then
        echo "self-test: $what: $compiled fails to compile, but not for a widget header:"
        echo "$out"
        return 1
    fi
}

# Each plant, alone in a copy of the tree, must fail the check and be named by
# it, and the build must refuse the file it compiles for the plants that reach
# a widget header; the unchanged copy must pass both. The plants run side by
# side, each in its own copy.
self_test() {
    local repo=$1 build=$2 scratch status=0 out n
    if [ ! -f "$build/compile_commands.json" ]; then
        echo "self-test: no $build/compile_commands.json; configure the build first, or name its folder"
        return 1
    fi
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' RETURN
    mkdir -p "$scratch/clean/tools"
    cp -r "$repo/src" "$scratch/clean/"
    cp -r "$repo/tools/psu-sim" "$scratch/clean/tools/"
    if ! (check_tree "$scratch/clean" >/dev/null); then
        echo "self-test: the unchanged tree fails the check"
        status=1
    fi
    # A file below the windows compiles unchanged with the build's command as
    # the self-test runs it, so a refusal below is the plant's.
    if ! out=$(compile_as_built "$build" "$scratch/clean" src/recording/text_file.cpp); then
        echo "self-test: the unchanged src/recording/text_file.cpp does not compile as the build does:"
        echo "$out"
        status=1
    fi

    local -a pids=()
    for n in "${!PLANTS[@]}"; do
        cp -r "$scratch/clean" "$scratch/plant$n"
        try_plant "$repo" "$build" "$scratch/plant$n" "$n" >"$scratch/result$n" 2>&1 &
        pids[n]=$!
    done
    local builds=0
    for n in "${!PLANTS[@]}"; do
        if ! wait "${pids[n]}"; then
            cat "$scratch/result$n"
            status=1
        fi
        [[ "${PLANTS[n]}" != *"|-|"* ]] && builds=$((builds + 1))
    done
    [ $status -eq 0 ] &&
        echo "self-test: each of ${#PLANTS[@]} planted includes fails the check; the build refuses the $builds that reach a widget header"
    return $status
}

REPO=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --self-test ]; then
    self_test "$REPO" "$(cd "${2:-$REPO/build}" 2>/dev/null && pwd || echo "${2:-$REPO/build}")"
else
    if check_tree "${1:-$REPO}"; then
        echo "Layers: every include keeps to the rule"
    else
        echo "Layers: includes above break the rule (scripts/check_layers.sh)"
        exit 1
    fi
fi
