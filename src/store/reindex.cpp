// reindex.cpp -- changing indices and single atoms: assoc, deassoc,
// subsym, sub and nsub, swap, renumber.
//
// These change entries in place and never move them in the list, except
// that assoc removes another entry that held its symbol index. Only assoc
// and deassoc count as a change (ledger_changed); the others do not, so
// they neither move the change count nor mark a patcher modified.
//
// `sub` is the one that sends: it makes all its changes first, then sends
// the entry as a recall does, looking it up again when a reaction to the
// index changed the ledger. The ledger is held while it sends.
#include "object/errors.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"
#include "store/index.h"
#include "store/ledger_ops.h"
#include "store/output.h"
#include "store/renumber.h"
#include "store/send.h"
#include "store/store_handlers.h"

// `assoc S N`: entry N gets symbol index S; another entry that had S goes.
void vark_assoc(vark_object *x, kel_symbol *s, long n) {
    ledger *l = x->ledger;
    entry *e = ledger_find_int(l, static_cast<int32_t>(n));
    if (!e)
        return;
    entry *other = ledger_find_symbol(l, s);
    if (other && other != e)
        ledger_remove_entry(l, other);
    ledger_index_drop(l, e);
    e->flags |= ENTRY_HAS_SYM;
    e->sym_index = s;
    ledger_index_add(l, e, ENTRY_HAS_INT | ENTRY_HAS_SYM);
    ledger_changed(l);
}

// `deassoc S N`: entry N loses its symbol index, whatever S is.
void vark_deassoc(vark_object *x, kel_symbol *, long n) {
    ledger *l = x->ledger;
    entry *e = ledger_find_int(l, static_cast<int32_t>(n));
    if (!e)
        return;
    ledger_index_drop(l, e);
    entry_set_flags(e, e->flags & ~unsigned(ENTRY_HAS_SYM));
    e->sym_index = nullptr;
    ledger_index_add(l, e, ENTRY_HAS_INT);
    ledger_changed(l);
}

// `subsym NEW OLD`: the first entry indexed OLD is indexed NEW instead.
void vark_subsym(vark_object *x, kel_symbol *new_sym, kel_symbol *old_sym) {
    ledger *l = x->ledger;
    entry *e = ledger_find_symbol(l, old_sym);
    if (!e)
        return;
    ledger_index_drop(l, e);
    e->sym_index = new_sym;
    ledger_index_add(l, e, ENTRY_HAS_INT | ENTRY_HAS_SYM);
}

// `sub` and `nsub INDEX (POSITION VALUE)...`: overwrite data atoms of the
// entry in place; `sub` then sends the entry, looking it up again when a
// reaction to the index changed the ledger.
void vark_sub(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv) {
    bool sends = sel == sym_sub;
    if (argc < 1) {
        error_bad_arguments(sends ? "sub" : "nsub");
        return;
    }
    ledger *l = x->ledger;
    const kel_atom index = argv[0]; // argv is the host's; keep the index past the outputs
    entry *e = ledger_find_index(l, &index);
    if (!e)
        return;
    kel_atom *atoms = entry_atoms(e);
    for (long i = 1; i + 1 < argc; i += 2) {
        if (argv[i].a_type != KEL_INT)
            continue;
        int32_t pos = argv[i].a_w.w_long; // the whole 32 bits: 65538 is no position
        if (pos >= 1 && pos <= e->count)
            atoms[pos - 1] = argv[i + 1];
    }
    if (!sends)
        return;
    entry_send(x, l, e, SEND_FIND_AGAIN, &index);
}

// `swap A B`: the two entries exchange their indices, staying in place.
void vark_swap(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    ledger *l = x->ledger;
    entry *a = argc == 2 ? ledger_find_atom(l, &argv[0]) : nullptr;
    entry *b = argc == 2 ? ledger_find_atom(l, &argv[1]) : nullptr;
    if (!a || !b) {
        error_bad_arguments("swap");
        return;
    }
    if (a == b)
        return;
    ledger_index_drop(l, a);
    ledger_index_drop(l, b);
    uint16_t flags = a->flags;
    int32_t int_index = a->int_index;
    kel_symbol *sym_index = a->sym_index;
    a->flags = b->flags;
    a->int_index = b->int_index;
    a->sym_index = b->sym_index;
    entry_set_flags(b, flags);
    b->int_index = int_index;
    b->sym_index = sym_index;
    ledger_index_add(l, a, ENTRY_HAS_INT | ENTRY_HAS_SYM);
    ledger_index_add(l, b, ENTRY_HAS_INT | ENTRY_HAS_SYM);
}

// `renumber [START]`: integer-indexed entries get START, START + 1, ... in
// ledger order (32-bit wrap).
void vark_renumber(vark_object *x, long start) {
    renumber_walk walk = {nullptr, static_cast<int32_t>(start), true};
    linklist_funall(x->ledger->entries, renumber_step, &walk);
    ledger_index_stale(x->ledger, ENTRY_HAS_INT);
}
