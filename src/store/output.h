// output.h -- an entry's index and data, and single atoms, sent out of a box's
// outlets.
//
// Every call here delivers at once: the patch may react, change the ledger
// or free the box before it returns (see object/ledger.h for the rules that
// keep a handler safe across them).
#pragma once

#include "kel_api.h"
#include "object/vark.h"
#include "store/entry.h"

long entry_send_index(const entry *e, vark_object *x);
long entry_send_data(const entry *e, vark_object *x);
long atom_send(const kel_atom *a, void *outlet);
