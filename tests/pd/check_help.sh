#!/usr/bin/env bash
# check_help.sh PD EXTDIR -- the help patch opens cleanly, and each of its
# messages, sent to a vark as a user would click them from the top down,
# makes no error.
#
# The help patch is opened from EXTDIR (where it is installed with the
# external) and Pd must print nothing. Then a patch made from the help's
# message boxes sends them one by one (a clock tick apart, so deferred file
# work runs in between) to a [vark]; no line may start with "error:" and
# the file the help writes must have been read back.
# VARK_PD_PRELOAD, when set, is put in LD_PRELOAD for Pd (as run_pd.sh does).
set -u
pd=$1
extdir=$(cd "$2" && pwd)
help=$extdir/vark-help.pd
work=$(mktemp -d "${TMPDIR:-/tmp}/vark-pd-help.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

cat >"$work/open.pd" <<PATCH
#N canvas 0 50 450 300 12;
#X obj 10 10 loadbang;
#X msg 10 40 \; pd open vark-help.pd $extdir \; pd-vark-help.pd menuclose 1 \; pd quit;
#X connect 0 0 1 0;
PATCH
printed=$(cd "$work" && LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -stderr -path "$extdir" -open "$work/open.pd" 2>&1 </dev/null)
if [ -n "$printed" ]; then
    echo "opening the help patch printed:"
    echo "$printed"
    failed=1
fi

# One [delay] per message box of the help, chained; each fires its box's text.
{
    echo "#N canvas 0 50 450 300 12;"
    echo "#X obj 10 10 loadbang;"
    echo "#X obj 10 40 vark;"
    echo "#X obj 10 70 print data;"
    echo "#X connect 1 0 2 0;"
    n=3
    prev=0
    while IFS= read -r text; do
        echo "#X obj 100 10 delay 5;"
        echo "#X msg 100 40 $text;"
        echo "#X connect $prev 0 $n 0;"
        echo "#X connect $n 0 $((n + 1)) 0;"
        echo "#X connect $((n + 1)) 0 1 0;"
        prev=$n
        n=$((n + 2))
    done < <(sed -n 's/^#X msg [0-9]* [0-9]* \(.*\);$/\1/p' "$help")
    echo "#X obj 200 10 delay 5;"
    echo "#X msg 200 40 \; pd quit;"
    echo "#X connect $prev 0 $n 0;"
    echo "#X connect $n 0 $((n + 1)) 0;"
} >"$work/clicks.pd"
printed=$(cd "$work" && LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -stderr -path "$extdir" -open "$work/clicks.pd" 2>&1 </dev/null)
if grep -q -e '^error' -e "couldn't create" <<<"$printed"; then
    echo "the help's messages made errors:"
    echo "$printed"
    failed=1
fi
if ! grep -q '^vark: finished' <<<"$printed" || [ ! -f "$work/vark-help-example.txt" ]; then
    echo "the help's file was not written and read back:"
    echo "$printed"
    failed=1
fi
exit $failed
