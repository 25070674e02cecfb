// ledger_ops.h -- the operations on a ledger's entry list that every part of
// the store uses: finding, storing, replacing, removing, watching, emptying.
//
// Indices are not unique: every lookup finds the first entry in ledger
// order. Every operation that takes a record out of the list moves the
// cursors (and the watches) first, so a cursor names an entry of the list or
// nothing; a replaced record hands them to its replacement, which stands in
// the same place. Only ledger_clear calls ledger_changed; the handlers call
// it for the others.
#pragma once

#include "object/ledger.h"
#include "store/entry.h"

#include <cstdint>

entry *ledger_find_int(ledger *l, int32_t index);
entry *ledger_find_symbol(ledger *l, kel_symbol *s);
// Integer atoms by integer index, symbol atoms by symbol index, float atoms
// by integer index truncated toward zero, INT32_MIN when outside the 32-bit
// range or NaN (not wrapped round as a float given for an int argument is);
// other types find nothing.
entry *ledger_find_atom(ledger *l, const kel_atom *a);
// By an integer or symbol atom as ledger_find_int / ledger_find_symbol;
// null for any other type.
entry *ledger_find_index(ledger *l, const kel_atom *a);

// Store under an index: replaces the first entry with that index in its
// place (moving cursors onto the new record) or appends. The caller
// guarantees entry_fits(count). Null, and the ledger unchanged, when the
// record could not be had. No ledger_changed.
entry *ledger_store_int(ledger *l, int32_t index, const kel_atom *atoms, long count);
entry *ledger_store_symbol(ledger *l, kel_symbol *s, const kel_atom *atoms, long count);
// The second half of a store, for a record made beforehand: `fresh` (not
// in any list, its int_index or sym_index set) replaces the first entry
// with that integer (symbol) index, or is appended. Returns `fresh`; null
// when the list had no room for it (then `fresh` is freed and the ledger
// unchanged).
entry *ledger_put_int(ledger *l, entry *fresh);
entry *ledger_put_symbol(ledger *l, entry *fresh);
// Puts `e` (not in any list) at the end of the list and into the index;
// false, and nothing changed, when the list had no room for it.
bool ledger_append_entry(ledger *l, entry *e);
// Puts `fresh` in old's place in the list, moves any cursor naming `old`
// onto `fresh`, and frees `old`.
void entry_replace(ledger *l, entry *old, entry *fresh);
// Takes the entry out of the list, moving a cursor that names it to its
// neighbour, and frees it. No ledger_changed.
void ledger_remove_entry(ledger *l, entry *e);
// A watch follows one entry across an outlet call: replacing the entry
// moves the watch onto the replacement, taking it out (or clearing the
// ledger) sets it to null. Watches nest: end each before the handler that
// began it returns, the latest first.
struct entry_watch {
    entry *e;
    entry_watch *next;
};
inline void entry_watch_begin(ledger *l, entry_watch *w, entry *e) {
    w->e = e;
    w->next = l->watches;
    l->watches = w;
}
// Watches live on the stacks of nested handlers, so the one ending is
// always the latest begun.
inline void entry_watch_end(ledger *l, entry_watch *w) { l->watches = w->next; }


// Empties the ledger: takes every entry out of the list and frees it, both
// cursors null, then ledger_changed. The list itself stays (emptied in
// place), so a list walk that a reaction interrupts with a clear stays valid.
void ledger_clear(ledger *l);

// Replaces `e` by a record holding its indices, its atoms and then the n
// given atoms, in e's place (cursors move onto it); frees `e`. The caller
// guarantees entry_fits(e->count + n). Null, with `e` left as it was, when
// the record could not be had. No ledger_changed.
entry *entry_append_atoms(ledger *l, entry *e, long n, const kel_atom *atoms);
