#!/usr/bin/env bash
# check_includes.sh SOURCE_DIR -- the include lines keep the layers apart.
#
# - The module (src/) has no include circle between its files: a file and
#   its header count as one (ledger.cpp with ledger.h), and an arrow goes
#   from a file to each file of the module whose header it includes.
# - No front end includes a private header of the runtime (kel/runtime/):
#   kel/cli, kel/own, kel/msg, pd, fuzz, bench and the test suites that do
#   not read the runtime's records (all but tests/host) go through
#   include/ alone. The build gives them no such include folder either;
#   this says so when a file names one by a path.
set -u
root=$1
cd "$root" || exit 2
failed=0

# "FROM TO" for each include of a module header by a module file, both as
# units (the path without its extension); a unit's own header is left out.
module_edges() {
    find src -name '*.cpp' -o -name '*.h' | sort | while read -r file; do
        from=${file%.*}
        sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file" | while read -r inc; do
            [ -f "src/$inc" ] || continue
            to=src/${inc%.*}
            [ "$to" = "$from" ] || echo "$from $to"
        done
    done
}

edges=$(module_edges)
if [ "$(printf '%s\n' "$edges" | grep -c .)" -lt 20 ]; then
    echo "read almost no include lines under src/"
    failed=1
fi
loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null)
if [ -n "$loops" ]; then
    echo "include circle in the module:"
    printf '%s\n' "$loops"
    failed=1
fi

private=$(cd kel/runtime && ls ./*.h | sed 's|^\./||')
front_files=$(find kel/cli kel/own kel/msg pd fuzz bench tests -name '*.cpp' -o -name '*.h' -o -name '*.c' |
    grep -v '^tests/host/' | sort)
for file in $front_files; do
    sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file" | while read -r inc; do
        case $inc in
        runtime/* | kel/runtime/* | */kel/runtime/*)
            echo "$file includes the runtime's private $inc"
            ;;
        *)
            base=${inc##*/}
            if [ "$inc" = "$base" ] && printf '%s\n' $private | grep -qx "$base" &&
                [ ! -f "$(dirname "$file")/$base" ]; then
                echo "$file includes the runtime's private $inc"
            fi
            ;;
        esac
    done
done | grep . && failed=1
exit $failed
