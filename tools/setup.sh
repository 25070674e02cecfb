#!/usr/bin/env bash
# setup.sh [run|test] -- installs what `make run` or `make test` needs.
#
# `run` needs what kel needs: CMake, g++ and make. `test` needs GoogleTest
# besides, and wants what the other parts of the suite run with: clang and
# its sanitizer runtimes (the clang build and the fuzz targets), Pd and its
# headers (the external and its patch tests), Pd's GUI, xvfb-run and xauth
# (the GUI tests), libedit (kel's line editing), Google Benchmark (the
# benchmark program) and Python 3 (the help patch's checks).
#
# What is missing is installed with apt-get: directly as root, through sudo
# when it is there. Otherwise the script stops (status 1) with the exact
# command to run. A wanted package that apt-get cannot install leaves a line
# saying so and the run goes on: make test then names the part it skipped.
# Nothing is missing: the script prints nothing and does nothing.
#
# The environment can change what the script finds, for its own test and
# for trying it on a machine that has everything:
#   VARK_SETUP=no                     do nothing (make test runs what it can)
#   VARK_SETUP_PRETEND_MISSING="P .." treat the packages P as not installed
#                                     and every other one as installed (so
#                                     that its test holds on any machine)
#   VARK_SETUP_AS=root|sudo|none      how to install, instead of looking
#   VARK_SETUP_APT_GET=PROGRAM        the apt-get to call
set -u

mode=${1:-test}
case $mode in
run | test) ;;
*)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
[ "${VARK_SETUP:-}" = no ] && exit 0

apt_get=${VARK_SETUP_APT_GET:-apt-get}

# True when the package's part is there (or, when pretending, not pretended
# away).
installed() {
    if [ -n "${VARK_SETUP_PRETEND_MISSING+set}" ]; then
        case " $VARK_SETUP_PRETEND_MISSING " in
        *" $1 "*) return 1 ;;
        esac
        return 0
    fi
    case $1 in
    cmake | make | g++ | xauth) command -v "$1" >/dev/null ;;
    clang) command -v clang++ >/dev/null ;;
    libclang-rt-*) clang_runtime_ok ;;
    libgtest-dev) [ -f /usr/include/gtest/gtest.h ] ;;
    libbenchmark-dev) [ -f /usr/include/benchmark/benchmark.h ] ;;
    libedit-dev) [ -f /usr/include/editline/readline.h ] ;;
    puredata-core) command -v pd >/dev/null || command -v puredata >/dev/null ;;
    puredata-dev) [ -f /usr/include/pd/m_pd.h ] ;;
    puredata-gui) [ -f /usr/lib/puredata/tcl/pd-gui.tcl ] ;;
    xvfb) command -v xvfb-run >/dev/null ;;
    python3) command -v python3 >/dev/null ;;
    *) dpkg -s "$1" >/dev/null 2>&1 ;;
    esac
}

# True when clang++ links with the sanitizers and the fuzzer (found once).
clang_runtime_ok() {
    [ -n "${clang_runtime_seen:-}" ] || {
        "$(dirname "$0")/clang_works.sh"
        clang_runtime_seen=$?
    }
    return "$clang_runtime_seen"
}

# The Debian package of clang's sanitizer and fuzzer runtimes, for the
# clang that is installed, else for the one apt-get would install
# (libclang-rt-14-dev on Debian 12).
clang_runtime_package() {
    local major
    major=$(clang++ --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -1)
    [ -n "$major" ] ||
        major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1)
    echo "libclang-rt-${major:-14}-dev"
}

required=(cmake g++ make)
wanted=()
if [ "$mode" = test ]; then
    required+=(libgtest-dev)
    wanted=(clang puredata-core puredata-dev puredata-gui xvfb xauth libedit-dev libbenchmark-dev python3)
fi

# The packages of the list that are missing.
missing_of() {
    local p
    for p in "$@"; do installed "$p" || echo "$p"; done
}

# How to become root for apt-get: root, sudo or none.
privilege() {
    if [ -n "${VARK_SETUP_AS:-}" ]; then
        echo "$VARK_SETUP_AS"
    elif [ "$(id -u)" = 0 ]; then
        echo root
    elif command -v sudo >/dev/null && { [ -t 0 ] || sudo -n true 2>/dev/null; }; then
        echo sudo
    else
        echo none
    fi
}

# Runs apt-get as root; false when it failed.
apt_get_as_root() {
    case $how in
    root) DEBIAN_FRONTEND=noninteractive "$apt_get" "$@" ;;
    sudo) sudo DEBIAN_FRONTEND=noninteractive "$apt_get" "$@" ;;
    esac
}

# Installs the packages, all at once, else one at a time (so that a name
# this release lacks does not keep the others out).
install() {
    [ $# -gt 0 ] || return 0
    echo "setup: installing $*"
    clang_runtime_seen=
    if [ -z "$updated" ]; then
        apt_get_as_root update -q || return 1
        updated=1
    fi
    apt_get_as_root install -y -q --no-install-recommends "$@" && return 0
    local p
    for p in "$@"; do apt_get_as_root install -y -q --no-install-recommends "$p"; done
    return 0
}

stop() {
    local cmd="apt-get update && apt-get install -y --no-install-recommends $*"
    echo "setup: make $mode needs packages that are not installed: $*"
    if command -v apt-get >/dev/null || [ -n "${VARK_SETUP_APT_GET:-}" ]; then
        echo "setup: run this as root, then make $mode again:"
        echo "    $cmd"
    else
        echo "setup: there is no apt-get here; install them (Debian's names) with this system's"
        echo "setup: package manager, then make $mode again"
    fi
    [ "$mode" = test ] && echo "setup: or run what can run without them: VARK_SETUP=no make test"
    exit 1
}

# clang's runtimes, when clang is there and the suite wants them.
runtime_missing() {
    [ "$mode" = test ] && installed clang && ! installed "$(clang_runtime_package)"
}

mapfile -t need < <(missing_of "${required[@]}" "${wanted[@]}")
runtime_missing && need+=("$(clang_runtime_package)")
# Without clang its runtimes go in the same command, so that the command
# printed for a user who may not install is the whole of it.
[ "$mode" = test ] && ! installed clang && need+=("$(clang_runtime_package)")
[ ${#need[@]} -eq 0 ] && exit 0

how=$(privilege)
updated=
if [ "$how" = none ] || { ! command -v apt-get >/dev/null && [ -z "${VARK_SETUP_APT_GET:-}" ]; }; then
    stop "${need[@]}"
fi
install "${need[@]}" || echo "setup: apt-get update failed"
# clang's runtimes can be named only once clang is there.
runtime_missing && install "$(clang_runtime_package)"

mapfile -t still < <(missing_of "${required[@]}")
[ ${#still[@]} -eq 0 ] || stop "${still[@]}"
mapfile -t still < <(missing_of "${wanted[@]}")
runtime_missing && still+=("$(clang_runtime_package)")
if [ ${#still[@]} -gt 0 ]; then
    echo "setup: could not install ${still[*]}; make test skips what needs them and says so at its end"
fi
exit 0
