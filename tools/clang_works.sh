#!/usr/bin/env bash
# clang_works.sh -- exits 0 when clang++ is there and links a program with
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer (what the clang
# build of `make test` needs; Debian keeps the runtimes in libclang-rt-N-dev).
# VARK_SETUP_PRETEND_MISSING holding clang pretends there is none (setup.sh).
case " ${VARK_SETUP_PRETEND_MISSING:-} " in *" clang "*) exit 1 ;; esac
command -v clang++ >/dev/null || exit 1
out=$(mktemp "${TMPDIR:-/tmp}/clang-works.XXXXXX") || exit 1
trap 'rm -f "$out"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' |
    clang++ -x c++ -fsanitize=address,undefined,fuzzer - -o "$out" >/dev/null 2>&1
