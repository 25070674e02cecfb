#!/usr/bin/env bash
# check_deken.sh PD KEL DEKEN EXTDIR README LICENSE VERSION -- the archive
# for Pd's package manager installs a working vark, and one version shows
# everywhere.
#
# DEKEN (pd/deken.sh) packs the external and help patch of EXTDIR with
# README and LICENSE as version VERSION. The archive must be named
# vark[vVERSION](Linux-CPU-32).dek (CPU: this machine's, in deken's words),
# its .sha256 must check with sha256sum, and it must hold one top folder,
# vark/, with exactly the four files. Unpacked into an empty folder, with
# only that folder on Pd's path (-nostdpath: not even Pd's own folders), [vark] must create and the help patch
# open without Pd printing anything. The help patch must say it is updated
# for VERSION, and `kel --version` must give VERSION too.
# VARK_PD_PRELOAD, when set, is put in LD_PRELOAD for Pd (as run_pd.sh does).
set -u
pd=$1 kel=$2 deken=$3 extdir=$4 readme=$5 license=$6 version=$7
work=$(mktemp -d "${TMPDIR:-/tmp}/vark-pd-deken.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

case $(uname -m) in
x86_64) cpu=amd64 ;;
aarch64) cpu=arm64 ;;
i?86) cpu=i386 ;;
armv7*) cpu=armv7 ;;
*) cpu=$(uname -m) ;;
esac
name="vark[v$version](Linux-$cpu-32).dek"

made=$("$deken" "$work/out" "$version" "$extdir/vark.pd_linux" "$extdir/vark-help.pd" \
    "$readme" "$license") || {
    echo "deken.sh failed"
    exit 1
}
if [ "$made" != "$work/out/$name" ] || [ ! -f "$work/out/$name" ]; then
    echo "the archive is $made, not $work/out/$name"
    exit 1
fi
if ! (cd "$work/out" && sha256sum -c --quiet "$name.sha256"); then
    echo "$name.sha256 does not check"
    failed=1
fi

entries=$(cd "$work/out" && cmake -E tar tf "$name" | sort)
want="vark/
vark/LICENSE
vark/README.txt
vark/vark-help.pd
vark/vark.pd_linux"
if [ "$entries" != "$want" ]; then
    echo "the archive holds:"
    echo "$entries"
    failed=1
fi

mkdir "$work/unpacked" "$work/patch"
(cd "$work/unpacked" && cmake -E tar xf "$work/out/$name")
for f in LICENSE README.txt vark-help.pd vark.pd_linux; do
    src=$extdir/$f
    [ "$f" = LICENSE ] && src=$license
    [ "$f" = README.txt ] && src=$readme
    if ! cmp -s "$src" "$work/unpacked/vark/$f"; then
        echo "vark/$f in the archive is not $src"
        failed=1
    fi
done

cat >"$work/patch/use.pd" <<PATCH
#N canvas 0 50 450 300 12;
#X obj 10 10 loadbang;
#X obj 10 40 vark;
#X msg 10 70 \; pd open vark-help.pd $work/unpacked/vark \; pd-vark-help.pd menuclose 1 \; pd quit;
#X connect 0 0 2 0;
PATCH
printed=$(cd "$work/patch" && LD_PRELOAD=${VARK_PD_PRELOAD:-} timeout 60 "$pd" -batch -noprefs -nrt -nostdpath \
    -stderr -path "$work/unpacked" -open "$work/patch/use.pd" 2>&1 </dev/null)
status=$?
if [ -n "$printed" ] || [ "$status" -ne 0 ]; then
    echo "Pd with the unpacked archive on its path (status $status) printed:"
    echo "$printed"
    failed=1
fi

if ! grep -q "^#X text [0-9]* [0-9]* updated for vark version $version\(, f [0-9]*\)\?;" \
    "$work/unpacked/vark/vark-help.pd"; then
    echo "the help patch does not say it is updated for vark version $version"
    failed=1
fi
kel_version=$("$kel" --version | sed -n 1p)
if [ "$kel_version" != "kel $version" ]; then
    echo "kel --version says \"$kel_version\", not \"kel $version\""
    failed=1
fi
exit $failed
