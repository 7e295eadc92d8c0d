#!/usr/bin/env bash
# The layout of the C++ sources: every C++ file of the tree, whatever its
# folder (src/, every folder of tools/, bench/, any new one) and whichever of
# the C++ extensions it has, as clang-format 14 lays it out with the tree's
# .clang-format. The tests are not held to it (their tables of cases are
# aligned by hand), nor is anything git ignores (the build folders).
#
#   bash scripts/check_format.sh             names every file that differs, and
#                                            exits 1 when there is one
#   bash scripts/check_format.sh --fix       formats those files in place
#   bash scripts/check_format.sh --self-test shows that a mis-formatted line in
#                                            a scratch copy fails the check
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
# The C++ file names clang-format reads as C++.
CPP_NAMES='.*\.(h|hh|hpp|hxx|h\+\+|inl|ipp|tcc|tpp|c|cc|cpp|cxx|c\+\+|C)$'

# Another major version lays some lines out differently; only 14 is asked.
CLANG_FORMAT=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$CLANG_FORMAT" ]; then
    echo "Format: clang-format is missing (bash scripts/setup.sh installs it)"
    exit 1
fi
if ! "$CLANG_FORMAT" --version | grep -q 'version 14\.'; then
    echo "Format: $CLANG_FORMAT is not clang-format 14: $("$CLANG_FORMAT" --version)"
    exit 1
fi

sources() {   # sources ROOT: the checked files, from ROOT
    (
        cd "$1"
        # In a git checkout: what it tracks and what it does not ignore.
        if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
            git ls-files --cached --others --exclude-standard
        else
            find . \( -name .git -o -name 'build' -o -name 'build-*' \) -prune -o -type f -print | sed 's|^\./||'
        fi | grep -E "$CPP_NAMES" | grep -v '^tests/' | sort -u | while IFS= read -r file; do
            [ -f "$file" ] && echo "$file"
        done
    )
}

check_tree() {   # check_tree ROOT: prints the files that differ, returns 1 when there are any
    local out
    out=$(cd "$1" && sources . | xargs -r -P "$(nproc)" -n 16 "$CLANG_FORMAT" --style=file --dry-run 2>&1 |
        grep -oE '^[^:]+:[0-9]+:[0-9]+: (warning|error)' | cut -d: -f1,2 | sort -u -t: -k1,1 || true)
    if [ -n "$out" ]; then
        sed 's/$/: not as clang-format lays it out/' <<<"$out"
        return 1
    fi
}

self_test() {
    local scratch status=0 out
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' RETURN
    cp "$REPO/.clang-format" "$scratch/"
    (cd "$REPO" && sources . | xargs cp --parents -t "$scratch")
    if ! (check_tree "$scratch" >/dev/null); then
        echo "self-test: the unchanged tree fails the check"
        status=1
    fi
    # A line added to a file of each folder, and new files of other C++
    # extensions in a new folder of tools/ and in src/: the check must name
    # each of them (it names every file that differs, so one run shows all).
    local planted=(src/app/log_sink.cpp tools/psu-sim/main.cpp bench/bench_util.h tools/planted/probe.hh
        src/platform/planted.cc)
    local file
    for file in "${planted[@]}"; do
        mkdir -p "$scratch/${file%/*}"
        printf 'int  planted_%s ( int x ){return x;}\n' "$(basename "${file%.*}")" >>"$scratch/$file"
    done
    out=$(check_tree "$scratch") || true
    for file in "${planted[@]}"; do
        if ! grep -q "^$file:" <<<"$out"; then
            echo "self-test: a mis-formatted line in $file passes the check"
            status=1
        fi
    done
    [ $status -eq 0 ] && echo "self-test: a mis-formatted line fails the check in src/, in tools/ (any folder) and in bench/, whatever the C++ extension"
    return $status
}

case "${1:-}" in
--self-test) self_test ;;
--fix)
    (cd "$REPO" && sources . | xargs -r "$CLANG_FORMAT" --style=file -i)
    ;;
*)
    if check_tree "$REPO"; then
        echo "Format: every source is laid out as .clang-format says"
    else
        echo "Format: the files above differ (bash scripts/check_format.sh --fix formats them)"
        exit 1
    fi
    ;;
esac
