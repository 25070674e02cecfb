// send.cpp -- the one way the store sends an entry (send.h).
#include "store/send.h"

#include "store/ledger_ops.h"
#include "store/output.h"

long entry_send(vark_object *x, ledger *l, entry *e, entry_send_rule rule, const kel_atom *arg) {
    ledger_hold(l);
    // Every change goes through ledger_changed, which counts it; a change
    // count that did not move says the entry is still what it was.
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
