#!/usr/bin/env bash
# run_script.sh PD EXTDIR SCRIPT TRANSLATE -- runs a kel trace script inside
# Pd and compares the trace with kel's (tests/scripts/NAME.out).
#
# TRANSLATE (script_to_patch, tests/pd/script_patch.h) turns the script
# into a patch, drv.pd, that plays its lines one Pd clock tick apart, so
# that the deferred work a line queues runs before the next line, as under
# kel; a script with a command Pd cannot play stops the driver (exit 2).
# The patch runs in headless Pd with VARK_PD_TRACE=all, in a folder
# holding the files of tests/scripts/NAME.files/, and what Pd prints is
# put in kel's trace form: "trace: box N.K: M" is the Nth vark box's outlet K, a message
# box's print line gets kel's "int"/"float"/"list" words back, "error: ..."
# stays, "echo: bang" is an empty echo, any other line is a post. kel's
# expected trace is compared without its "dialog:" lines (Pd has no
# dialogs for vark, so every dialog is cancelled there) and with a message
# box's empty list as a bang and a one-symbol list as a symbol, which is
# what Pd makes of them (README, "vark in Pure Data").
# VARK_PD_PRELOAD, when set, is put in LD_PRELOAD for Pd (as run_pd.sh does).
set -u
if [ $# -ne 4 ]; then
    echo "usage: $0 PD EXTDIR SCRIPT TRANSLATE" >&2
    exit 2
fi
pd=$1
extdir=$(cd "$2" && pwd)
script=$3
translate=$4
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
"$translate" "$script" "$work/drv.pd" "$work/.names" "$work/.msgs" || exit 2

(cd "$work" && VARK_PD_TRACE=all LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -nrt -stderr -path "$extdir" \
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
