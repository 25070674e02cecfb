// send.cpp -- sending: the one way the store sends an entry (send.h), and
// the outlet calls for an entry's index, its data and one atom (output.h).
#include "store/send.h"

#include "store/ledger_ops.h"
#include "store/output.h"

long entry_send(vark_object *x, ledger *l, entry *e, entry_send_rule rule, const kel_atom *arg) {
    ledger_hold(l);
    // Every change that frees or replaces a record counts itself through
    // ledger_changed; those that change entries in place (sub, nsub,
    // subsym, swap, renumber, sort) do not, and leave every record alive.
    // So a change count that did not move says `e` is still a record of
    // the list, though its indices or data may have changed in place.
    uint32_t before = l->change_count;
    entry_watch w;
    if (rule == SEND_WATCHED)
        entry_watch_begin(l, &w, e);
    long delivered = entry_send_index(e, x);
    bool changed = l->change_count != before;
    switch (rule) {
    case SEND_FIND_AGAIN:
        if (changed)
            e = ledger_find_index(l, arg);
        break;
    case SEND_WATCHED:
        entry_watch_end(l, &w);
        e = w.e;
        break;
    case SEND_IF_UNCHANGED:
        if (!delivered || changed)
            e = nullptr;
        break;
    case SEND_INDEX_ONLY:
        e = nullptr;
        break;
    case SEND_VALUE:
        e = nullptr;
        atom_send(arg, x->data_outlet);
        break;
    }
    if (e)
        entry_send_data(e, x);
    ledger_unhold(l);
    return delivered;
}

long entry_send_index(const entry *e, vark_object *x) {
    if (e->flags & ENTRY_HAS_INT)
        return outlet_int(x->index_outlet, e->int_index);
    if (e->flags & ENTRY_HAS_SYM) {
        kel_atom a = atom_of_symbol(e->sym_index);
        return outlet_anything(x->index_outlet, sym_symbol, 1, &a);
    }
    return outlet_int(x->index_outlet, 0);
}

long entry_send_data(const entry *e, vark_object *x) {
    const kel_atom *a = entry_atoms(e);
    if (e->count == 1)
        return atom_send(a, x->data_outlet);
    if (e->count >= 2 && a[0].a_type == KEL_SYMBOL)
        return outlet_anything(x->data_outlet, a[0].a_w.w_sym, static_cast<short>(e->count - 1), a + 1);
    return outlet_list(x->data_outlet, sym_list, e->count, a);
}

long atom_send(const kel_atom *a, void *outlet) {
    switch (a->a_type) {
    case KEL_INT:
        return outlet_int(outlet, a->a_w.w_long);
    case KEL_FLOAT:
        return outlet_float(outlet, a->a_w.w_float);
    case KEL_SYMBOL:
        return outlet_anything(outlet, sym_symbol, 1, a);
    default:
        return 1;
    }
}
