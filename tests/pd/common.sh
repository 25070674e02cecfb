# common.sh -- what the Pd test runners share; sourced, not run.
#
# Every runner starts Pd with -nrt: a user without the right to real-time
# priority would otherwise find Pd's "priority ... scheduling failed" lines
# in the output that the tests compare.

# pd_work_make KIND NAME PATCH SRCDIR: makes the run's folder WORK (removed
# when the runner exits) with WORK/patch/NAME.pd, the files of
# SRCDIR/NAME.files/ beside it when that folder exists, a FIFO for each
# name of SRCDIR/NAME.fifos (one a line, relative to WORK/patch; git can't
# hold one), and WORK/cwd.
pd_work_make() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/vark-$1-$2.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/patch" "$work/cwd"
    cp "$3" "$work/patch/$2.pd"
    if [ -d "$4/$2.files" ]; then
        cp -R "$4/$2.files/." "$work/patch/"
    fi
    if [ -f "$4/$2.fifos" ]; then
        while IFS= read -r fifo; do
            mkdir -p "$work/patch/$(dirname "$fifo")"
            mkfifo "$work/patch/$fifo"
        done <"$4/$2.fifos"
    fi
}

# pd_check_expect SRCDIR NAME: each file of SRCDIR/NAME.expect/, when that
# folder exists, must be in WORK/patch/ byte for byte; sets failed=1 if not.
pd_check_expect() {
    if [ -d "$1/$2.expect" ]; then
        for want in "$1/$2.expect"/*; do
            file=$(basename "$want")
            if ! cmp "$want" "$work/patch/$file"; then
                echo "$file is not as expected"
                failed=1
            fi
        done
    fi
}
