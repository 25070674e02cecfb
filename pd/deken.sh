#!/usr/bin/env bash
# deken.sh OUTDIR VERSION EXTERNAL HELP README LICENSE -- packs the Pd
# external the way Pd's package manager (Help > Find externals) takes it.
#
# Makes OUTDIR/vark[vVERSION](OS-CPU-FLOATSIZE).dek, a zip archive whose one
# top folder, vark/, holds the external, its help patch, README.txt and
# LICENSE, and beside it the archive's .sha256 (sha256sum's line), and
# prints the archive's path. The platform in the name is read from what the
# build made: the OS from the external's suffix, the CPU from its ELF
# header, the float size from its calls into Pd (an external for Pd's
# 64-bit floats registers its classes with class_new64). The archive is
# made with CMake's own zip writer, so nothing beyond the build's tools is
# needed.
set -eu
if [ $# -ne 6 ]; then
    echo "usage: $0 OUTDIR VERSION EXTERNAL HELP README LICENSE" >&2
    exit 2
fi
outdir=$1 version=$2 external=$3 help=$4 readme=$5 license=$6

case $external in
*.pd_linux) os=Linux ;;
*)
    echo "deken.sh: $external: not a Linux external (.pd_linux)" >&2
    exit 1
    ;;
esac
# e_machine, at byte 18 of the ELF header, little-endian on these machines.
machine=$(od -An -t u2 -j 18 -N 2 "$external" | tr -d ' ')
case $machine in
62) cpu=amd64 ;;
3) cpu=i386 ;;
183) cpu=arm64 ;;
40) cpu=armv7 ;;
*)
    echo "deken.sh: $external: a CPU (ELF machine $machine) this script does not name" >&2
    exit 1
    ;;
esac
if nm -D --undefined-only "$external" | grep -q ' class_new64$'; then
    floatsize=64
else
    floatsize=32
fi

name="vark[v$version]($os-$cpu-$floatsize).dek"
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/vark-deken.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/vark"
cp "$external" "$stage/vark/vark.pd_linux"
cp "$help" "$stage/vark/vark-help.pd"
cp "$readme" "$stage/vark/README.txt"
cp "$license" "$stage/vark/LICENSE"
rm -f "$outdir/$name" "$outdir/$name.sha256"
(cd "$stage" && cmake -E tar cf "$outdir/$name" --format=zip vark)
(cd "$outdir" && sha256sum "$name" >"$name.sha256")
echo "$outdir/$name"
