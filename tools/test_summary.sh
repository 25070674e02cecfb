#!/usr/bin/env bash
# test_summary.sh BUILD_DIR ... -- the last line of `make test`: which parts
# of the suite did not run, and why.
#
# A part is skipped in one of two ways, and both leave a trace in the build
# folder: the configure leaves it out (CMake writes one line per part it
# left out, with why, to BUILD_DIR/skipped-parts.txt; a build that could not
# be made at all writes it there too), or a test finds at run time that
# what it needs is missing and prints a line "skipped: WHY" (or GoogleTest's
# "[  SKIPPED ]"); ctest keeps each test's output in
# BUILD_DIR/Testing/Temporary/LastTest.log. A reason met in several builds
# is named once.
#
# Prints "make test: every part ran and passed" or "make test: INCOMPLETE:
# ..., skipped: PART (WHY); ..." and exits 0 either way: the tests that ran
# passed. With VARK_REQUIRE_ALL=1 a skipped part makes the status 1.
set -u

reasons=()
add() {
    local r
    for r in "${reasons[@]+"${reasons[@]}"}"; do [ "$r" = "$1" ] && return; done
    reasons+=("$1")
}

for dir in "$@"; do
    [ -d "$dir" ] || continue
    if [ -f "$dir/skipped-parts.txt" ]; then
        while IFS= read -r line || [ -n "$line" ]; do [ -n "$line" ] && add "$line"; done <"$dir/skipped-parts.txt"
    fi
    log=$dir/Testing/Temporary/LastTest.log
    [ -f "$log" ] || continue
    # "skipped: WHY; the KIND test NAME did not run" becomes "the KIND tests (WHY)".
    while IFS= read -r line; do
        add "$line"
    done < <(sed -n 's/^skipped: //p' "$log" |
        sed 's/^\(.*\); the \(.*\) test [^ ]* did not run$/the \2 tests (\1)/')
    while IFS= read -r line; do
        add "GoogleTest test $line skipped"
    done < <(sed -n 's/^\[  SKIPPED \] \([A-Za-z_][^ ]*\).*/\1/p' "$log" | sort -u)
done

if [ ${#reasons[@]} -eq 0 ]; then
    echo "make test: every part ran and passed"
    exit 0
fi
text=
for r in "${reasons[@]}"; do text+="${text:+; }$r"; done
echo "make test: INCOMPLETE: what ran passed, but parts were skipped: $text"
[ "${VARK_REQUIRE_ALL:-}" = 1 ] && exit 1
exit 0
