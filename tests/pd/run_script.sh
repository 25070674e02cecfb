#!/usr/bin/env bash
# run_script.sh PD EXTDIR SCRIPT -- runs a kel trace script inside Pd and
# compares the trace with kel's (tests/scripts/NAME.out).
#
# The script is turned into a patch, drv.pd, that plays its lines one Pd
# clock tick apart, so that the deferred work a line queues runs before
# the next line, as under kel:
#   new NAME vark ARGS   makes [vark ARGS] and a [receive kel-NAME] into it
#                        (by messages to the patch, at that line's turn)
#   NAME MESSAGE         sends MESSAGE to kel-NAME
#   connect A O B I      connects two of those boxes
#   echo TEXT            prints TEXT through [print echo]
# several commands on a line are separated by ';'. Any other command, or a
# quote or a dollar in a line, stops the driver (exit 2): such a script is
# not one for Pd. The patch runs in headless Pd with VARK_PD_TRACE=all, in
# a folder holding the files of tests/scripts/NAME.files/, and what Pd
# prints is put in kel's trace form: "trace: box N.K: M" is the Nth box's
# outlet K, "error: ..." stays, "echo: bang" is an empty echo, any other
# line is a post. kel's expected trace is compared without its "dialog:"
# lines: Pd has no dialogs for vark, so every dialog is cancelled there
# (README, "vark in Pure Data").
# VARK_PD_PRELOAD, when set, is put in LD_PRELOAD for Pd (as run_pd.sh does).
set -u
if [ $# -ne 3 ]; then
    echo "usage: $0 PD EXTDIR SCRIPT" >&2
    exit 2
fi
pd=$1
extdir=$(cd "$2" && pwd)
script=$3
name=$(basename "$script" .kel)
srcdir=$(cd "$(dirname "$script")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/vark-pd-script-$name.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -d "$srcdir/$name.files" ]; then
    cp -R "$srcdir/$name.files/." "$work/"
fi

while IFS= read -r assignment; do
    export "${assignment%%=*}=${assignment#*=}"
done < <(sed -n 's/^# environment: *\([A-Za-z_][A-Za-z0-9_]*=.*\)$/\1/p' "$script")

# The patch, and the box names in the order they are made (one a line).
if ! awk -v patch="$work/drv.pd" -v names="$work/.names" '
    function fail(why) { print "run_script: " why ": " $0 > "/dev/stderr"; bad = 1; exit 2 }
    function esc(s) { gsub(/,/, " \\, ", s); return s }
    /^[ \t]*(#|$)/ { next }
    {
        if ($0 ~ /["$\\]/) fail("not for Pd")
        n = split($0, cmds, ";")
        text = ""
        for (c = 1; c <= n; c++) {
            m = split(cmds[c], w, " ")
            if (m == 0) continue
            rest = cmds[c]; sub(/^[ \t]*[^ \t]+[ \t]*/, "", rest)
            if (w[1] == "new") {
                if (w[3] != "vark") fail("only vark boxes")
                box[w[2]] = dyn
                args = rest; sub(/^[^ \t]+[ \t]+vark[ \t]*/, "", args)
                text = text " \\; pd-drv.pd obj 300 " (10 + 25 * dyn) " vark " esc(args)
                text = text " \\; pd-drv.pd obj 500 " (10 + 25 * dyn) " r kel-" w[2]
                text = text " \\; pd-drv.pd connect " (dyn + 1) " 0 " dyn " 0"
                order[++made] = w[2]
                dyn += 2
            } else if (w[1] == "echo") {
                text = text " \\; kel-echo " esc(rest)
            } else if (w[1] == "connect") {
                if (!(w[2] in box) || !(w[4] in box)) fail("connect between vark boxes only")
                text = text " \\; pd-drv.pd connect " box[w[2]] " " w[3] " " box[w[4]] " " w[5]
            } else if (w[1] in box) {
                text = text " \\; kel-" w[1] " " esc(rest)
            } else {
                fail("not for Pd")
            }
        }
        line[++lines] = text
    }
    BEGIN { dyn = 0 }
    END {
        if (bad) exit 2
        for (i = 1; i <= made; i++) print order[i] > names
        # Fixed objects: 0 loadbang, 1 [r kel-echo], 2 [print echo]; then a
        # [delay 1] and a message per line, then the end. Boxes made by the
        # lines come after all of these.
        first = 3 + 2 * lines + 2
        print "#N canvas 0 50 700 500 12;" > patch
        print "#X obj 10 10 loadbang;" > patch
        print "#X obj 10 40 r kel-echo;" > patch
        print "#X obj 10 70 print echo;" > patch
        for (i = 1; i <= lines; i++) {
            t = line[i]
            print "#X obj 100 " (10 + 25 * i) " delay 1;" > patch
            out = ""
            rest = t
            # Box numbers in the text count from the first made box.
            while (match(rest, /(obj|connect) [0-9 ]+/)) {
                out = out substr(rest, 1, RSTART - 1)
                seg = substr(rest, RSTART, RLENGTH)
                rest = substr(rest, RSTART + RLENGTH)
                k = split(seg, p, " ")
                if (p[1] == "connect") {
                    seg = "connect " (p[2] + first) " " p[3] " " (p[4] + first) " " p[5] " "
                }
                out = out seg
            }
            print "#X msg 100 " (10 + 25 * i) " " out rest ";" > patch
        }
        print "#X obj 100 " (10 + 25 * (lines + 1)) " delay 1;" > patch
        print "#X msg 100 " (10 + 25 * (lines + 1)) " \\; pd quit;" > patch
        print "#X connect 1 0 2 0;" > patch
        prev = 0
        for (i = 1; i <= lines + 1; i++) {
            d = 3 + 2 * (i - 1)
            print "#X connect " prev " 0 " d " 0;" > patch
            print "#X connect " d " 0 " (d + 1) " 0;" > patch
            prev = d
        }
    }' "$script"; then
    exit 2
fi

(cd "$work" && VARK_PD_TRACE=all LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -stderr -path "$extdir" \
    -open "$work/drv.pd" </dev/null >"$work/.stdout" 2>"$work/.stderr")
status=$?
cat "$work/.stdout" >>"$work/.stderr"
awk -v names="$work/.names" '
    BEGIN { while ((getline n < names) > 0) name[++count] = n }
    /^trace: patch modified$/ { next }
    /^trace: box [0-9]+\./ {
        s = substr($0, 12); dot = index(s, ".")
        print name[substr(s, 1, dot - 1) + 0] substr(s, dot)
        next
    }
    /^echo: bang$/ { print "echo:"; next }
    /^(echo|error): / { print; next }
    { print "post: " $0 }' "$work/.stderr" >"$work/.trace"
grep -v '^dialog: ' "$srcdir/$name.out" >"$work/.expected"

failed=0
if ! diff -u --label "$name.out (kel, without dialogs)" --label "$name (pd)" "$work/.expected" "$work/.trace"; then
    failed=1
fi
if [ "$status" -ne 0 ]; then
    echo "pd exited with status $status"
    failed=1
fi
exit $failed
