// file_handlers.h -- the handlers of the file and patcher-saving messages,
// for the message table in module/vark_main.cpp.
#pragma once

#include "object/vark.h"

void vark_read(vark_object *x, kel_symbol *name);
void vark_write(vark_object *x, kel_symbol *name);
void vark_readagain(vark_object *x);
void vark_writeagain(vark_object *x);
void vark_filetype(vark_object *x, kel_symbol *type);
void vark_flags(vark_object *x, long a, long b);
void vark_save(vark_object *x, void *binbuf);
void vark_pstate(vark_object *x, void *binbuf);
