# common.sh -- what the memory-limit tests share; sourced, not run.

# limits_check_possible NAME: exits 77 (skipped), saying so, when
# address-space limits cannot be tried here: without prlimit (util-linux).
# (Under AddressSanitizer, which reserves terabytes of address space, they
# cannot be tried either: the build registers these tests only without it.)
limits_check_possible() {
    if ! command -v prlimit >/dev/null; then
        echo "skipped: prlimit not found (util-linux); the memory-limit test $1 did not run"
        exit 77
    fi
}

# limits_work_make NAME: makes the run's folder (removed when the test
# exits) and goes there, with big.txt, a ledger of 200,000 entries, a copy
# of it to compare with (big.orig), and old.txt, a small older ledger.
limits_work_make() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1-limits.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
    awk 'BEGIN { for (i = 0; i < 200000; i++)
        printf "%d, %d item%d %d.5 tail;\n", i, (i * 7919) % 1000003, i % 977, i % 1000 }' >big.txt
    cp big.txt big.orig
    printf '1, an old entry;\n' >old.txt
}

# first_difference A B: the first line of B that differs from A's line at
# its place ("(end)" when B stops first); nothing when they are the same.
first_difference() {
    awk 'NR == FNR { want[FNR] = $0; n = FNR; next }
         { got = FNR; if ($0 != want[FNR] || FNR > n) { print; found = 1; exit } }
         END { if (!found && got < n) print "(end)" }' "$1" "$2"
}

# written_whole TRACE FILE PREFIX: true when FILE holds, a line an entry,
# as many entries as the ledger had when it was written: the number of the
# second trace line that is PREFIX and a number (the length asked after
# the write). A refused read leaves fewer entries to write, never a file
# cut.
written_whole() {
    local want
    want=$(sed -n "s/^$3\\([0-9][0-9]*\\)\$/\\1/p" "$1" | sed -n 2p)
    [ -n "$want" ] && [ "$(grep -c ';$' "$2")" = "$want" ] && [ "$(wc -l <"$2")" = "$want" ]
}
