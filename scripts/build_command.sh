# Sourced by the checks that compile a file as the build does
# (scripts/check_layers.sh, scripts/check_links.sh); runs nothing itself.

# The command the build compiles FILE (path from the tree's root) with, from
# BUILD's compile_commands.json: its folder on the first line, the command on
# the second.
build_command() {   # build_command BUILD FILE
    awk -v want="/$2\"" '
        /"directory":/ { dir = $0 }
        /"command":/ { cmd = $0 }
        /"file":/ && index($0, want) { print dir; print cmd; found = 1; exit }
        END { exit !found }' "$1/compile_commands.json" |
        sed -E 's/^[[:space:]]*"[a-z]+": "//; s/",?[[:space:]]*$//; s/\\"/"/g; s/\\\\/\\/g'
}
