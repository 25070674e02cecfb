// errors.cpp -- the console line for refused arguments.
#include "object/errors.h"

#include "kel_api.h"

void vark_bad_arguments(const char *sel) { error("vark: bad arguments for message '%s'", sel); }
