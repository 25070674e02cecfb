// ledger_ops.cpp -- the operations on a ledger's list of entries
// (ledger_ops.h, renumber.h): finding, storing, replacing, growing and
// removing entries, emptying a ledger and the renumbering walk step.
//
// Cursors and watches: every operation that takes a record out of the list
// moves the cursors (and the watches of handlers sending it) first, so a
// cursor names an entry of the list or nothing. A replaced record hands its
// cursors and watches to its replacement, which stands in the same place.
//
// Only ledger_clear calls ledger_changed; for the others the handlers do.
// What each operation promises, and what its caller must guarantee, is said
// at its declaration.
#include "store/ledger_ops.h"

#include "object/ledger.h"
#include "store/entry.h"
#include "store/index.h"
#include "store/renumber.h"

#include <cstring>

// List-search tests: the entry has that integer (symbol) index.
static long match_int(void *e, void *value) {
    const entry *en = static_cast<const entry *>(e);
    return (en->flags & ENTRY_HAS_INT) && en->int_index == *static_cast<const int32_t *>(value);
}

static long match_symbol(void *e, void *value) {
    const entry *en = static_cast<const entry *>(e);
    return (en->flags & ENTRY_HAS_SYM) && en->sym_index == static_cast<kel_symbol *>(value);
}

entry *ledger_find_int(ledger *l, int32_t index) {
    if (ledger_index_ready(l, ENTRY_HAS_INT))
        return ledger_index_find_int(l, index);
    entry *first;
    if (ledger_index_hinted_int(l, index, &first))
        return first;
    void *found = nullptr;
    ledger_index_walked(l, ENTRY_HAS_INT, linklist_findfirst(l->entries, &found, match_int, &index));
    return static_cast<entry *>(found);
}

entry *ledger_find_symbol(ledger *l, kel_symbol *s) {
    if (ledger_index_ready(l, ENTRY_HAS_SYM))
        return ledger_index_find_symbol(l, s);
    void *found = nullptr;
    ledger_index_walked(l, ENTRY_HAS_SYM, linklist_findfirst(l->entries, &found, match_symbol, s));
    return static_cast<entry *>(found);
}

// A float atom that names an entry (swap's arguments, which no message row
// converts): truncated toward zero; outside the 32-bit range, or NaN, it is
// INT32_MIN. Not the rule of a float given for an int argument: an index
// looked up here never wraps round to another entry's.
static int32_t float_to_index_or_min(double f) {
    constexpr double above = 2147483648.0, below = -2147483649.0; // first values outside
    if (!(f > below && f < above))
        return INT32_MIN;
    return static_cast<int32_t>(f);
}

entry *ledger_find_atom(ledger *l, const kel_atom *a) {
    switch (a->a_type) {
    case KEL_INT:
        return ledger_find_int(l, a->a_w.w_long);
    case KEL_SYMBOL:
        return ledger_find_symbol(l, a->a_w.w_sym);
    case KEL_FLOAT:
        return ledger_find_int(l, float_to_index_or_min(a->a_w.w_float));
    default:
        return nullptr;
    }
}

entry *ledger_find_index(ledger *l, const kel_atom *a) {
    if (a->a_type == KEL_INT)
        return ledger_find_int(l, a->a_w.w_long);
    if (a->a_type == KEL_SYMBOL)
        return ledger_find_symbol(l, a->a_w.w_sym);
    return nullptr;
}

// Every watch on `old` now follows `fresh` (null: the entry went).
static void watches_move(ledger *l, const entry *old, entry *fresh) {
    for (entry_watch *w = l->watches; w; w = w->next)
        if (w->e == old)
            w->e = fresh;
}

void entry_replace(ledger *l, entry *old, entry *fresh) {
    uint16_t pending = ledger_index_hand_over(l, old, fresh);
    linklist_substitute(l->entries, old, fresh);
    ledger_index_add(l, fresh, pending);
    if (l->next_cursor == old)
        l->next_cursor = fresh;
    if (l->prev_cursor == old)
        l->prev_cursor = fresh;
    watches_move(l, old, fresh);
    entry_free(old, nullptr);
}

// Puts `fresh` in place of `old` when there is one, else at the end.
static entry *ledger_put(ledger *l, entry *old, entry *fresh) {
    if (old) {
        entry_replace(l, old, fresh);
    } else if (!ledger_append_entry(l, fresh)) {
        entry_free(fresh, nullptr);
        return nullptr;
    }
    return fresh;
}

bool ledger_append_entry(ledger *l, entry *e) {
    if (linklist_append(l->entries, e) < 0)
        return false;
    ledger_index_add_last(l, e);
    return true;
}

entry *ledger_put_int(ledger *l, entry *fresh) {
    return ledger_put(l, ledger_find_int(l, fresh->int_index), fresh);
}

entry *ledger_put_symbol(ledger *l, entry *fresh) {
    return ledger_put(l, ledger_find_symbol(l, fresh->sym_index), fresh);
}

entry *ledger_store_int(ledger *l, int32_t index, const kel_atom *atoms, long count) {
    entry *fresh = entry_new(atoms, count);
    if (!fresh)
        return nullptr;
    fresh->flags = ENTRY_HAS_INT;
    fresh->int_index = index;
    return ledger_put_int(l, fresh);
}

entry *ledger_store_symbol(ledger *l, kel_symbol *s, const kel_atom *atoms, long count) {
    entry *fresh = entry_new(atoms, count);
    if (!fresh)
        return nullptr;
    fresh->flags = ENTRY_HAS_SYM;
    fresh->sym_index = s;
    return ledger_put_symbol(l, fresh);
}

entry *entry_append_atoms(ledger *l, entry *e, long n, const kel_atom *atoms) {
    long total = e->count + n;
    entry *fresh = static_cast<entry *>(getbytes(static_cast<uint16_t>(entry_size(total))));
    if (!fresh)
        return nullptr;
    entry_set_count(fresh, total);
    fresh->flags = e->flags;
    fresh->int_index = e->int_index;
    fresh->sym_index = e->sym_index;
    if (e->count > 0)
        std::memcpy(entry_atoms(fresh), entry_atoms(e), static_cast<size_t>(e->count) * sizeof(kel_atom));
    if (n > 0)
        std::memcpy(entry_atoms(fresh) + e->count, atoms, static_cast<size_t>(n) * sizeof(kel_atom));
    entry_replace(l, e, fresh);
    return fresh;
}

void ledger_remove_entry(ledger *l, entry *e) {
    long pos = linklist_objptr2index(l->entries, e);
    if (pos < 0)
        return;
    if (l->next_cursor == e) {
        void *after = nullptr;
        linklist_next(l->entries, e, &after);
        l->next_cursor = static_cast<entry *>(after);
    }
    if (l->prev_cursor == e) {
        void *before = nullptr;
        linklist_prev(l->entries, e, &before);
        l->prev_cursor = static_cast<entry *>(before);
    }
    watches_move(l, e, nullptr);
    ledger_index_drop(l, e);
    linklist_chuckindex(l->entries, pos);
    entry_free(e, nullptr);
}

void ledger_clear(ledger *l) {
    l->next_cursor = nullptr;
    l->prev_cursor = nullptr;
    for (entry_watch *w = l->watches; w; w = w->next)
        w->e = nullptr;
    ledger_index_clear(l);
    void *last = nullptr;
    long pos;
    while ((pos = linklist_last(l->entries, &last)) >= 0 && last) {
        linklist_chuckindex(l->entries, pos);
        entry_free(last, nullptr);
    }
    ledger_changed(l);
}

void renumber_step(void *e, void *context) {
    entry *en = static_cast<entry *>(e);
    renumber_walk *w = static_cast<renumber_walk *>(context);
    if (!w->started) {
        if (en != w->start)
            return;
        w->started = true;
    }
    if (en->flags & ENTRY_HAS_INT) {
        en->int_index = w->next;
        w->next = static_cast<int32_t>(static_cast<uint32_t>(w->next) + 1u);
    }
}
