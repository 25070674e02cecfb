#!/usr/bin/env bash
# summary_test.sh -- tools/test_summary.sh over made-up build folders: the
# parts a configure left out and the tests that skipped at run time are
# named once each, and a build with neither ends "every part ran".
set -u
summary=$(cd "$(dirname "$0")/../../tools" && pwd)/test_summary.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/summary-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
expect() {
    local name=$1 want=$2 got
    shift 2
    got=$("$@")
    if [ "$got" != "$want" ]; then
        printf 'FAILED %s:\n got: %s\nwant: %s\n' "$name" "$got" "$want"
        failed=1
    fi
}

mkdir -p "$work/full/Testing/Temporary" "$work/a/Testing/Temporary" "$work/b"
printf '1/1 Test: x\nOutput:\n----\nall well\n<end of output>\nTest Passed.\n' \
    >"$work/full/Testing/Temporary/LastTest.log"
: >"$work/full/skipped-parts.txt"
expect "nothing skipped" "make test: every part ran and passed" "$summary" "$work/full" "$work/none"

# The last line of the configure's list has no line end.
printf 'the Pd external (no m_pd.h)\nkel'"'"'s line editing (no libedit)' >"$work/a/skipped-parts.txt"
printf 'the Pd external (no m_pd.h)' >"$work/b/skipped-parts.txt"
cat >"$work/a/Testing/Temporary/LastTest.log" <<'END'
Output:
----------------------------------------------------------
skipped: xvfb-run not found (xvfb); the Pd GUI test gui_close did not run
<end of output>
Test Passed.
Output:
----------------------------------------------------------
skipped: xvfb-run not found (xvfb); the Pd GUI test gui_window did not run
<end of output>
Output:
[  SKIPPED ] files.unreadable (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] files.unreadable
END
want="make test: INCOMPLETE: what ran passed, but parts were skipped: the Pd external (no m_pd.h); kel's line editing (no libedit); the Pd GUI tests (xvfb-run not found (xvfb)); GoogleTest test files.unreadable skipped"
expect "skipped parts" "$want" "$summary" "$work/full" "$work/a" "$work/b"
VARK_REQUIRE_ALL=1 "$summary" "$work/a" >/dev/null && { echo "FAILED VARK_REQUIRE_ALL=1 gave status 0"; failed=1; }
exit $failed
