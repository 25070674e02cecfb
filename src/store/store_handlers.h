// store_handlers.h -- the handlers of the store's messages, for the message
// table in module/vark_main.cpp.
#pragma once

#include "object/vark.h"

// Handlers that turn a message's arguments into a change to the object's ledger, a walk over it or
// output from its outlets. They take either fixed typed parameters or a selector with an atom
// array; the array form gets raw atoms, so a handler such as the one for `store` checks count and
// types itself before it touches the ledger. Entries stored by one handler are what the walking
// and recalling ones find, because they share the ledger that the object points to.
void vark_int(vark_object *x, long n);
void vark_float(vark_object *x, double f);
void vark_symbol(vark_object *x, kel_symbol *s);
void vark_anything(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_list(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_store(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
// With `nstore 5 x 1 2`, argc is 4: two atoms are the indices, in either order, and two are left
// as data.
void vark_nstore(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);

void vark_next(vark_object *x);
void vark_prev(vark_object *x);
void vark_start(vark_object *x);
void vark_end(vark_object *x);
void vark_goto(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_nth(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_dump(vark_object *x);
void vark_length(vark_object *x);

void vark_insert(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_delete(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_remove(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_merge(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_clear(vark_object *x);

void vark_assoc(vark_object *x, kel_symbol *s, long n);
void vark_deassoc(vark_object *x, kel_symbol *s, long n);
void vark_subsym(vark_object *x, kel_symbol *new_sym, kel_symbol *old_sym);
void vark_sub(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv); // sub and nsub
void vark_swap(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_renumber(vark_object *x, long start);

void vark_sort(vark_object *x, long direction, long element);
void vark_min(vark_object *x, long element);
void vark_max(vark_object *x, long element);
