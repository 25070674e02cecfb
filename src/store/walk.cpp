// walk.cpp -- walking the ledger with its two shared cursors (next, bang,
// prev, start, end, goto), one atom (nth), every entry (dump), the count
// (length).
//
// `next` and `prev` move both cursors before they send, so a `next` sent in
// reaction continues from the following entry. Between the index and the
// data a reaction may remove or replace the entry, so the entry is watched
// across the index output (entry_send, SEND_WATCHED): a store or merge over
// it hands the watch to the replacement, whose data is then sent; taking it
// out leaves nothing to send. A record that went is never read.
//
// `dump` walks with the host's list walk, which never hands on an element
// that was taken out meanwhile. Each step reads its entry only before the
// index output, and after it only when the ledger did not change
// (SEND_IF_UNCHANGED). The
// ledger is held for the whole walk, so a reaction that frees its last box
// or refers it away cannot free the list under the walk; a reaction that
// clears the ledger empties the list in place and the walk ends with the
// bang.
#include "object/errors.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/atom_index.h"
#include "store/entry.h"
#include "store/ledger_ops.h"
#include "store/output.h"
#include "store/send.h"
#include "store/store_handlers.h"

// The entry after e, or null at the end.
static entry *entry_after(ledger *l, entry *e) {
    void *out = nullptr;
    linklist_next(l->entries, e, &out);
    return static_cast<entry *>(out);
}

// The entry before e, or null at the start.
static entry *entry_before(ledger *l, entry *e) {
    void *out = nullptr;
    linklist_prev(l->entries, e, &out);
    return static_cast<entry *>(out);
}

// The first entry, or null in an empty ledger.
static entry *entry_first(ledger *l) { return static_cast<entry *>(linklist_getindex(l->entries, 0)); }

// The last entry, or null in an empty ledger.
static entry *entry_last(ledger *l) {
    void *out = nullptr;
    linklist_last(l->entries, &out);
    return static_cast<entry *>(out);
}

// `next` and `bang`: sends the entry at the forward cursor (the first when
// it names nothing) after moving both cursors on.
void vark_next(vark_object *x) {
    ledger *l = x->ledger;
    entry *e = l->next_cursor;
    if (!e) {
        e = entry_first(l);
        if (!e)
            return;
        l->prev_cursor = entry_last(l);
        l->next_cursor = entry_after(l, e);
    } else {
        // One search for e: its neighbour after comes with that one's
        // position, and the entry before e is found by position, next to
        // where the list looked last.
        void *out = nullptr;
        long after = linklist_next(l->entries, e, &out);
        l->next_cursor = static_cast<entry *>(out);
        if (after >= 2)
            l->prev_cursor = static_cast<entry *>(linklist_getindex(l->entries, after - 2));
        else if (after == 1)
            l->prev_cursor = nullptr;
        else // e is last (or not in the list)
            l->prev_cursor = entry_before(l, e);
    }
    entry_send(x, l, e, SEND_WATCHED, nullptr);
}

// `prev`: sends the entry at the backward cursor (the last when it names
// nothing) after moving both cursors back.
void vark_prev(vark_object *x) {
    ledger *l = x->ledger;
    entry *e = l->prev_cursor;
    if (!e) {
        e = entry_last(l);
        if (!e)
            return;
        l->next_cursor = entry_first(l);
        l->prev_cursor = entry_before(l, e);
    } else {
        // As in vark_next: one search for e, then the entry after it by
        // position.
        void *out = nullptr;
        long before = linklist_prev(l->entries, e, &out);
        l->prev_cursor = static_cast<entry *>(out);
        if (before >= 0)
            l->next_cursor = static_cast<entry *>(linklist_getindex(l->entries, before + 2));
        else // e is first (or not in the list)
            l->next_cursor = entry_after(l, e);
    }
    entry_send(x, l, e, SEND_WATCHED, nullptr);
}

// `start`: both cursors name the first entry.
void vark_start(vark_object *x) {
    ledger *l = x->ledger;
    l->next_cursor = l->prev_cursor = entry_first(l);
}

// `end`: both cursors name the last entry.
void vark_end(vark_object *x) {
    ledger *l = x->ledger;
    l->next_cursor = l->prev_cursor = entry_last(l);
}

// `goto INDEX`: both cursors name the entry found; unchanged when none is.
void vark_goto(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    if (argc < 1 || !atom_is_index(&argv[0])) {
        error_bad_arguments("goto");
        return;
    }
    if (entry *e = ledger_find_index(x->ledger, &argv[0]))
        x->ledger->next_cursor = x->ledger->prev_cursor = e;
}

// `nth INDEX POSITION`: the data atom at POSITION (from 1) out of outlet 0.
void vark_nth(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    if (argc < 2 || argv[1].a_type != KEL_INT || !atom_is_index(&argv[0])) {
        error_bad_arguments("nth");
        return;
    }
    entry *e = ledger_find_index(x->ledger, &argv[0]);
    int32_t pos = argv[1].a_w.w_long;
    if (!e || pos < 1 || pos > e->count)
        return;
    ledger *l = x->ledger;
    ledger_hold(l);
    atom_send(&entry_atoms(e)[pos - 1], x->data_outlet);
    ledger_unhold(l);
}

// What one dump walk needs besides the entry.
struct dump_walk {
    vark_object *x;
    ledger *l;
};

// One entry of a dump: its index, then its data unless the index output
// was refused or a reaction changed the ledger. Reads e only while it is
// known to be in the list.
static void dump_step(void *e, void *context) {
    dump_walk *w = static_cast<dump_walk *>(context);
    entry_send(w->x, w->l, static_cast<entry *>(e), SEND_IF_UNCHANGED, nullptr);
}

// `dump`: every entry in ledger order, then a bang out of outlet 3.
void vark_dump(vark_object *x) {
    dump_walk w = {x, x->ledger};
    ledger_hold(w.l);
    linklist_funall(w.l->entries, dump_step, &w);
    outlet_bang(x->dump_done_outlet);
    ledger_unhold(w.l);
}

// `length`: the number of entries out of outlet 0.
void vark_length(vark_object *x) {
    ledger *l = x->ledger;
    ledger_hold(l);
    outlet_int(x->data_outlet, linklist_getsize(l->entries));
    ledger_unhold(l);
}
