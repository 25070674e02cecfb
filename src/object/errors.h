// errors.h -- the console line every handler prints for arguments it refuses.
#pragma once

// Prints "vark: bad arguments for message 'SEL'" through error.
void vark_bad_arguments(const char *sel);
