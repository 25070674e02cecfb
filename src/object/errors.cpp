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

void vark_assert_failed(const char *what, const std::source_location &where) {
    error("vark: broken: %s (%s:%u)", what, where.file_name(), static_cast<unsigned>(where.line()));
    // Also straight to the error stream, by its descriptor: the console may
    // be a front end's that an abort never lets print.
    char line[512];
    int n = std::snprintf(line, sizeof line, "vark: broken: %s (%s:%u)\n", what, where.file_name(),
                          static_cast<unsigned>(where.line()));
    if (n > 0)
        (void)!write(2, line, std::min(size_t(n), sizeof line - 1));
    std::abort();
}
