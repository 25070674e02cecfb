// errors.cpp -- the console lines for refused arguments and refused memory.
#include "object/errors.h"

#include "kel_api.h"

void error_bad_arguments(const char *sel) { error("vark: bad arguments for message '%s'", sel); }

void error_no_memory(const char *sel) { error("vark: %s: out of memory, nothing changed", sel); }
