#!/usr/bin/env bash
# The layout of the C++ sources: every file of src/, tools/psu-sim/ and bench/
# as clang-format 14 lays it out with the tree's .clang-format. The tests are
# not held to it (their tables of cases are aligned by hand).
#
#   bash scripts/check_format.sh             names every file that differs, and
#                                            exits 1 when there is one
#   bash scripts/check_format.sh --fix       formats those files in place
#   bash scripts/check_format.sh --self-test shows that a mis-formatted line in
#                                            a scratch copy fails the check
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
FOLDERS=(src tools/psu-sim bench)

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
    (cd "$1" && find "${FOLDERS[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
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
    mkdir -p "$scratch/tools"
    cp "$REPO/.clang-format" "$scratch/"
    cp -r "$REPO/src" "$REPO/bench" "$scratch/"
    cp -r "$REPO/tools/psu-sim" "$scratch/tools/"
    if ! (check_tree "$scratch" >/dev/null); then
        echo "self-test: the unchanged tree fails the check"
        status=1
    fi
    local file
    for file in src/app/log_sink.cpp tools/psu-sim/main.cpp bench/bench_util.h; do
        cp "$REPO/$file" "$scratch/$file.keep"
        printf 'int  planted_%s ( int x ){return x;}\n' "$(basename "${file%.*}")" >>"$scratch/$file"
        if out=$(check_tree "$scratch"); then
            echo "self-test: a mis-formatted line in $file passes the check"
            status=1
        elif ! grep -q "^$file:" <<<"$out"; then
            echo "self-test: the mis-formatted $file is not named:"
            echo "$out"
            status=1
        fi
        mv "$scratch/$file.keep" "$scratch/$file"
    done
    [ $status -eq 0 ] && echo "self-test: a mis-formatted line in each of src/, tools/psu-sim/ and bench/ fails the check"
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
