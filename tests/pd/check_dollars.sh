#!/usr/bin/env bash
# check_dollars.sh PD EXTDIR -- `$0` and `$1` in a vark box's arguments
# survive saving, duplicating and cut-and-undo.
#
# An abstraction, bank.pd, holds [vark $0-bank 1] and [vark $1-names 1];
# top.pd uses it twice, as [bank A] and [bank B], and holds [vark $0-top 1]
# with its entries saved in the patch. A first Pd stores entries, saves
# top.pd and (from instance A) bank.pd, and quits; the files must hold the
# dollars as Pd escapes them. A second Pd opens top.pd again and stores an
# entry in each instance: each must dump only its own (a box saved with
# the value its dollar had would share a ledger with the other instance),
# and the top box its saved entry. A third patch, dup.pd, holding one
# [vark $0-d 1], is cut and undone (which leaves it selected), then
# duplicated, and saved: both boxes must keep `\$0-d`.
# VARK_PD_PRELOAD, when set, is put in LD_PRELOAD for Pd (as run_pd.sh does).
set -u
pd=$1
extdir=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vark-pd-dollars.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

cat >"$work/bank.pd" <<'PATCH'
#N canvas 0 50 450 300 12;
#X obj 10 10 namecanvas \$1-canvas;
#X obj 10 40 r \$1-in;
#X obj 10 70 vark \$0-bank 1;
#X obj 10 100 vark \$1-names 1;
#X obj 10 130 print \$1;
#X connect 1 0 2 0;
#X connect 1 0 3 0;
#X connect 2 0 4 0;
#X connect 3 0 4 0;
PATCH
cat >"$work/top.pd" <<'PATCH'
#N canvas 0 50 450 300 12;
#X obj 10 10 bank A;
#X obj 10 40 bank B;
#X obj 10 70 r top-in;
#X obj 10 100 vark \$0-top 1;
#X obj 10 130 print top;
#X connect 2 0 3 0;
#X connect 3 0 4 0;
PATCH
cat >"$work/dup.pd" <<'PATCH'
#N canvas 0 50 450 300 12;
#X obj 10 10 vark \$0-d 1;
PATCH

# run NAME MESSAGES: a patch whose loadbang sends MESSAGES (a message
# box's text), run in headless Pd from WORK; prints what Pd prints.
run() {
    {
        echo "#N canvas 0 50 450 300 12;"
        echo "#X obj 10 10 loadbang;"
        echo "#X msg 10 40 $2 \\; pd quit;"
        echo "#X connect 0 0 1 0;"
    } >"$work/$1.pd"
    (cd "$work" && LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -nrt -stderr \
        -path "$extdir" -open "$work/$1.pd" 2>&1 </dev/null)
}

# expect WHAT WANT GOT: fails unless GOT is WANT.
expect() {
    if [ "$2" != "$3" ]; then
        echo "$1:"
        diff -u --label expected --label got <(echo "$2") <(echo "$3")
        failed=1
    fi
}

got=$(run first '\; pd open top.pd . \; A-in store 1 10 11 \; B-in store 1 20 21
  \; top-in flags 1 0 \; top-in store 7 70 71 \; pd-top.pd menusave \; A-canvas menusave')
expect "the first run printed" "saved to: ./top.pd
saved to: ./bank.pd" "$got"
expect "the saved vark lines of top.pd" '#X obj 10 100 vark \$0-top 1;
#A flags 1 0;
#A 7 70 71;' "$(grep -e 'vark' -e '^#A' "$work/top.pd")"
expect "the saved vark lines of bank.pd" '#X obj 10 70 vark \$0-bank 1;
#X obj 10 100 vark \$1-names 1;' "$(grep 'vark' "$work/bank.pd")"

got=$(run second '\; pd open top.pd . \; A-in store 1 12 13 \; B-in store 2 22 23
  \; A-in dump \; B-in dump \; top-in dump')
expect "the second run printed" "A: 12 13
A: 12 13
B: 22 23
B: 22 23
top: 70 71" "$got"

got=$(run third '\; pd open dup.pd . \; pd-dup.pd editmode 1 \; pd-dup.pd selectall
  \; pd-dup.pd cut \; pd-dup.pd undo \; pd-dup.pd duplicate
  \; pd-dup.pd menusave')
expect "the third run printed" "saved to: ./dup.pd" "$got"
expect "the vark lines of dup.pd, cut, undone and duplicated" '#X obj 10 10 vark \$0-d 1;
#X obj 20 20 vark \$0-d 1;' "$(grep 'vark' "$work/dup.pd")"
exit $failed
