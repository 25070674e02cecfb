#!/usr/bin/env bash
# check_help.sh PD EXTDIR -- the help patch is laid out cleanly, opens
# cleanly, and each of its message boxes, clicked in turn, does what the
# patch says.
#
# - check_help_layout.py: no two boxes or comments of a canvas overlap, all
#   lie inside their window's width, no comment holds a number Pd rewrites
#   (the script tells what it can and cannot see).
# - Opened from EXTDIR (where it is installed with the external), the help
#   patch makes Pd print nothing.
# - A copy whose /tmp/ (where the examples write) is this run's own folder
#   is clicked through by help_driver.py: the patch and every subpatch
#   opened, each message box clicked with Pd's mouse messages, in file
#   order, 5 ms apart. Pd may print no error that the patch does not
#   announce in a comment, and what it prints, with the run's folder as
#   /tmp/, must equal help.out.
# VARK_PD_PRELOAD, when set, is put in LD_PRELOAD for Pd (as run_pd.sh does).
set -u
pd=$1
extdir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
help=$extdir/vark-help.pd
work=$(mktemp -d "${TMPDIR:-/tmp}/vark-pd-help.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

if ! python3 "$here/check_help_layout.py" "$help"; then
    echo "the help patch's layout has the faults above"
    failed=1
fi

# A message box splits its text at spaces: the folder goes in as a link
# whose path has none (the checkout's may).
ln -s "$extdir" "$work/ext"
cat >"$work/open.pd" <<PATCH
#N canvas 0 50 450 300 12;
#X obj 10 10 loadbang;
#X msg 10 40 \; pd open vark-help.pd $work/ext \; pd-vark-help.pd menuclose 1 \; pd quit;
#X connect 0 0 1 0;
PATCH
printed=$(cd "$work" && LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -nrt -stderr -path "$extdir" -open "$work/open.pd" 2>&1 </dev/null)
if [ -n "$printed" ]; then
    echo "opening the help patch printed:"
    echo "$printed"
    failed=1
fi

mkdir "$work/clicks" "$work/tmp"
sed "s|/tmp/|$work/tmp/|g" "$help" >"$work/clicks/vark-help.pd"
python3 "$here/help_driver.py" "$work/clicks/vark-help.pd" "$work/drv.pd"
(cd "$work" && LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -nrt -stderr -path "$extdir" \
    -open "$work/drv.pd" </dev/null >"$work/.printed" 2>&1)
status=$?
sed -i "s|$work/tmp/|/tmp/|g" "$work/.printed"
if [ "$status" -ne 0 ]; then
    echo "pd exited with status $status"
    failed=1
fi
if ! python3 "$here/help_driver.py" --errors "$help" "$work/.printed" >"$work/.bad"; then
    echo "clicking through the help patch made errors it does not announce:"
    cat "$work/.bad"
    failed=1
fi
if ! diff -u --label "help.out (expected)" --label "help.out (pd)" "$here/help.out" "$work/.printed"; then
    failed=1
fi
exit $failed
