// recall.cpp -- storing (list, store, nstore) and recall by index (int,
// float, symbol and any message outside the table).
//
// Recall sends the index out of outlet 1 and then the data out of outlet 0.
// A reaction to the index may store over, remove or clear the entry, so the
// data is sent from the same record only when the ledger did not change
// meanwhile (its change count unmoved); otherwise the index is looked up
// again (entry_send, SEND_FIND_AGAIN).
//
// Stores check the whole message first -- types, then size -- so a refused
// message changes nothing.
#include "object/errors.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/atom_index.h"
#include "store/entry.h"
#include "store/index.h"
#include "store/ledger_ops.h"
#include "store/output.h"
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

// `list N atoms...`: stores the atoms under integer index N.
void vark_list(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    if (argc < 2 || argv[0].a_type != KEL_INT) {
        error_bad_arguments("list");
        return;
    }
    if (!entry_check_fits("list", argc - 1))
        return;
    if (!ledger_store_int(x->ledger, argv[0].a_w.w_long, argv + 1, argc - 1)) {
        error_no_memory("list");
        return;
    }
    ledger_changed(x->ledger);
}

// `store INDEX atoms...`: stores under an integer or a symbol index.
void vark_store(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    if (argc < 2 || (argv[0].a_type != KEL_INT && argv[0].a_type != KEL_SYMBOL)) {
        error_bad_arguments("store");
        return;
    }
    if (!entry_check_fits("store", argc - 1))
        return;
    entry *stored = argv[0].a_type == KEL_INT
                        ? ledger_store_int(x->ledger, argv[0].a_w.w_long, argv + 1, argc - 1)
                        : ledger_store_symbol(x->ledger, argv[0].a_w.w_sym, argv + 1, argc - 1);
    if (!stored) {
        error_no_memory("store");
        return;
    }
    ledger_changed(x->ledger);
}

// `nstore N S atoms...` (or S N): stores under both indices; the entry that
// had the other index goes first. The new record is made before anything
// goes, so a refused block changes nothing.
void vark_nstore(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    bool int_first = argc >= 3 && argv[0].a_type == KEL_INT && argv[1].a_type == KEL_SYMBOL;
    bool sym_first = argc >= 3 && argv[0].a_type == KEL_SYMBOL && argv[1].a_type == KEL_INT;
    if (!int_first && !sym_first) {
        error_bad_arguments("nstore");
        return;
    }
    if (!entry_check_fits("nstore", argc - 2))
        return;
    ledger *l = x->ledger;
    entry *fresh = entry_new(argv + 2, argc - 2);
    if (!fresh) {
        error_no_memory("nstore");
        return;
    }
    // Both indices go on only once the record is in the list: until then
    // the put's search must not see the other one.
    int32_t n = argv[int_first ? 0 : 1].a_w.w_long;
    kel_symbol *s = argv[int_first ? 1 : 0].a_w.w_sym;
    if (int_first) {
        if (entry *other = ledger_find_symbol(l, s))
            ledger_remove_entry(l, other);
        fresh->flags = ENTRY_HAS_INT;
        fresh->int_index = n;
        ledger_put_int(l, fresh);
        fresh->flags |= ENTRY_HAS_SYM;
        fresh->sym_index = s;
        ledger_index_add(l, fresh, ENTRY_HAS_SYM);
    } else {
        if (entry *other = ledger_find_int(l, n))
            ledger_remove_entry(l, other);
        fresh->flags = ENTRY_HAS_SYM;
        fresh->sym_index = s;
        ledger_put_symbol(l, fresh);
        fresh->flags |= ENTRY_HAS_INT;
        fresh->int_index = n;
        ledger_index_add(l, fresh, ENTRY_HAS_INT);
    }
    ledger_changed(l);
}
