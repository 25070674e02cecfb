#!/bin/sh
# localize.sh OUT LD NM OBJCOPY WRAPPED OBJECT...
#
# Joins the runtime half of the Pd external into one relocatable object and
# renames every C name it defines (gensym, post, outlet_new, ... and the
# module's main) to vark_kel_NAME, definitions and calls alike. Pd's
# program exports the same names; after this no call of the runtime half
# can bind to Pd's function, and the Pd half's calls can only bind to Pd.
# C++ names are mangled and cannot meet Pd's; compiler-internal names
# (starting with "__" or holding a dot) are left alone.
#
# WRAPPED names the functions (separated by commas) whose calls in
# the runtime half go to __wrap_NAME instead, as the linker's --wrap does
# (done here by renaming, the same with every linker): the runtime's
# operator new, which asks the allocation fault switch
# (kel/runtime/alloc_fault.cpp), and whose __real_NAME is NAME. Only the
# runtime half's calls are sent there; the Pd half's are its own.
set -eu
out=$1 ld=$2 nm=$3 objcopy=$4 wrapped=$5
shift 5
"$ld" -r -o "$out.joined" "$@"
{
    "$nm" -g --defined-only "$out.joined" |
        awk 'NF >= 3 && $3 !~ /^_Z/ && $3 !~ /^__/ && $3 !~ /[.]/ { print $3, "vark_kel_" $3 }'
    for name in $(printf '%s' "$wrapped" | tr ',' ' '); do
        echo "$name __wrap_$name"
        echo "__real_$name $name"
    done
} | sort -u >"$out.renames"
"$objcopy" --redefine-syms="$out.renames" "$out.joined" "$out"
rm -f "$out.joined"
