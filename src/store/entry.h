// entry.h -- the entry record: one host block holding an entry's indices and
// its data atoms.
//
// An entry is one block from the host allocator: the fields below, packed
// into 14 bytes (the symbol index, the integer index, then the atom count
// and the two index flags in one 16-bit word), followed directly by `count`
// packed data atoms. Its size is worked out from sizeof and from `count`,
// and the same size is given back to freebytes. Small blocks come in
// classes 8 bytes apart, so the two bytes a 16-bit count and 16-bit flags
// would take beyond 14 make a 1-atom entry 32 bytes instead of 24 (and so
// for 5, 9, ... atoms). Blocks are 8-aligned, so sym_index, first, is
// aligned all the same. Storing never changes an entry in place; it makes a
// new record and frees the old one (ledger_ops.h).
#pragma once

#include "kel_api.h"

#include <cstddef>
#include <cstdint>

enum : uint16_t { ENTRY_HAS_INT = 1, ENTRY_HAS_SYM = 2 };

// The bits of the count: an entry's block must fit the allocator's 16-bit
// size, so no entry holds more atoms than fit in them.
constexpr int ENTRY_COUNT_BITS = 14;

struct __attribute__((packed)) entry {
    kel_symbol *sym_index;                // meaningful with ENTRY_HAS_SYM (null in a new entry)
    int32_t int_index;                    // meaningful with ENTRY_HAS_INT (0 in a new entry)
    uint16_t count : ENTRY_COUNT_BITS;    // number of data atoms
    uint16_t flags : 16 - ENTRY_COUNT_BITS; // ENTRY_HAS_INT, ENTRY_HAS_SYM
    // `count` atoms follow
};
static_assert(sizeof(entry) == 14, "the entry header is 14 bytes");

// The largest number of data atoms an entry can hold: what fitted the
// allocator's 16-bit size when the header was 16 bytes, (65535 - 16) / 10,
// kept so that every line a ledger writes is one every build reads.
constexpr long ENTRY_MAX_ATOMS = 6551;
static_assert(sizeof(entry) + ENTRY_MAX_ATOMS * sizeof(kel_atom) <= UINT16_MAX, "an entry fits a block");
static_assert(ENTRY_MAX_ATOMS < (1L << ENTRY_COUNT_BITS), "the count fits its bits");
constexpr long ENTRY_MAX_COUNT = (1L << ENTRY_COUNT_BITS) - 1;

// Sets e's count; the caller guarantees 0 <= count <= ENTRY_MAX_ATOMS.
inline void entry_set_count(entry *e, long count) { e->count = count & ENTRY_MAX_COUNT; }
// Sets e's index flags (ENTRY_HAS_INT, ENTRY_HAS_SYM).
inline void entry_set_flags(entry *e, unsigned flags) { e->flags = flags & (ENTRY_HAS_INT | ENTRY_HAS_SYM); }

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
