#!/usr/bin/env bash
# The layer rule in the built libraries, where no way of writing the source
# gets around it. A library may use what it defines itself, what the
# libraries below it define, and the system's and Qt's libraries, but never
# what a library above it defines, and no library below the windows may use
# what Qt Widgets defines. An include check cannot see every reach: a widget
# header named by its path from the system's include folder
# (<qt6/QtWidgets/QMessageBox>) compiles in every library, and a window's
# variable or function declared by hand (`extern bool RampActive;`) needs no
# include at all. Both leave an undefined symbol in the lower library's
# objects that only the higher library or Qt Widgets defines.
#
# Prints every such symbol with the object that uses it and what defines it,
# and exits 1 when there is one.
#
#   bash scripts/check_links.sh [BUILD]     checks the libraries built in BUILD
#                                           (default build/)
#   bash scripts/check_links.sh --self-test [BUILD]
#         plants a call into Qt Widgets through <qt6/QtWidgets/QMessageBox>
#         and a read of a window's variable through an `extern` declaration
#         into the engine (src/recording/datalog.cpp), each alone and both at
#         once, and the same call and a read of the shared state into the
#         platform (src/platform/ticks.cpp); compiles each with BUILD's
#         command for its file into a copy of its library, and shows that the
#         check fails and names each plant, while the unchanged libraries pass
#
# A reach that leaves no undefined symbol (a higher header included for its
# types, macros or inline functions only) is the include check's
# (scripts/check_layers.sh).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/build_command.sh
source "$REPO/scripts/build_command.sh"
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

# The libraries from the bottom up, as src/CMakeLists.txt links them, and the
# lowest one that has Qt Widgets.
LIBS=(psu_platform psu_shared psu_engine psu_windows psu_startup)
FIRST_WITH_WIDGETS=3

# The library LIB as BUILD built it.
archive_of() {   # archive_of BUILD LIB
    local found
    found=$(find "$1" -name "lib$2.a" -not -path '*/CMakeFiles/*')
    if [ -z "$found" ] || [ "$(wc -l <<<"$found")" -ne 1 ]; then
        echo "Links: no single lib$2.a in $1; build it first" >&2
        return 1
    fi
    echo "$found"
}

# The Qt Widgets library the program built in BUILD loads.
widgets_of() {   # widgets_of BUILD
    local found
    found=$(ldd "$1/src/psukvtes" 2>/dev/null | awk '$1 ~ /^libQt6Widgets\.so/ { print $3 }')
    if [ -z "$found" ] || [ ! -f "$found" ]; then
        echo "Links: cannot tell which Qt Widgets $1/src/psukvtes loads; build it first" >&2
        return 1
    fi
    echo "$found"
}

# Checks the libraries: WIDGETS, then one archive for each of LIBS in its
# order. Prints the reaches upwards and returns 1 when there is one.
check_libraries() {   # check_libraries WIDGETS ARCHIVE...
    local widgets=$1 symbols i
    shift
    local -a archives=("$@")
    symbols=$(mktemp -p "$SCRATCH")
    # One line a symbol: LEVEL OBJECT NAME TYPE (LEVEL: the library's place
    # in LIBS, or "widgets" for Qt Widgets; OBJECT: the archive's member, or
    # the file name of Qt Widgets).
    for i in "${!LIBS[@]}"; do
        if ! nm -A -g -f posix "${archives[i]}" 2>/dev/null >"$symbols.nm"; then
            echo "Links: nm cannot read ${archives[i]}"
            rm -f "$symbols.nm"
            return 2
        fi
        awk -v level="$i" '{ m = $1; sub(/^.*\[/, "", m); sub(/\]:$/, "", m); print level, m, $2, $3 }' \
            "$symbols.nm" >>"$symbols"
    done
    rm -f "$symbols.nm"
    if ! nm -D --defined-only -f posix "$widgets" >"$symbols.nm"; then
        echo "Links: nm cannot read $widgets"
        rm -f "$symbols.nm"
        return 2
    fi
    # Without the symbol's version ("@@Qt_6"): the objects' references have none.
    awk -v lib="${widgets##*/}" '{ name = $1; sub(/@.*$/, "", name); print "widgets", lib, name, $2 }' \
        "$symbols.nm" >>"$symbols"
    rm -f "$symbols.nm"

    local names
    names=$(printf '%s ' "${LIBS[@]}")
    awk -v names="$names" -v firstWidgets="$FIRST_WITH_WIDGETS" '
        BEGIN { libs = split(names, lib, " ") }
        $4 == "U" || $4 == "w" || $4 == "v" {
            if ($1 != "widgets") { n++; uLevel[n] = $1; uObject[n] = $2; uName[n] = $3 }
            next
        }
        $1 == "widgets" { inWidgets[$3] = $2; next }
        {
            if (!(($1, $3) in defined)) defined[$1, $3] = $2
            if (!($3 in lowest) || $1 + 0 < lowest[$3]) lowest[$3] = $1 + 0
        }
        END {
            faults = 0
            for (k = 1; k <= n; k++) {
                level = uLevel[k] + 0; name = uName[k]
                # Its own or a lower library defines it: that one is linked.
                if ((name in lowest) && lowest[name] <= level) continue
                by = ""
                for (h = level + 1; h < libs && by == ""; h++)
                    if ((h, name) in defined) by = lib[h + 1] " defines (" defined[h, name] ")"
                if (by == "" && level < firstWidgets && (name in inWidgets))
                    by = "Qt Widgets defines (" inWidgets[name] ")"
                if (by == "" || seen[level, uObject[k], name]++) continue
                print lib[level + 1] ": " uObject[k] " uses " name ", which " by
                faults = 1
            }
            exit faults
        }' "$symbols" | c++filt
}

check_build() {   # check_build BUILD: the libraries BUILD built
    local build=$1 widgets lib
    local -a archives=()
    widgets=$(widgets_of "$build") || return 2
    for lib in "${LIBS[@]}"; do
        archives+=("$(archive_of "$build" "$lib")") || return 2
    done
    check_libraries "$widgets" "${archives[@]}"
}

# The plants, one a row: what | the file it goes into | that file's library
# | the uses the check must name, ";" between them | the text (\n ends a
# line) put before the file's first line.
WIDGET_CALL='#include <qt6/QtWidgets/QMessageBox>\nvoid PlantedWidgetCall() { QMessageBox::information(nullptr, QString(), QString()); }'
WINDOW_VARIABLE='extern bool RampActive;\nbool PlantedWindowVariable() { return RampActive; }'
SHARED_VARIABLE='extern double MeasVolt;\ndouble PlantedSharedVariable() { return MeasVolt; }'
PLANTS=(
    "Qt Widgets through the system's include folder in the engine|src/recording/datalog.cpp|psu_engine|QMessageBox::information(|$WIDGET_CALL"
    "a window's variable through extern in the engine|src/recording/datalog.cpp|psu_engine|RampActive,|$WINDOW_VARIABLE"
    "both at once in the engine|src/recording/datalog.cpp|psu_engine|QMessageBox::information(;RampActive,|$WIDGET_CALL\n$WINDOW_VARIABLE"
    "Qt Widgets through the system's include folder in the platform|src/platform/ticks.cpp|psu_platform|QMessageBox::information(|$WIDGET_CALL"
    "the shared state through extern in the platform|src/platform/ticks.cpp|psu_platform|MeasVolt,|$SHARED_VARIABLE"
)

# Compiles DIR's planted copy of FILE into DIR/OBJECT with BUILD's command
# for FILE (the build's dependency file left alone).
compile_plant() {   # compile_plant BUILD FILE DIR OBJECT
    local build=$1 file=$2 dir=$3 object=$4 out i
    local -a cmd args=()
    out=$(build_command "$build" "$file") || {
        echo "no command for $file in $build/compile_commands.json"
        return 1
    }
    eval "cmd=($(tail -n1 <<<"$out"))"
    for ((i = 0; i < ${#cmd[@]}; i++)); do
        case "${cmd[i]}" in
        -o) args+=(-o "$dir/$object") && i=$((i + 1)) ;;
        -c) args+=(-c "$dir/${file##*/}") && i=$((i + 1)) ;;
        -MT | -MF | -MQ) i=$((i + 1)) ;;
        -MD | -MMD) ;;
        *) args+=("${cmd[i]}") ;;
        esac
    done
    (cd "$(head -n1 <<<"$out")" && "${args[@]}") 2>&1
}

# Plants row N of PLANTS in DIR, puts it into a copy of its library and
# checks; prints what went wrong and returns 1, or returns 0 when the check
# fails on the plant and names each of its uses, and nothing else.
try_plant() {   # try_plant BUILD DIR N
    local build=$1 dir=$2 what file planted expected text out object count lib
    IFS='|' read -r what file planted expected text <<<"${PLANTS[$3]}"
    object="${file##*/}.o"
    { printf '%b\n' "$text"; cat "$REPO/$file"; } >"$dir/${file##*/}"
    if ! out=$(compile_plant "$build" "$file" "$dir" "$object"); then
        echo "self-test: $what: the plant does not compile, so it shows nothing:"
        echo "$out"
        return 1
    fi
    local -a archives=()
    for lib in "${LIBS[@]}"; do
        if [ "$lib" = "$planted" ]; then
            cp "$(archive_of "$build" "$lib")" "$dir/lib$lib.a"
            count=$(ar t "$dir/lib$lib.a" | grep -cxF "$object" || true)
            if [ "$count" != 1 ]; then
                echo "self-test: lib$lib.a holds $count objects named $object, not one"
                return 1
            fi
            (cd "$dir" && ar r "lib$lib.a" "$object")
            archives+=("$dir/lib$lib.a")
        else
            archives+=("$(archive_of "$build" "$lib")")
        fi
    done
    if out=$(check_libraries "$(widgets_of "$build")" "${archives[@]}"); then
        echo "self-test: $what ($file) passes the check"
        return 1
    fi
    local status=0
    local -a uses=()
    IFS=';' read -ra uses <<<"$expected"
    for expected in "${uses[@]}"; do
        if ! grep -qF "$planted: $object uses $expected" <<<"$out"; then
            echo "self-test: $what: the check does not name the use of $expected"
            status=1
        fi
    done
    if grep -vF "$planted: $object uses " <<<"$out" | grep -q .; then
        echo "self-test: $what: the check names more than the plant"
        status=1
    fi
    [ $status -eq 0 ] || echo "$out"
    return $status
}

self_test() {   # self_test BUILD
    local build=$1 scratch status=0 n out
    local -a pids=()
    if [ ! -f "$build/compile_commands.json" ]; then
        echo "self-test: no $build/compile_commands.json; configure the build first, or name its folder"
        return 1
    fi
    if ! out=$(check_build "$build"); then
        echo "self-test: the unchanged libraries fail the check:"
        echo "$out"
        return 1
    fi
    scratch=$SCRATCH/plants
    mkdir "$scratch"
    for n in "${!PLANTS[@]}"; do
        mkdir "$scratch/plant$n"
        try_plant "$build" "$scratch/plant$n" "$n" >"$scratch/result$n" 2>&1 &
        pids[n]=$!
    done
    for n in "${!PLANTS[@]}"; do
        if ! wait "${pids[n]}"; then
            cat "$scratch/result$n"
            status=1
        fi
    done
    [ $status -eq 0 ] &&
        echo "self-test: each of ${#PLANTS[@]} plants fails the check and is named by it; the unchanged libraries pass"
    return $status
}

if [ "${1:-}" = --self-test ]; then
    self_test "$(cd "${2:-$REPO/build}" 2>/dev/null && pwd || echo "${2:-$REPO/build}")"
else
    BUILD=${1:-$REPO/build}
    status=0
    check_build "$BUILD" || status=$?
    case $status in
    0) echo "Links: no library uses what a library above it or, below the windows, Qt Widgets defines" ;;
    1) echo "Links: the uses above reach a higher layer (scripts/check_links.sh)" ;;
    esac
    exit $status
fi
