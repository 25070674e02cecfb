#!/usr/bin/env bash
# run_pd.sh PD EXTDIR PATCH [KEL] -- runs a patch in headless Pd and
# compares what it prints.
#
# The patch NAME.pd and the files of NAME.files/ (when that folder exists)
# are copied into WORK/patch/ (with the FIFOs NAME.fifos names made there), and Pd runs from another folder, WORK/cwd,
# as
#     pd -batch -noprefs -nrt -stderr -path EXTDIR -open WORK/patch/NAME.pd
# so that only our external is found and files can only be found relative
# to the patch. The patch must end itself (a "pd quit" message); Pd is
# stopped after 60 seconds otherwise. Everything Pd prints, with WORK
# written as WORK, must equal NAME.out, and Pd must exit with status 0.
# VARK_PD_TRACE=modified is set, so each time the external marks a patch
# modified the console says "trace: patch modified".
#
# Each file of NAME.expect/, when that folder exists, must be in WORK/patch/
# after the run, byte for byte.
#
# When NAME.compare exists (one file name a line) and KEL is given, the
# script NAME.kel is run by kel in WORK/kel/ (with NAME.files/ copied
# there too) and each named file must be byte-identical in both folders.
#
# VARK_PD_PRELOAD, when set, is put in LD_PRELOAD for Pd (the sanitizers'
# runtimes for an instrumented external).
set -u
. "$(dirname "$0")/common.sh"

if [ $# -lt 3 ]; then
    echo "usage: $0 PD EXTDIR PATCH [KEL]" >&2
    exit 2
fi
pd=$1
extdir=$(cd "$2" && pwd)
patch=$3
kel=${4:-}
if [ -n "$kel" ]; then
    kel=$(cd "$(dirname "$kel")" && pwd)/$(basename "$kel")
fi
name=$(basename "$patch" .pd)
srcdir=$(cd "$(dirname "$patch")" && pwd)

pd_work_make pd "$name" "$patch" "$srcdir"

cd "$work/cwd"
VARK_PD_TRACE=modified LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -nrt -stderr \
    -path "$extdir" -open "$work/patch/$name.pd" </dev/null >"$work/.stdout" 2>"$work/.stderr"
status=$?
cat "$work/.stdout" >>"$work/.stderr"
sed -e "s|$work|WORK|g" "$work/.stderr" >"$work/.printed"

failed=0
if ! diff -u --label "$name.out (expected)" --label "$name.out (pd)" "$srcdir/$name.out" "$work/.printed"; then
    failed=1
fi
if [ "$status" -ne 0 ]; then
    echo "pd exited with status $status"
    failed=1
fi

pd_check_expect "$srcdir" "$name"

if [ -f "$srcdir/$name.compare" ] && [ -n "$kel" ]; then
    mkdir -p "$work/kel"
    if [ -d "$srcdir/$name.files" ]; then
        cp -R "$srcdir/$name.files/." "$work/kel/"
    fi
    cp "$srcdir/$name.kel" "$work/kel/"
    if ! (cd "$work/kel" && "$kel" "$name.kel" >"$work/.kel" 2>&1 </dev/null); then
        echo "kel $name.kel failed:"
        cat "$work/.kel"
        failed=1
    fi
    while IFS= read -r file; do
        [ -z "$file" ] && continue
        if ! cmp "$work/patch/$file" "$work/kel/$file"; then
            echo "$file differs between Pd and kel"
            failed=1
        fi
    done <"$srcdir/$name.compare"
fi
exit $failed
