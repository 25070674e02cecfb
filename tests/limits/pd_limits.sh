#!/usr/bin/env bash
# pd_limits.sh PD EXTDIR -- runs Pd with the external under a
# range of address-space limits on a patch that reads, stores into, sorts
# and writes a large ledger, and checks that Pd stays up.
#
# The patch reads a text file of 200,000 entries at load, then stores,
# sorts and writes it over an older file, then asks for its length and an
# entry; after that `; pd quit`. It runs once without a limit, then under
# each limit of a range (prlimit --as). A limit under which Pd cannot run
# even a patch whose vark box does nothing (Pd's own needs, not the
# external's) is passed over. Under every other limit:
#   - Pd quits when the patch says so (exit status 0: no signal, no abort,
#     no timeout);
#   - what it prints is the full run's, or the same up to its first
#     difference, which is a line saying memory ran out;
#   - the file read is as it was, and the file written holds its old bytes,
#     the full run's, or a whole ledger of as many entries as the patch
#     shows it had (a refused read leaves fewer), never a part.
# At least one limit must make the external refuse something.
#
# Without prlimit (util-linux) the test is skipped (exit status 77), saying
# so. Address-space limits cannot be set under AddressSanitizer: the build
# runs it only without.
set -u
. "$(dirname "$0")/common.sh"

if [ $# -ne 2 ]; then
    echo "usage: $0 PD EXTDIR" >&2
    exit 2
fi
pd=$1
extdir=$(cd "$2" && pwd)
limits_check_possible pd
limits_work_make pd
cat >session.pd <<'EOF'
#N canvas 0 50 450 300 12;
#X obj 10 10 loadbang;
#X msg 10 40 read big.txt;
#X obj 10 200 vark;
#X obj 10 230 print data;
#X obj 100 230 print read;
#X obj 150 10 delay 50;
#X msg 150 40 length \, store 7 seven \, sort -1 0 \, write out.txt;
#X obj 250 10 delay 100;
#X msg 250 40 length \, 7;
#X obj 350 10 delay 150;
#X msg 350 40 \; pd quit;
#X connect 0 0 1 0;
#X connect 0 0 5 0;
#X connect 0 0 7 0;
#X connect 0 0 9 0;
#X connect 1 0 2 0;
#X connect 5 0 6 0;
#X connect 6 0 2 0;
#X connect 7 0 8 0;
#X connect 8 0 2 0;
#X connect 9 0 10 0;
#X connect 2 0 3 0;
#X connect 2 2 4 0;
EOF
cat >idle.pd <<'EOF'
#N canvas 0 50 450 300 12;
#X obj 10 10 vark;
#X obj 350 10 loadbang;
#X obj 350 40 delay 150;
#X msg 350 70 \; pd quit;
#X connect 1 0 2 0;
#X connect 2 0 3 0;
EOF

# run_pd PATCH [LIMIT_BYTES]: Pd's status; what it printed in got.out.
run_pd() {
    local limit=()
    [ -n "${2:-}" ] && limit=(prlimit --as="$2")
    "${limit[@]}" timeout 60 "$pd" -batch -noprefs -stderr -path "$extdir" -open "$1" \
        </dev/null >got.out 2>&1
}

cp old.txt out.txt
run_pd session.pd
status=$?
cp got.out full.out
cp out.txt full.txt
if [ "$status" -ne 0 ] || cmp -s full.txt old.txt || ! grep -q 'finished, 200000 lines' full.out; then
    echo "the run without a limit did not go through (status $status):"
    head -20 full.out
    exit 1
fi

failed=0
ran=0
refused=0
for mb in 12 16 20 24 32 40 48 64 96 128 256; do
    bytes=$((mb * 1024 * 1024))
    what="limit $mb MiB:"
    if ! run_pd idle.pd "$bytes" || [ -s got.out ]; then
        continue # Pd itself cannot run in this much
    fi
    ran=$((ran + 1))
    cp old.txt out.txt
    run_pd session.pd "$bytes"
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "$what Pd did not quit as the patch asked (status $status)"
        head -5 got.out
        failed=1
        continue
    fi
    if ! cmp -s big.txt big.orig; then
        echo "$what the file read changed"
        failed=1
    fi
    if ! cmp -s out.txt old.txt && ! cmp -s out.txt full.txt && ! written_whole got.out out.txt 'data: '; then
        echo "$what the file written is neither the old one nor a whole new one ($(wc -c <out.txt) bytes)"
        failed=1
    fi
    if cmp -s got.out full.out; then
        continue
    fi
    differing=$(first_difference full.out got.out)
    case "$differing" in
    *"out of memory"*) refused=$((refused + 1)) ;;
    *)
        echo "$what the first difference is not an out-of-memory line: '$differing'"
        diff full.out got.out | head -6
        failed=1
        ;;
    esac
done

echo "$ran limits Pd could run in, $refused of them refused work"
if [ "$refused" -eq 0 ]; then
    echo "no limit made the external refuse anything"
    failed=1
fi
exit $failed
