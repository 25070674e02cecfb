// edit.cpp -- changing which entries the ledger holds: insert, delete,
// remove, merge, clear.
//
// None of these sends anything, so nothing re-enters while they work. Each
// checks its whole message (types, then the size of the entry it would
// make) and gets the record it makes before it changes anything, and ends
// with one ledger_changed when it changed the ledger.
//
// Index arithmetic (insert's renumbering, delete's closing of the gap) is
// done in 32-bit unsigned arithmetic, so it wraps as two's complement
// instead of overflowing.
#include "object/errors.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/atom_index.h"
#include "store/entry.h"
#include "store/index.h"
#include "store/ledger_ops.h"
#include "store/renumber.h"
#include "store/store_handlers.h"

// n + 1 with 32-bit two's complement wrap.
static int32_t index_after(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); }

// `insert N atoms...`: a new entry N in front of the first entry N, which
// and every later integer-indexed entry are renumbered from N + 1; appended
// when no entry has N.
void vark_insert(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    if (argc < 1 || argv[0].a_type != KEL_INT) {
        error_bad_arguments("insert");
        return;
    }
    if (!entry_check_fits("insert", argc - 1))
        return;
    ledger *l = x->ledger;
    int32_t n = argv[0].a_w.w_long;
    entry *fresh = entry_new(argv + 1, argc - 1);
    if (!fresh) {
        error_no_memory("insert");
        return;
    }
    fresh->flags = ENTRY_HAS_INT;
    fresh->int_index = n;
    entry *start = ledger_find_int(l, n);
    if (!start) {
        if (!ledger_append_entry(l, fresh)) {
            entry_free(fresh, nullptr);
            error_no_memory("insert");
            return;
        }
        ledger_changed(l);
        return;
    }
    // In the list before anything is renumbered, so that a list without
    // room for it leaves the ledger as it was; the walk renumbers from
    // start on, which comes after the new entry, so it keeps its index.
    long pos = linklist_objptr2index(l->entries, start);
    if (pos < 0 || linklist_insertindex(l->entries, fresh, pos) < 0) {
        entry_free(fresh, nullptr);
        error_no_memory("insert");
        return;
    }
    renumber_walk walk = {start, index_after(n), false};
    linklist_funall(l->entries, renumber_step, &walk);
    ledger_index_stale(l, ENTRY_HAS_INT);
    // No entry in front of start had n, and those renumbered from start on
    // get n + 1 onwards (never n again before 2^32 entries): fresh is the
    // first with n.
    ledger_index_hint_int(l, n, fresh);
    ledger_changed(l);
}

// delete's walk step: integer indices above the deleted one move down.
static void delete_step(void *e, void *deleted) {
    entry *en = static_cast<entry *>(e);
    int32_t i = *static_cast<const int32_t *>(deleted);
    if ((en->flags & ENTRY_HAS_INT) && en->int_index > i)
        en->int_index = static_cast<int32_t>(static_cast<uint32_t>(en->int_index) - 1u);
}

// The walk of a delete by an integer: it moves the greater indices down
// and notes the first entry that has the deleted index afterwards (for the
// index's hint). While `searching` (the lookup would walk the list anyway:
// the integer index stale, or a plain-walk ledger) the same walk finds the
// first entry with the index, which is left out; each entry's index is
// read before it changes, so that is the entry a lookup would have found.
struct delete_walk {
    int32_t deleted;
    bool searching;
    entry *found;       // the entry searched for, once met
    entry *first_after; // the first other entry with the index once moved
};

static void delete_close_step(void *e, void *context) {
    delete_walk *w = static_cast<delete_walk *>(context);
    entry *en = static_cast<entry *>(e);
    if (!(en->flags & ENTRY_HAS_INT))
        return;
    if (w->searching && en->int_index == w->deleted) {
        w->searching = false;
        w->found = en;
        return;
    }
    delete_step(e, &w->deleted);
    if (!w->first_after && en->int_index == w->deleted)
        w->first_after = en;
}

// A delete that found nothing changes nothing: every index the walk moved
// down (each above the deleted one, so none wrapped) is put back: those
// at or above it now, since no entry had it.
static void delete_undo_step(void *e, void *deleted) {
    entry *en = static_cast<entry *>(e);
    int32_t i = *static_cast<const int32_t *>(deleted);
    if ((en->flags & ENTRY_HAS_INT) && en->int_index >= i)
        en->int_index = static_cast<int32_t>(static_cast<uint32_t>(en->int_index) + 1u);
}

// `delete N`, its entry found by the walk itself (see delete_walk); true
// when an entry went.
static bool ledger_delete_walking(ledger *l, int32_t i) {
    delete_walk w = {i, true, nullptr, nullptr};
    linklist_funall(l->entries, delete_close_step, &w);
    // as much walking as the lookup's would have been (no counter in the
    // step: it would be a chain of memory round trips through the walk)
    ledger_index_walked(l, ENTRY_HAS_INT, w.found ? linklist_objptr2index(l->entries, w.found) : -1);
    if (!w.found) {
        linklist_funall(l->entries, delete_undo_step, &i);
        return false;
    }
    ledger_remove_entry(l, w.found);
    ledger_index_stale(l, ENTRY_HAS_INT);
    ledger_index_hint_int(l, i, w.first_after);
    return true;
}

// delete and remove: the first entry with the index goes; `close_gap`
// (delete by an integer index) moves the greater integer indices down.
static void vark_take_out(vark_object *x, const char *sel, short argc, kel_atom *argv, bool close_gap) {
    if (argc < 1 || !atom_is_index(&argv[0])) {
        error_bad_arguments(sel);
        return;
    }
    ledger *l = x->ledger;
    bool by_int = close_gap && argv[0].a_type == KEL_INT;
    entry *e = nullptr;
    bool known = false; // e is the answer of the index's hint
    if (by_int && !ledger_index_ready(l, ENTRY_HAS_INT)) {
        known = ledger_index_hinted_int(l, argv[0].a_w.w_long, &e);
        if (!known) {
            if (ledger_delete_walking(l, argv[0].a_w.w_long))
                ledger_changed(l);
            return;
        }
    }
    if (!known)
        e = ledger_find_index(l, &argv[0]);
    if (!e)
        return;
    ledger_remove_entry(l, e);
    if (by_int) {
        delete_walk w = {argv[0].a_w.w_long, false, nullptr, nullptr};
        linklist_funall(l->entries, delete_close_step, &w);
        ledger_index_stale(l, ENTRY_HAS_INT);
        ledger_index_hint_int(l, w.deleted, w.first_after);
    }
    ledger_changed(l);
}

// `delete INDEX`: removes the first entry with the index; by an integer,
// the greater integer indices move down by one.
void vark_delete(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    vark_take_out(x, "delete", argc, argv, true);
}

// `remove INDEX`: removes the first entry with the index.
void vark_remove(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    vark_take_out(x, "remove", argc, argv, false);
}

// `merge INDEX atoms...`: appends the atoms to the first entry with the
// index (in its place, both indices kept), or stores a new entry.
void vark_merge(vark_object *x, kel_symbol *, short argc, kel_atom *argv) {
    if (argc < 2 || !atom_is_index(&argv[0])) {
        error_bad_arguments("merge");
        return;
    }
    ledger *l = x->ledger;
    entry *e = ledger_find_index(l, &argv[0]);
    long n = argc - 1;
    if (!entry_check_fits("merge", (e ? e->count : 0) + n))
        return;
    entry *made;
    if (e)
        made = entry_append_atoms(l, e, n, argv + 1);
    else if (argv[0].a_type == KEL_INT)
        made = ledger_store_int(l, argv[0].a_w.w_long, argv + 1, n);
    else
        made = ledger_store_symbol(l, argv[0].a_w.w_sym, argv + 1, n);
    if (!made) {
        error_no_memory("merge");
        return;
    }
    ledger_changed(l);
}

// `clear`: removes every entry (ledger_clear).
void vark_clear(vark_object *x) { ledger_clear(x->ledger); }
