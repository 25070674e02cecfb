// store.cpp -- storing: list, store and nstore.
//
// Stores check the whole message first -- types, then size -- so a refused
// message changes nothing. Each store that changed the ledger counts it
// (ledger_changed).
#include "object/errors.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"
#include "store/index.h"
#include "store/ledger_ops.h"
#include "store/store_handlers.h"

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
    // The other index's entry goes; when no entry is left to replace, the
    // new one is appended first, so that a list without room for it
    // leaves the ledger as it was (it then still comes last).
    entry *other = int_first ? ledger_find_symbol(l, s) : ledger_find_int(l, n);
    entry *old = int_first ? ledger_find_int(l, n) : ledger_find_symbol(l, s);
    fresh->flags = int_first ? ENTRY_HAS_INT : ENTRY_HAS_SYM;
    fresh->int_index = int_first ? n : 0;
    fresh->sym_index = int_first ? nullptr : s;
    if (!old || old == other) {
        if (!ledger_append_entry(l, fresh)) {
            entry_free(fresh, nullptr);
            error_no_memory("nstore");
            return;
        }
        if (other)
            ledger_remove_entry(l, other);
    } else {
        if (other)
            ledger_remove_entry(l, other);
        entry_replace(l, old, fresh);
    }
    if (int_first) {
        fresh->flags |= ENTRY_HAS_SYM;
        fresh->sym_index = s;
        ledger_index_add(l, fresh, ENTRY_HAS_SYM);
    } else {
        fresh->flags |= ENTRY_HAS_INT;
        fresh->int_index = n;
        ledger_index_add(l, fresh, ENTRY_HAS_INT);
    }
    ledger_changed(l);
}
