#!/usr/bin/env bash
# run_trace.sh KEL SCRIPT -- runs a kel script and compares its trace.
#
# The script runs as `kel NAME.kel` in a fresh temporary working directory,
# so that file names in the trace do not depend on where the tree is. The
# files of tests/scripts/NAME.files/, when that folder exists, are copied
# there first. Standard output must equal tests/scripts/NAME.out, standard
# error must be empty (a sanitizer report lands there), and the exit status
# must be the one the script names in a comment line
#     # exit status: N
# (0 when it names none). A comment line
#     # more scripts: A B ...
# names further scripts for kel's command line, after NAME.kel, and
#     # environment: VAR=VALUE
# sets a variable for kel (one a line; VALUE runs to the line's end), and
#     # options: ARG ...
# gives kel options before NAME.kel (words split at blanks).
#
# Exits 0 when all of that holds; otherwise prints what differs and exits 1.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 KEL SCRIPT" >&2
    exit 2
fi
kel=$1
script=$2
name=$(basename "$script" .kel)
srcdir=$(cd "$(dirname "$script")" && pwd)
expected=$srcdir/$name.out

if [ ! -f "$expected" ]; then
    echo "no expected trace $expected" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kel-trace-$name.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$script" "$work/$name.kel"
if [ -d "$srcdir/$name.files" ]; then
    cp -R "$srcdir/$name.files/." "$work/"
fi

want_status=$(sed -n 's/^# exit status: *\([0-9][0-9]*\) *$/\1/p' "$script" | head -n 1)
want_status=${want_status:-0}
read -r -a more <<<"$(sed -n 's/^# more scripts: *//p' "$script" | head -n 1)"
read -r -a opts <<<"$(sed -n 's/^# options: *//p' "$script" | head -n 1)"

# The user's own editor settings never reach a test.
unset VISUAL EDITOR
while IFS= read -r assignment; do
    export "${assignment%%=*}=${assignment#*=}"
done < <(sed -n 's/^# environment: *\([A-Za-z_][A-Za-z0-9_]*=.*\)$/\1/p' "$script")

cd "$work"
timeout 120 "$kel" "${opts[@]}" "$name.kel" "${more[@]}" </dev/null >"$work/.stdout" 2>"$work/.stderr"
status=$?

failed=0
if ! diff -u --label "$name.out (expected)" --label "$name.out (kel)" "$expected" "$work/.stdout"; then
    failed=1
fi
if [ -s "$work/.stderr" ]; then
    echo "standard error was not empty:"
    cat "$work/.stderr"
    failed=1
fi
if [ "$status" -ne "$want_status" ]; then
    echo "exit status $status, expected $want_status"
    failed=1
fi
exit $failed
