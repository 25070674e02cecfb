// vark.h -- the vark box, its binding to a ledger, and the module-wide
// state that `main` writes.
//
// A vark box (vark_object) holds no entries itself: it is bound to a ledger
// (object/ledger.h) that holds the entry list, the two walking cursors, the
// file fields and the editor window. Boxes made with the same name share one
// ledger through the name symbol's thing slot; a box made without a name has
// a ledger of its own. The ledger reaches its boxes through the referrer list
// and is freed with the last box that leaves it.
#pragma once

#include "kel_api.h"

#include <cstdint>

struct ledger;

struct vark_object {
    kel_object header;          // the host's part; must come first
    struct ledger *ledger;      // never null while the object exists
    void *index_outlet;         // outlet 1
    void *read_done_outlet;     // outlet 2
    void *dump_done_outlet;     // outlet 3
    vark_object *next_referrer; // next in the ledger's referrer list
    void *patcher;              // thing of "#P" at creation
    int32_t skip_load;          // second creation argument
    uint32_t broadcast_mark;    // read_done_broadcast: serial of a bang still due
    void *data_outlet;          // outlet 0; the host offers no other way to reach it
};

// ---- module-wide state, written by main only --------------------------------

extern kel_class *vark_class;
extern kel_symbol *sym_list;   // "list"
extern kel_symbol *sym_symbol; // "symbol"
extern kel_symbol *sym_store;  // "store"
extern kel_symbol *sym_nstore; // "nstore"
extern kel_symbol *sym_sub;    // "sub"
extern kel_symbol *sym_hash_t; // "#T"
extern kel_symbol *sym_empty;  // ""

// ---- the referrer list ---------------------------------------------------------

// Puts the box at the head of the ledger's referrer list; a box already in
// it is reported and left where it is. refcount is the caller's to keep.
void referrer_link(ledger *l, vark_object *x);
// Takes the box out of the referrer list, if it is there.
void referrer_unlink(ledger *l, vark_object *x);
