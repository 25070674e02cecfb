#!/usr/bin/env bash
# kel_limits.sh KEL -- runs kel under a range of address-space
# limits over a session on a large ledger, and checks that running out of
# memory is survived.
#
# The session reads a ledger of 200,000 entries from a text file, stores
# into it, sorts it and writes it over an older file. It runs once without
# a limit, then under each limit of a range (prlimit --as) that starts
# below the size kel needs to start at all and ends above what the session
# needs. Under every limit:
#   - kel ends by itself (no signal, no abort): with the status of the
#     full run, or 1 when it could not start for want of memory (its one
#     line says so), or 127 when the system could not even load it (the
#     dynamic loader says why, nothing else runs);
#   - its trace is the full run's, or the same up to its first difference,
#     which is a line saying memory ran out;
#   - nothing goes to standard error but the loader's line;
#   - the file read is as it was, and the file written holds its old bytes,
#     the full run's, or a whole ledger of as many entries as the trace
#     shows it had (a refused read leaves fewer), never a part.
# The range must show each outcome at least once: a run that could not
# start, a run that refused something, a run like the full one.
#
# Without prlimit (util-linux) the test is skipped (exit status 77), saying
# so. Address-space limits cannot be set under AddressSanitizer, which
# reserves terabytes of address space: the build runs it only without.
set -u
. "$(dirname "$0")/common.sh"

if [ $# -ne 1 ]; then
    echo "usage: $0 KEL" >&2
    exit 2
fi
kel=$1
limits_check_possible kel
limits_work_make kel
cat >session.kel <<'EOF'
new a vark
a read big.txt
a length
a store 7 seven
a sort -1 0
a length
a write out.txt
a 7
EOF

cp old.txt out.txt
"$kel" session.kel >full.out 2>full.err </dev/null
full_status=$?
cp out.txt full.txt
if [ "$full_status" -ne 0 ] || [ -s full.err ] || cmp -s full.txt old.txt; then
    echo "the run without a limit did not go through (status $full_status):"
    cat full.err full.out | head -20
    exit 1
fi

failed=0
not_started=0
refused=0
whole=0
for mb in 4 6 7 8 10 12 16 24 32 40 48 56 64 80 96 128 192 256; do
    cp old.txt out.txt
    prlimit --as=$((mb * 1024 * 1024)) "$kel" session.kel >got.out 2>got.err </dev/null
    status=$?
    what="limit $mb MiB:"
    if [ "$status" -eq 127 ]; then
        if [ -s got.out ] || ! grep -q 'error while loading shared libraries' got.err; then
            echo "$what status 127 that is not the loader's"
            cat got.err got.out | head -5
            failed=1
        fi
        not_started=$((not_started + 1))
        continue
    fi
    if [ "$status" -gt 128 ]; then
        echo "$what kel ended with signal $((status - 128))"
        cat got.err | head -5
        failed=1
        continue
    fi
    if [ -s got.err ]; then
        echo "$what standard error is not empty:"
        head -5 got.err
        failed=1
    fi
    if ! cmp -s big.txt big.orig; then
        echo "$what the file read changed"
        failed=1
    fi
    if ! cmp -s out.txt old.txt && ! cmp -s out.txt full.txt && ! written_whole got.out out.txt 'a\.0: int '; then
        echo "$what the file written is neither the old one nor a whole new one ($(wc -c <out.txt) bytes)"
        failed=1
    fi
    if cmp -s got.out full.out; then
        if [ "$status" -ne "$full_status" ]; then
            echo "$what the full trace with status $status"
            failed=1
        fi
        whole=$((whole + 1))
        continue
    fi
    # The first line that differs must say that memory ran out (a trace
    # that stops short of the full one differs by the line missing).
    differing=$(first_difference full.out got.out)
    case "$differing" in
    *"out of memory"*) ;;
    *)
        echo "$what the trace's first difference is not an out-of-memory line: '$differing'"
        diff full.out got.out | head -6
        failed=1
        ;;
    esac
    if [ "$status" -eq 1 ] && [ "$(head -1 got.out)" = "error: kel: out of memory" ]; then
        not_started=$((not_started + 1))
    elif [ "$status" -ne "$full_status" ]; then
        echo "$what status $status"
        failed=1
    else
        refused=$((refused + 1))
    fi
done

echo "$not_started runs could not start, $refused refused work, $whole ran whole"
if [ "$not_started" -eq 0 ] || [ "$refused" -eq 0 ] || [ "$whole" -eq 0 ]; then
    echo "the limits missed an outcome: $not_started could not start, $refused refused work, $whole ran whole"
    failed=1
fi
exit $failed
