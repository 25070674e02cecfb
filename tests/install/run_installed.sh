#!/usr/bin/env bash
# run_installed.sh BUILD_DIR -- installs the build into a fresh prefix and
# runs the installed kel without -m: it must find its own module, and the
# examples must be there. A build with the Pd external installs it and its
# help patch into lib/pd/extra/vark/, where Pd looks under a prefix.
set -u
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kel-install.XXXXXX")
prefix=$(cd "$prefix" && pwd -P) # as the program sees its own path
trap 'rm -rf "$prefix"' EXIT

if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    cat "$prefix.log"
    rm -f "$prefix.log"
    exit 1
fi
rm -f "$prefix.log"

failed=0
kel=$prefix/bin/kel
if [ ! -x "$kel" ]; then
    echo "no $kel"
    exit 1
fi
module=$("$kel" --version | sed -n 's/^module: //p')
case $module in
"$prefix"/*) [ -f "$module" ] || { echo "no module $module"; failed=1; } ;;
*) echo "installed kel would load $module, not its own"; failed=1 ;;
esac
if [ ! -f "$prefix/share/doc/vark/examples/store_recall.kel" ]; then
    echo "no examples installed under $prefix/share/doc/vark"
    failed=1
fi
if [ -f "$build/pd/vark.pd_linux" ]; then
    for f in vark.pd_linux vark-help.pd; do
        if ! cmp -s "$build/pd/$f" "$prefix/lib/pd/extra/vark/$f"; then
            echo "$f is not installed in $prefix/lib/pd/extra/vark"
            failed=1
        fi
    done
fi
cd "$prefix"
out=$("$kel" -e 'new a vark; a 1 x; a 1' 2>&1)
want=$'a.1: int 1\na.0: symbol x'
if [ "$out" != "$want" ]; then
    echo "installed kel printed:"
    echo "$out"
    failed=1
fi
exit $failed
