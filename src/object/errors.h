// errors.h -- the console lines every handler prints for what it refuses.
#pragma once

// Prints "vark: bad arguments for message 'SEL'" through error.
void error_bad_arguments(const char *sel);
// Prints "vark: SEL: out of memory, nothing changed" through error: the
// refusal of a handler whose record could not be had.
void error_no_memory(const char *sel);
