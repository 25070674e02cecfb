#!/usr/bin/env bash
# check_save_refused.sh PD EXTDIR -- a save with the patch that runs out of
# memory part way keeps the records before it, whole, and says so.
#
# The patch makes a canvas holding [vark small.txt] (40 entries, loaded at
# creation) and saves it with its entries. It runs once as it is, then
# once for each N of a range with the Nth allocation refused
# (KEL_FAIL_ALLOC=N, counted from the first message a box gets: here the
# `flags` just before the save). Each time Pd must quit by itself, and the
# saved file must be the full run's file with the last of the box's
# records missing, or none: never a record the full run does not have (a
# record cut short, which would recall its index when loaded instead of
# storing the entry). When records are missing the console says memory ran
# out. At least one run must keep some entries and lose the rest.
# VARK_PD_PRELOAD, when set, is put in LD_PRELOAD for Pd (as run_pd.sh does).
set -u
pd=$1
extdir=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vark-pd-save-refused.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

for i in $(seq 1 40); do
    echo "$i, $((i * 3)) x$i;"
done >small.txt
cat >save.pd <<'PATCH'
#N canvas 0 50 450 300 12;
#X obj 10 10 loadbang;
#X obj 10 40 pdcontrol;
#X msg 10 70 dir;
#X msg 10 100 \; pd menunew saved.pd \$1 \; pd-saved.pd obj 10 10 r feed \; pd-saved.pd obj 10 40 vark small.txt \; pd-saved.pd connect 0 0 1 0;
#X obj 100 10 delay 20;
#X msg 100 40 \; feed flags 1 0 \; pd-saved.pd menusave \; pd quit;
#X connect 0 0 2 0;
#X connect 2 0 1 0;
#X connect 1 0 3 0;
#X connect 0 0 4 0;
#X connect 4 0 5 0;
PATCH

# run [N]: Pd on save.pd (the Nth allocation refused when given); its
# status, with what it printed in got.out and the file it saved in saved.pd.
run() {
    rm -f saved.pd
    env ${1:+KEL_FAIL_ALLOC=$1} LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs \
        -nrt -stderr -path "$extdir" -open "$work/save.pd" </dev/null >got.out 2>&1
}

failed=0
if ! run || [ ! -f saved.pd ] || grep -q error got.out; then
    echo "the run without a refusal failed:"
    cat got.out
    exit 1
fi
mapfile -t full <saved.pd
if [ "$(grep -c '^#A ' saved.pd)" -ne 41 ]; then
    echo "the full save does not hold the flags and 40 entries"
    exit 1
fi

cut_inside=0
for n in $(seq 1 24); do
    if ! run "$n"; then
        echo "KEL_FAIL_ALLOC=$n: pd did not quit by itself"
        failed=1
        continue
    fi
    if [ ! -f saved.pd ]; then
        echo "KEL_FAIL_ALLOC=$n: nothing saved"
        failed=1
        continue
    fi
    mapfile -t got <saved.pd
    # The lines both share at the start and at the end; what lies between
    # in the full file must be the end of the box's records.
    head=0
    while [ "$head" -lt "${#got[@]}" ] && [ "$head" -lt "${#full[@]}" ] &&
          [ "${got[head]}" = "${full[head]}" ]; do
        head=$((head + 1))
    done
    tail=0
    while [ $((head + tail)) -lt "${#got[@]}" ] &&
          [ "${got[${#got[@]} - 1 - tail]}" = "${full[${#full[@]} - 1 - tail]}" ]; do
        tail=$((tail + 1))
    done
    lost=$((${#full[@]} - head - tail))
    if [ $((head + tail)) -ne "${#got[@]}" ] || [ "$lost" -lt 0 ]; then
        echo "KEL_FAIL_ALLOC=$n: the saved file has lines the full save does not:"
        diff <(printf '%s\n' "${full[@]}") saved.pd | head -5
        failed=1
        continue
    fi
    [ "$lost" -eq 0 ] && continue
    for ((k = head; k < head + lost; k++)); do
        if [[ "${full[k]}" != "#A "* ]]; then
            echo "KEL_FAIL_ALLOC=$n: the save lost a line that is not the box's: ${full[k]}"
            failed=1
        fi
    done
    if [[ "${full[head + lost]}" == "#A "* ]]; then
        echo "KEL_FAIL_ALLOC=$n: records after the lost ones were saved"
        failed=1
    fi
    if ! grep -q "out of memory" got.out; then
        echo "KEL_FAIL_ALLOC=$n: records were lost without a line saying so:"
        cat got.out
        failed=1
    fi
    if [ "$head" -gt 4 ]; then
        cut_inside=1
    fi
done
if [ "$cut_inside" -eq 0 ]; then
    echo "no refusal stopped the save between two entries: the test no longer reaches that path"
    failed=1
fi
exit "$failed"
