#!/usr/bin/env bash
# check_exports.sh NM LIBRARY HEADER... -- the runtime's library exports the
# functions its public headers declare, and nothing else.
#
# A header's functions are the names of the declarations at its top level
# (inside extern "C" and namespace blocks, outside any struct, comments
# left out). C names are taken as they are, C++ names demangled to their
# name inside kel::. Each exported function must be declared in a header,
# each declared one exported: a runtime file that defines a header's
# function without seeing its header would hide it.
set -u
nm=$1 library=$2
shift 2

# Prints "NAME" for each declaration and "NAME inline" for each definition
# (an inline function, which the library need not export) at top level.
declared_names() {
    awk '
    { text = text $0 "\n" }
    END {
        gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, " ", text)   # /* comments */
        n = split(text, lines, "\n")
        text = ""
        for (i = 1; i <= n; i++) {
            line = lines[i]
            sub(/\/\/.*/, "", line)
            if (line ~ /^[ \t]*#/)
                continue
            # Blocks that hold declarations rather than make a scope.
            gsub(/extern "C"[ \t]*\{/, "\001", line)
            gsub(/namespace[ \t]+[A-Za-z_]*[ \t]*\{/, "\001", line)
            text = text line " "
        }
        depth = 0; top = 0; stmt = ""
        for (i = 1; i <= length(text); i++) {
            c = substr(text, i, 1)
            if (c == "\001") { stack[++top] = 0; stmt = ""; continue }
            if (c == "{") {
                if (depth == 0) emit(stmt, 1)
                stack[++top] = 1; depth++; stmt = ""; continue
            }
            if (c == "}") {
                if (top > 0) depth -= stack[top--]
                stmt = ""; continue
            }
            if (c == ";") {
                if (depth == 0) emit(stmt, 0)
                stmt = ""; continue
            }
            if (depth == 0) stmt = stmt c
        }
    }
    function emit(s, is_definition,    name) {
        sub(/^[ \t\n]+/, "", s)
        if (s ~ /^(typedef|using|struct|union|enum|class|template)([^A-Za-z0-9_]|$)/)
            return
        if (!match(s, /[A-Za-z_][A-Za-z0-9_]*[ \t]*\(/))
            return
        name = substr(s, RSTART, RLENGTH)
        sub(/[ \t]*\($/, "", name)
        print name (is_definition ? " inline" : "")
    }' "$@"
}

declared=$(mktemp) exported=$(mktemp)
trap 'rm -f "$declared" "$exported"' EXIT
declared_names "$@" | sort -u >"$declared"
structs=$(cat "$@" | sed -n 's/^[ \t]*struct \([A-Za-z_][A-Za-z0-9_]*\) *{.*/\1/p' | sort -u)

failed=0
if [ "$(wc -l <"$declared")" -lt 10 ]; then
    echo "found almost no functions in $*"
    failed=1
fi

# Every exported function's name, C++ names demangled, with its kind.
"$nm" -D --defined-only "$library" | awk '{ print $2, $3 }' | while read -r kind sym; do
    case $sym in
    _Z*)
        plain=$(printf '%s\n' "$sym" | c++filt)
        head=${plain%%(*}
        head=${head%\[abi:cxx11\]}
        case $head in
        kel::*::*)
            owner=${head#kel::}
            owner=${owner%%::*}
            if printf '%s\n' $structs | grep -qx "$owner"; then
                echo "member $owner"
            else
                echo "other $plain"
            fi
            ;;
        kel::*) echo "function ${head#kel::}" ;;
        *) echo "other $plain" ;;
        esac
        ;;
    _init | _fini | _edata | _end | __bss_start) ;;
    *)
        if [ "$kind" = T ] || [ "$kind" = W ]; then
            echo "function $sym"
        else
            echo "other $sym"
        fi
        ;;
    esac
done | sort -u >"$exported"

others=$(sed -n 's/^other //p' "$exported")
if [ -n "$others" ]; then
    echo "exported but declared in no header:"
    printf '  %s\n' "$others"
    failed=1
fi
undeclared=$(sed -n 's/^function //p' "$exported" | while read -r name; do
    grep -qx "$name\( inline\)\{0,1\}" "$declared" || echo "$name"
done)
if [ -n "$undeclared" ]; then
    echo "exported functions no header declares:" $undeclared
    failed=1
fi
missing=$(grep -v ' inline$' "$declared" | while read -r name; do
    grep -qx "function $name" "$exported" || echo "$name"
done)
if [ -n "$missing" ]; then
    echo "declared functions the library does not export:" $missing
    failed=1
fi
exit $failed
