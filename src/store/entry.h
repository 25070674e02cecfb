// entry.h -- the entry record and the operations every part of the store uses.
//
// An entry is one block from the host allocator: the four fields below,
// followed directly by `count` packed data atoms. Its size is worked out
// from sizeof and from `count`, and the same size is given back to
// freebytes. Storing never changes an entry in place; it makes a new record
// and frees the old one, so any cursor that named the old record is moved
// onto the new one (entry_replace).
#pragma once

#include "object/vark.h"

#include <cstddef>
#include <cstdint>

enum : uint16_t { ENTRY_HAS_INT = 1, ENTRY_HAS_SYM = 2 };

struct entry {
    int16_t count;        // number of data atoms
    uint16_t flags;       // ENTRY_HAS_INT, ENTRY_HAS_SYM
    int32_t int_index;    // meaningful with ENTRY_HAS_INT (0 in a new entry)
    kel_symbol *sym_index; // meaningful with ENTRY_HAS_SYM (null in a new entry)
    // `count` atoms follow
};

// The largest number of data atoms an entry can hold: its block must fit the
// allocator's 16-bit size and `count` is 16-bit signed.
constexpr long ENTRY_MAX_ATOMS_BY_SIZE = ((long)UINT16_MAX - (long)sizeof(entry)) / (long)sizeof(kel_atom);
constexpr long ENTRY_MAX_ATOMS = ENTRY_MAX_ATOMS_BY_SIZE < INT16_MAX ? ENTRY_MAX_ATOMS_BY_SIZE : INT16_MAX;

constexpr long entry_size(long count) { return (long)sizeof(entry) + count * (long)sizeof(kel_atom); }

inline kel_atom *entry_atoms(entry *e) {
    return reinterpret_cast<kel_atom *>(reinterpret_cast<char *>(e) + sizeof(entry));
}
inline const kel_atom *entry_atoms(const entry *e) {
    return reinterpret_cast<const kel_atom *>(reinterpret_cast<const char *>(e) + sizeof(entry));
}

// Atoms as the module builds them for records, lines and outputs.
inline kel_atom atom_of_int(int32_t v) {
    kel_atom a;
    a.a_type = KEL_INT;
    a.a_w.w_long = v;
    return a;
}
inline kel_atom atom_of_symbol(kel_symbol *s) {
    kel_atom a;
    a.a_type = KEL_SYMBOL;
    a.a_w.w_sym = s;
    return a;
}
inline kel_atom atom_of_type(int16_t type) { // comma, semicolon: the value is not used
    kel_atom a;
    a.a_type = type;
    a.a_w.w_long = 0;
    return a;
}

// True when an entry of `count` data atoms can be made (0 <= count <=
// ENTRY_MAX_ATOMS).
bool entry_fits(long count);

// Refuses a message whose data would not fit an entry: prints
// "vark: SEL: N data atoms are more than an entry holds (at most M)" and
// returns false; returns true when they fit.
bool entry_check_fits(const char *sel, long count);

// A new entry of `count` atoms copied from `atoms` (flags 0, int_index 0,
// sym_index null). The caller guarantees entry_fits(count).
entry *entry_new(const kel_atom *atoms, long count);
// Gives the block back. `context` is ignored (a list-walk step).
void entry_free(void *e, void *context);

entry *ledger_find_int(ledger *l, int32_t index);
entry *ledger_find_symbol(ledger *l, kel_symbol *s);
// Integer atoms by integer index, symbol atoms by symbol index, float atoms
// truncated toward zero (INT32_MIN outside the 32-bit range, or NaN) by
// integer index; other types find nothing.
entry *ledger_find_atom(ledger *l, const kel_atom *a);
// True for the atoms that can name an entry by index: integers and symbols.
bool atom_is_index(const kel_atom *a);
// By an integer or symbol atom as ledger_find_int / ledger_find_symbol;
// null for any other type.
entry *ledger_find_index(ledger *l, const kel_atom *a);

// Prints "vark: bad arguments for message 'SEL'" through error.
void vark_bad_arguments(const char *sel);

// Store under an index: replaces the first entry with that index in its
// place (moving cursors onto the new record) or appends. The caller
// guarantees entry_fits(count). No ledger_changed.
entry *ledger_store_int(ledger *l, int32_t index, const kel_atom *atoms, long count);
entry *ledger_store_symbol(ledger *l, kel_symbol *s, const kel_atom *atoms, long count);
// Puts `e` (not in any list) at the end of the list and into the index.
void ledger_append_entry(ledger *l, entry *e);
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
void entry_watch_begin(ledger *l, entry_watch *w, entry *e);
void entry_watch_end(ledger *l, entry_watch *w);

// True when `e` is (still) an entry of the ledger.
bool entry_still_in(ledger *l, const entry *e);

long output_index(const entry *e, vark_object *x);
long output_data(const entry *e, vark_object *x);
long output_atom(const kel_atom *a, void *outlet);

// Empties the ledger: takes every entry out of the list and frees it, both
// cursors null, then ledger_changed. The list itself stays (emptied in
// place), so a list walk that a reaction interrupts with a clear stays valid.
void ledger_clear(ledger *l);

// Replaces `e` by a record holding its indices, its atoms and then the n
// given atoms, in e's place (cursors move onto it); frees `e`. The caller
// guarantees entry_fits(e->count + n). No ledger_changed.
entry *entry_append_atoms(ledger *l, entry *e, long n, const kel_atom *atoms);

// Renumbering state for one list walk (insert, renumber).
extern int32_t renumber_counter;
extern uint8_t renumber_started;
void renumber_step(void *e, void *start);

// Float to 32-bit index: truncated toward zero to 64 bits, low 32 bits;
// NaN, infinities and values beyond the 64-bit range give 0.
int32_t float_to_index(double f);
