#!/usr/bin/env bash
# check_symbols.sh NM EXTERNAL RUNTIME_OBJECT PD_PROGRAM -- the external
# and Pd cannot bind to each other's functions.
#
# - The external exports vark_setup and nothing else.
# - The runtime half (the renamed object linked into the external)
#   defines no name that Pd's program exports, so no call of the Pd half
#   (or of Pd) can reach the runtime's gensym, post, binbuf_new, ...
# - The runtime half leaves no call open that Pd's program could answer,
#   so none of its calls can reach Pd's functions.
# - No call of the runtime half is left open (renamed names all resolve
#   inside the external): nothing of the runtime was left out of it.
set -u
nm=$1 external=$2 runtime=$3 pd=$4
pd=$(readlink -f "$pd")
failed=0

exported=$("$nm" -D --defined-only "$external" | awk '{ print $3 }' | sort -u | tr '\n' ' ')
if [ "$exported" != "vark_setup " ]; then
    echo "the external exports: $exported"
    failed=1
fi

pd_names=$(mktemp)
trap 'rm -f "$pd_names"' EXIT
"$nm" -D --defined-only "$pd" | awk '{ print $3 }' | sed 's/@.*//' | sort -u >"$pd_names"
if [ ! -s "$pd_names" ]; then
    echo "no names exported by $pd"
    exit 1
fi

defined=$("$nm" -g --defined-only "$runtime" | awk '{ print $3 }' | sort -u | comm -12 - "$pd_names")
if [ -n "$defined" ]; then
    echo "the runtime half defines names of Pd's:" $defined
    failed=1
fi
undefined=$("$nm" --undefined-only "$runtime" | awk '{ print $2 }' | sort -u | comm -12 - "$pd_names")
if [ -n "$undefined" ]; then
    echo "the runtime half calls names of Pd's:" $undefined
    failed=1
fi
open=$("$nm" -D --undefined-only "$external" | awk '$2 ~ /^vark_kel_/ { print $2 }' | sort -u)
if [ -n "$open" ]; then
    echo "the external leaves runtime names unresolved:" $open
    failed=1
fi
exit $failed
