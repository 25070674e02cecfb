#!/usr/bin/env bash
# run_gui.sh PD EXTDIR STEPS -- runs a patch in Pd with its GUI, under a
# virtual X server, with a plugin playing the user, and compares the log.
#
# For STEPS = DIR/NAME.steps, the patch DIR/NAME.pd and the files of
# DIR/NAME.files/ (when that folder exists) are copied into WORK/patch/;
# the test plugin (DIR/vark_gui_test-plugin.tcl) goes to WORK/plugin/, a
# folder of Pd's search path, where Pd's GUI loads it. Pd runs from
# WORK/cwd as
#     xvfb-run -a pd -noprefs -nrt -nosound -nomidi -path EXTDIR
#         -path WORK/plugin -open WORK/patch/NAME.pd
# The plugin plays the steps and writes what Pd's console and the windows
# show to a log, with WORK written as WORK, which must equal NAME.out; Pd
# must exit with status 0 (the steps end it). Pd is stopped after 90 s.
# Each file of NAME.expect/, when that folder exists, must be in
# WORK/patch/ after the run, byte for byte.
#
# Without xvfb-run, Pd's GUI or a name for localhost the test is skipped
# (exit status 77) with a line that says so. VARK_PD_PRELOAD, when set, is
# put in LD_PRELOAD for Pd (the sanitizers' runtimes for an instrumented
# external).
set -u
. "$(dirname "$0")/common.sh"

if [ $# -ne 3 ]; then
    echo "usage: $0 PD EXTDIR STEPS" >&2
    exit 2
fi
pd=$1
extdir=$(cd "$2" && pwd)
steps=$3
name=$(basename "$steps" .steps)
srcdir=$(cd "$(dirname "$steps")" && pwd)

if ! command -v xvfb-run >/dev/null; then
    echo "skipped: xvfb-run not found (Debian's xvfb); the Pd GUI test $name did not run"
    exit 77
fi
pdbin=$(readlink -f "$(command -v "$pd")")
if [ ! -f "$(dirname "$pdbin")/../tcl/pd-gui.tcl" ] && [ ! -f /usr/lib/puredata/tcl/pd-gui.tcl ]; then
    echo "skipped: Pd's GUI not found (Debian's puredata-gui); the Pd GUI test $name did not run"
    exit 77
fi
if ! command -v wish >/dev/null; then
    echo "skipped: wish not found (Tk, for Pd's GUI); the Pd GUI test $name did not run"
    exit 77
fi
# Pd and its GUI meet over TCP on localhost.
if ! getent hosts localhost >/dev/null; then
    echo "skipped: the name localhost does not resolve (no /etc/hosts?); the Pd GUI test $name did not run"
    exit 77
fi

pd_work_make gui "$name" "$srcdir/$name.pd" "$srcdir"
mkdir -p "$work/plugin"
cp "$srcdir/vark_gui_test-plugin.tcl" "$work/plugin/"

cd "$work/cwd"
VARK_GUI_STEPS="$srcdir/$name.steps" VARK_GUI_LOG="$work/.log" VARK_GUI_WORK="$work" \
    timeout 90 xvfb-run -a env LD_PRELOAD="${VARK_PD_PRELOAD:-}" "$pd" -noprefs -nrt -nosound -nomidi \
    -path "$extdir" -path "$work/plugin" -open "$work/patch/$name.pd" \
    </dev/null >"$work/.stdout" 2>&1
status=$?

failed=0
touch "$work/.log"
if ! diff -u --label "$name.out (expected)" --label "$name.out (pd)" "$srcdir/$name.out" "$work/.log"; then
    failed=1
fi
if [ "$status" -ne 0 ]; then
    echo "pd exited with status $status:"
    cat "$work/.stdout"
    failed=1
fi
pd_check_expect "$srcdir" "$name"
exit $failed
