// recall.cpp -- recall by index (int, float, symbol and any message outside
// the table).
//
// Recall sends the index out of outlet 1 and then the data out of outlet 0.
// A reaction to the index may store over, remove or clear the entry, so the
// data is sent from the same record only when the ledger did not change
// meanwhile (its change count unmoved); otherwise the index is looked up
// again (entry_send, SEND_FIND_AGAIN).
#include "object/vark.h"
#include "store/atom_index.h"
#include "store/entry.h"
#include "store/ledger_ops.h"
#include "store/send.h"
#include "store/store_handlers.h"

// Recalls the first entry whose integer index is n; nothing when none has.
static void recall_int(vark_object *x, int32_t n) {
    if (entry *e = ledger_find_int(x->ledger, n)) {
        kel_atom key = atom_of_int(n);
        entry_send(x, x->ledger, e, SEND_FIND_AGAIN, &key);
    }
}

// Recalls the first entry whose symbol index is s; nothing when none has.
static void recall_symbol(vark_object *x, kel_symbol *s) {
    if (entry *e = ledger_find_symbol(x->ledger, s)) {
        kel_atom key = atom_of_symbol(s);
        entry_send(x, x->ledger, e, SEND_FIND_AGAIN, &key);
    }
}

// `int N`: recalls the entry with integer index N.
void vark_int(vark_object *x, long n) { recall_int(x, static_cast<int32_t>(n)); }

// `float F`: recalls as `int` with F converted by float_to_index_low32.
void vark_float(vark_object *x, double f) { recall_int(x, float_to_index_low32(f)); }

// `symbol S`: recalls the entry with symbol index S.
void vark_symbol(vark_object *x, kel_symbol *s) { recall_symbol(x, s); }

// A selector outside the table recalls the entry indexed by it; its
// arguments are ignored.
void vark_anything(vark_object *x, kel_symbol *sel, short, kel_atom *) { recall_symbol(x, sel); }
