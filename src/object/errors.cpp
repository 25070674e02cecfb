// errors.cpp -- the console lines for refused arguments and refused memory,
// and for a broken invariant (check.h).
#include "object/errors.h"

#include "kel_api.h"
#include "object/check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void error_bad_arguments(const char *sel) { error("vark: bad arguments for message '%s'", sel); }

void error_no_memory(const char *sel) { error("vark: %s: out of memory, nothing changed", sel); }

void vark_assert_failed(const char *what, const char *file, int line) {
    error("vark: broken: %s (%s:%d)", what, file, line);
    // Also straight to the error stream, by its descriptor: the console may
    // be a front end's that an abort never lets print.
    char text[512];
    int n = std::snprintf(text, sizeof text, "vark: broken: %s (%s:%d)\n", what, file, line);
    if (n > 0)
        (void)!write(2, text, std::min(size_t(n), sizeof text - 1));
    std::abort();
}
