#!/usr/bin/env bash
# run_script.sh PD EXTDIR SCRIPT -- runs a kel trace script inside Pd and
# compares the trace with kel's (tests/scripts/NAME.out).
#
# The script is turned into a patch, drv.pd, that plays its lines one Pd
# clock tick apart, so that the deferred work a line queues runs before
# the next line, as under kel:
#   new NAME vark ARGS   makes [vark ARGS] and a [receive kel-NAME] into it
#                        (by messages to the patch, at that line's turn)
#   new NAME msg TEXT    a Pd message box of TEXT ($1..$9, commas), made
#                        with the patch; [list append 0 0 ...] before it
#                        gives a selector as $1 and 0 for a missing
#                        argument, as kel's message box does, and a
#                        [print msg.NAME] on its outlet traces it
#   NAME [MESSAGE]       sends MESSAGE (bang when none) to kel-NAME
#   connect / disconnect A O B I   between those boxes
#   echo TEXT            prints TEXT through [print echo]
# several commands on a line are separated by ';'. Any other command, a
# backslash, or a dollar outside a message box's text stops the driver
# (exit 2): such a script is not one for Pd. The patch runs in headless
# Pd with VARK_PD_TRACE=all, in a folder holding the files of
# tests/scripts/NAME.files/, and what Pd prints is put in kel's trace
# form: "trace: box N.K: M" is the Nth vark box's outlet K, a message
# box's print line gets kel's "int"/"float"/"list" words back, "error: ..."
# stays, "echo: bang" is an empty echo, any other line is a post. kel's
# expected trace is compared without its "dialog:" lines (Pd has no
# dialogs for vark, so every dialog is cancelled there) and with a message
# box's empty list as a bang and a one-symbol list as a symbol, which is
# what Pd makes of them (README, "vark in Pure Data").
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

# The patch, the vark box names in the order they are made (one a line)
# and the message box names.
if ! awk -v patch="$work/drv.pd" -v names="$work/.names" -v msgnames="$work/.msgs" '
    function fail(why) { print "run_script: " why ": " $0 > "/dev/stderr"; bad = 1; exit 2 }
    function esc(s) { gsub(/,/, " \\, ", s); return s }
    # Object numbers are written as @Dn@ (nth object made by the lines)
    # or @Sn@ (nth object after the fixed three) and resolved at the end.
    function inlet(b) { return (b in box) ? "@D" box[b] "@" : "@S" (msgbox[b] + 1) "@" }
    function outlet(b) { return (b in box) ? "@D" box[b] "@" : "@S" (msgbox[b] + 2) "@" }
    function known(b) { return (b in box) || (b in msgbox) }
    /^[ \t]*(#|$)/ { next }
    {
        if ($0 ~ /\\/) fail("not for Pd")
        n = split($0, cmds, ";")
        text = ""
        for (c = 1; c <= n; c++) {
            m = split(cmds[c], w, " ")
            if (m == 0) continue
            rest = cmds[c]; sub(/^[ \t]*[^ \t]+[ \t]*/, "", rest)
            if (w[1] != "new" && w[1] != "echo" && rest ~ /["$]/) fail("not for Pd")
            if (w[1] == "new" && w[3] == "vark") {
                if (known(w[2])) fail("a box made twice")
                if (rest ~ /["$]/) fail("not for Pd")
                box[w[2]] = dyn
                args = rest; sub(/^[^ \t]+[ \t]+vark[ \t]*/, "", args)
                text = text " \\; pd-drv.pd obj 300 " (10 + 25 * dyn) " vark " esc(args)
                text = text " \\; pd-drv.pd obj 500 " (10 + 25 * dyn) " r kel-" w[2]
                text = text " \\; pd-drv.pd connect @D" (dyn + 1) "@ 0 @D" dyn "@ 0"
                order[++made] = w[2]
                dyn += 2
            } else if (w[1] == "new" && w[3] == "msg") {
                # A message box is made with the patch: [r kel-NAME] into
                # [list append 0 ...] (a message with a selector gives it as
                # $1, and an argument not given is 0, as in kel), into the
                # box, whose outlet goes first to [print msg.NAME].
                if (known(w[2])) fail("a box made twice")
                if (rest ~ /"/) fail("not for Pd")
                content = rest; sub(/^[^ \t]+[ \t]+msg[ \t]*/, "", content)
                gsub(/\$/, "\\$", content)
                msgbox[w[2]] = 4 * msgs
                msgtext[msgs] = esc(content)
                msgname[msgs++] = w[2]
            } else if (w[1] == "echo") {
                if (rest ~ /\$/) fail("not for Pd")
                text = text " \\; kel-echo " (rest == "" ? "bang" : esc(rest))
            } else if (w[1] == "connect" || w[1] == "disconnect") {
                if (m != 5 || !known(w[2]) || !known(w[4])) fail("not for Pd")
                text = text " \\; pd-drv.pd " w[1] " " outlet(w[2]) " " w[3] " " inlet(w[4]) " " w[5]
            } else if (known(w[1])) {
                text = text " \\; kel-" w[1] " " (rest == "" ? "bang" : esc(rest))
            } else {
                fail("not for Pd")
            }
        }
        line[++lines] = text
    }
    BEGIN { dyn = 0; msgs = 0 }
    END {
        if (bad) exit 2
        for (i = 1; i <= made; i++) print order[i] > names
        for (i = 0; i < msgs; i++) print msgname[i] > msgnames
        close(msgnames)
        # Fixed objects: 0 loadbang, 1 [r kel-echo], 2 [print echo]; four
        # for each message box; then a [delay 1] and a message per line,
        # then the end. Boxes made by the lines come after all of these.
        chain = 3 + 4 * msgs
        first = chain + 2 * lines + 2
        print "#N canvas 0 50 700 500 12;" > patch
        print "#X obj 10 10 loadbang;" > patch
        print "#X obj 10 40 r kel-echo;" > patch
        print "#X obj 10 70 print echo;" > patch
        for (i = 0; i < msgs; i++) {
            y = 100 + 25 * i
            print "#X obj 600 " y " r kel-" msgname[i] ";" > patch
            print "#X obj 700 " y " list append 0 0 0 0 0 0 0 0 0;" > patch
            print "#X msg 900 " y " " msgtext[i] ";" > patch
            print "#X obj 1100 " y " print msg." msgname[i] ";" > patch
        }
        for (i = 1; i <= lines; i++) {
            out = ""
            rest = line[i]
            while (match(rest, /@[DS][0-9]+@/)) {
                k = substr(rest, RSTART + 2, RLENGTH - 3) + 0
                out = out substr(rest, 1, RSTART - 1) (substr(rest, RSTART + 1, 1) == "D" ? first + k : 3 + k)
                rest = substr(rest, RSTART + RLENGTH)
            }
            print "#X obj 100 " (10 + 25 * i) " delay 1;" > patch
            print "#X msg 100 " (10 + 25 * i) " " out rest ";" > patch
        }
        print "#X obj 100 " (10 + 25 * (lines + 1)) " delay 1;" > patch
        print "#X msg 100 " (10 + 25 * (lines + 1)) " \\; pd quit;" > patch
        print "#X connect 1 0 2 0;" > patch
        for (i = 0; i < msgs; i++) {
            b = 3 + 4 * i
            print "#X connect " b " 0 " (b + 1) " 0;" > patch
            print "#X connect " (b + 1) " 0 " (b + 2) " 0;" > patch
            print "#X connect " (b + 2) " 0 " (b + 3) " 0;" > patch
        }
        prev = 0
        for (i = 1; i <= lines + 1; i++) {
            d = chain + 2 * (i - 1)
            print "#X connect " prev " 0 " d " 0;" > patch
            print "#X connect " d " 0 " (d + 1) " 0;" > patch
            prev = d
        }
    }' "$script"; then
    exit 2
fi
touch "$work/.msgs"

(cd "$work" && VARK_PD_TRACE=all LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -stderr -path "$extdir" \
    -open "$work/drv.pd" </dev/null >"$work/.stdout" 2>"$work/.stderr")
status=$?
cat "$work/.stdout" >>"$work/.stderr"
awk -v names="$work/.names" '
    function number(a) { return a ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ }
    BEGIN { while ((getline n < names) > 0) name[++count] = n }
    /^trace: patch modified$/ { next }
    /^trace: box [0-9]+\./ {
        s = substr($0, 12); dot = index(s, ".")
        print name[substr(s, 1, dot - 1) + 0] substr(s, dot)
        next
    }
    # [print] leaves out "float" and the "list" of a list that starts with
    # a number; kel names them, and an integral number is an int there.
    /^msg\.[^ ]+: / {
        colon = index($0, ": ")
        box = substr($0, 5, colon - 5); body = substr($0, colon + 2)
        k = split(body, a, " ")
        if (k == 1 && number(a[1]))
            body = (a[1] == int(a[1]) ? "int " : "float ") body
        else if (k > 1 && number(a[1]))
            body = "list " body
        print box ".0: " body
        next
    }
    /^echo: bang$/ { print "echo:"; next }
    /^(echo|error): / { print; next }
    { print "post: " $0 }' "$work/.stderr" >"$work/.trace"
# kel's trace without its dialog lines, and with a message box's empty list
# and one-symbol list as Pd shows them (Pd makes them a bang and a symbol).
awk -v msgnames="$work/.msgs" '
    BEGIN { while ((getline n < msgnames) > 0) msg[n] = 1 }
    /^dialog: / { next }
    {
        dot = index($0, ".0: ")
        if (dot > 0 && (substr($0, 1, dot - 1) in msg)) {
            head = substr($0, 1, dot + 3); body = substr($0, dot + 4)
            if (body == "list") body = "bang"
            else if (body ~ /^list [^ ]+$/ && body !~ /^list [-+.0-9]/) sub(/^list/, "symbol", body)
            $0 = head body
        }
        print
    }' "$srcdir/$name.out" >"$work/.expected"

failed=0
if ! diff -u --label "$name.out (kel, without dialogs)" --label "$name (pd)" "$work/.expected" "$work/.trace"; then
    failed=1
fi
if [ "$status" -ne 0 ]; then
    echo "pd exited with status $status"
    failed=1
fi
exit $failed
