// box_handlers.h -- the vark class's creation and free routines and the
// handlers of its box messages (refer, assist), for the message table in
// module/vark_main.cpp.
#pragma once

#include "object/vark.h"

void *vark_new(kel_symbol *name, long skip_load);
void vark_free(vark_object *x);
void vark_refer(vark_object *x, kel_symbol *name);
void vark_assist(vark_object *x, void *box, long kind, long number, char *text);
