// entry.h -- the entry record: one host block holding an entry's indices and
// its data atoms.
//
// An entry is one block from the host allocator: the four fields below,
// followed directly by `count` packed data atoms. Its size is worked out
// from sizeof and from `count`, and the same size is given back to
// freebytes. Storing never changes an entry in place; it makes a new record
// and frees the old one (ledger_ops.h).
#pragma once

#include "kel_api.h"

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
// sym_index null); null when the allocator has no block for it. The caller
// guarantees entry_fits(count).
entry *entry_new(const kel_atom *atoms, long count);
// Gives the block back. `context` is ignored (a list-walk step).
void entry_free(void *e, void *context);
