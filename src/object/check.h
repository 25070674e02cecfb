// check.h -- invariants checked in code. On in the sanitizer builds
// (VARK_CHECKS=1, set by the build), compiled away in the others, so a
// check costs nothing where users run the module.
#pragma once

constexpr bool vark_checks = VARK_CHECKS != 0;

// Prints what broke and where ("vark: broken: WHAT (FILE:LINE)") to the
// console and to stderr, then aborts: a broken invariant means the records
// can no longer be trusted, and a test run must stop there.
[[noreturn]] void vark_assert_failed(const char *what, const char *file, int line);

// Asserts that `holds` (a check's own text says what is wrong otherwise).
// The file and line default to the caller's, as the compilers give them to
// a default argument (so no macro is needed).
inline void vark_assert(bool holds, const char *what, const char *file = __builtin_FILE(),
                        int line = __builtin_LINE()) {
    if (vark_checks && !holds)
        vark_assert_failed(what, file, line);
}
