// check.h -- invariants checked in code. On in the sanitizer builds
// (VARK_CHECKS=1, set by the build), compiled away in the others, so a
// check costs nothing where users run the module.
#pragma once

#include <source_location>

constexpr bool vark_checks = VARK_CHECKS != 0;

// Prints what broke and where ("vark: broken: WHAT (FILE:LINE)") to the
// console and to stderr, then aborts: a broken invariant means the records
// can no longer be trusted, and a test run must stop there.
[[noreturn]] void vark_assert_failed(const char *what, const std::source_location &where);

// Asserts that `holds` (a check's own text says what is wrong otherwise).
inline void vark_assert(bool holds, const char *what,
                        const std::source_location &where = std::source_location::current()) {
    if (vark_checks && !holds)
        vark_assert_failed(what, where);
}
