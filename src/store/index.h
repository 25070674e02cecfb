// index.h -- the ledger's index: from an integer index and from a symbol
// index to the first entry, in ledger order, that carries it.
//
// Two hash tables sit beside the entry list, one per kind of index. A
// table place holds either the one entry of the ledger with that key, or a
// duplicate group: every entry with the key, kept in ledger order, so the
// first in ledger order is the group's front. Entries without an index of
// a kind are not in that kind's table.
//
// The index is kept current by the operations that add, take out, replace
// or re-key one entry. Operations that re-key or reorder many entries at
// once (renumbering, sorting) mark it stale instead. While it is stale,
// lookups walk the list as long as their walks together, since the last
// change that made it stale, have cost less than a few rebuilds would (a
// lookup just after an `insert` near the front finds its entry in a step
// or two); past that, the next lookup rebuilds the table with one walk of
// the list. A patch that only inserts and deletes never pays for rebuilds,
// one that then looks up much pays for one. An allocation that fails also
// leaves it stale; a lookup that cannot rebuild walks the list, so a lookup
// answers the same whatever memory there is.
//
// A ledger whose `plain_walk` is set never uses its index: every lookup
// walks the list from its head. That mode exists so that tests can compare
// the two.
#pragma once

#include "kel_api.h"
#include "store/index_record.h"

#include <cstdint>

struct entry;
struct ledger;

// After the ledger was emptied: the index is empty and current.
void ledger_index_clear(ledger *l);
// After many entries were re-keyed in `kinds` (a mask of ENTRY_HAS_INT and
// ENTRY_HAS_SYM): those tables are rebuilt at their next lookup.
void ledger_index_stale(ledger *l, uint16_t kinds);
// After the list was reordered (keys unchanged): stale only when some key
// has several entries, whose order the index keeps.
void ledger_index_reordered(ledger *l);

// True when lookups of `kind` may use the index: not plain_walk, and its
// table current (a stale one is rebuilt here once walking has cost
// enough). False means: walk the list, then report the steps with
// ledger_index_walked.
bool ledger_index_ready(ledger *l, uint16_t kind);
// A lookup of `kind` walked `steps` entries of the list.
void ledger_index_walked(ledger *l, uint16_t kind, long steps);
// While the integer table is stale, right after a change that made it so:
// `first` (null for none) is the first entry in ledger order with the
// integer index `key`. Lookups of that key answer it without a walk until
// the list or any key changes again (every change passes through the
// operations here, which forget it). Nothing on a plain-walk ledger.
void ledger_index_hint_int(ledger *l, int32_t key, entry *first);
// True when the hint answers a lookup of `key`; *first is then the answer.
bool ledger_index_hinted_int(const ledger *l, int32_t key, entry **first);
// The first entry in ledger order with the integer (symbol) index, or null.
// The caller guarantees ledger_index_ready.
entry *ledger_index_find_int(ledger *l, int32_t index);
entry *ledger_index_find_symbol(ledger *l, kel_symbol *s);

// Rebuilds the stale tables now, from the list, each sized at once for the
// given number of keys (those of an entry list just appended whole: about
// `ints` integer and `symbols` symbol keys). A read marks the index stale,
// appends, then calls this: one prefetching walk instead of a table that
// grows step by step. A table that cannot be had stays stale.
void ledger_index_rebuild_now(ledger *l, uint32_t ints, uint32_t symbols);

// `e` has just been put at the end of the list: its keys are added.
void ledger_index_add_last(ledger *l, entry *e);
// `e` stands somewhere in the list: its keys (those of `kinds`, a mask of
// ENTRY_HAS_INT and ENTRY_HAS_SYM) are added in its ledger place.
void ledger_index_add(ledger *l, entry *e, uint16_t kinds);
// `e` is still in the list and is about to leave it or lose its keys.
void ledger_index_drop(ledger *l, entry *e);
// `fresh` is about to take old's place in the list (old still there).
// Keys the two share are handed over in place; old's other keys are
// dropped. Returns the kinds of fresh still to add (ledger_index_add) once
// fresh stands in the list.
uint16_t ledger_index_hand_over(ledger *l, entry *old, entry *fresh);

// Bytes the index holds at the moment (tables and groups).
long ledger_index_bytes(const ledger *l);
// True while a table of the index is growing (old places not all moved).
bool ledger_index_growing(const ledger *l);
// Whether each current table finds, for every key, the first entry in
// ledger order that has it, and holds no other key. Null when it does,
// else what is wrong. Changes nothing; O(n) in the ledger's entries.
const char *ledger_index_check(ledger *l);
