#!/usr/bin/env bash
# setup_test.sh -- tools/setup.sh with packages pretended away (and the
# others pretended there, so that it holds on any machine), as a user
# who may not install (it must stop with the exact command) and as root
# through a stand-in apt-get that logs what it was asked. Exits 1 on the
# first case that does not hold.
set -u
# The cases set what they need; what the caller's environment says (VARK_SETUP=no
# make test, say) must not reach them.
unset VARK_SETUP VARK_SETUP_AS VARK_SETUP_APT_GET VARK_SETUP_PRETEND_MISSING
setup=$(cd "$(dirname "$0")/../../tools" && pwd)/setup.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/apt-get" <<'END'
#!/bin/sh
echo "$*" >>"$APT_LOG"
END
chmod +x "$work/apt-get"
export APT_LOG=$work/apt.log

failed=0
# check NAME WANT_STATUS WANT_OUTPUT_GLOB COMMAND...: the output must match the glob.
check() {
    local name=$1 want=$2 glob=$3
    shift 3
    local out status
    out=$("$@" 2>&1)
    status=$?
    # shellcheck disable=SC2053
    if [ "$status" != "$want" ] || [[ $out != $glob ]]; then
        echo "FAILED $name: status $status (want $want), output:"
        echo "$out"
        failed=1
    fi
}

cmd='apt-get update && apt-get install -y --no-install-recommends'
check "no right to install: the exact command" 1 "*
    $cmd puredata-core xvfb
*VARK_SETUP=no make test*" \
    env VARK_SETUP_AS=none VARK_SETUP_PRETEND_MISSING="puredata-core xvfb" "$setup" test
check "no right to install: clang's runtimes come with clang" 1 "*
    $cmd clang libclang-rt-*-dev
*" \
    env VARK_SETUP_AS=none VARK_SETUP_PRETEND_MISSING="clang" "$setup" test
check "make run needs no Pd" 0 "" \
    env VARK_SETUP_AS=none VARK_SETUP_PRETEND_MISSING="puredata-core xvfb" "$setup" run
check "make run needs no GoogleTest" 0 "" \
    env VARK_SETUP_AS=none VARK_SETUP_PRETEND_MISSING="libgtest-dev clang" "$setup" run
check "make run needs CMake" 1 "*
    $cmd cmake" \
    env VARK_SETUP_AS=none VARK_SETUP_PRETEND_MISSING="cmake libgtest-dev" "$setup" run
check "VARK_SETUP=no does nothing" 0 "" \
    env VARK_SETUP=no VARK_SETUP_AS=none VARK_SETUP_PRETEND_MISSING=cmake "$setup" run

# As root: apt-get is asked, then the checks run again. The package stays
# pretended away, so a wanted one is reported and the run goes on...
rm -f "$APT_LOG"
check "root: a wanted package that stays missing" 0 "*could not install*xauth*" \
    env VARK_SETUP_AS=root VARK_SETUP_APT_GET="$work/apt-get" VARK_SETUP_PRETEND_MISSING=xauth "$setup" test
if ! grep -q '^update' "$APT_LOG" || ! grep -q '^install -y -q --no-install-recommends .*xauth' "$APT_LOG"; then
    echo "FAILED root: apt-get was not asked to update and install xauth:"
    cat "$APT_LOG" 2>/dev/null
    failed=1
fi
# ...and a needed one stops it with the command.
rm -f "$APT_LOG"
check "root: a needed package that stays missing" 1 "*
    $cmd cmake" \
    env VARK_SETUP_AS=root VARK_SETUP_APT_GET="$work/apt-get" VARK_SETUP_PRETEND_MISSING=cmake "$setup" run
grep -q '^install -y -q --no-install-recommends cmake' "$APT_LOG" ||
    { echo "FAILED root: apt-get was not asked to install cmake"; failed=1; }
exit $failed
