// symbol_pairs.h -- the glue's table from Pd's symbols to the runtime's.
//
// Each Pd symbol met is paired once with the runtime's symbol for the same
// text; both live for the process, so a pair is never taken out. The
// table is keyed by the Pd symbol's address, with open addressing and
// linear probing, 16 bytes a slot and at most half the slots taken: a
// lookup mostly reads one cache line, where a node map would read two
// places.
//
// A table that fills is not remade at once, which at a million symbols
// would hold Pd's one thread for tens of milliseconds: a table of twice
// the slots is made beside it, and each later lookup moves the pairs of
// eight old slots over, in slot order, until none is left. A key is in one
// of the two at any time: a lookup tries the new table, then the old
// one's slots not yet moved. The old table is then given back to the
// system a piece per lookup (64 KiB each), and the new one is a mapping of
// its own, so it costs pages only as they are used.
#pragma once

#include <cstddef>

struct kel_symbol;

namespace vark_pd {

struct symbol_pair {
    const void *pd; // null: a free slot
    kel_symbol *sym;
};

struct symbol_pairs {
    symbol_pair *slots = nullptr; // `size` slots, a power of two (or none)
    size_t size = 0;
    size_t used = 0;                  // pairs held, in both tables
    symbol_pair *old = nullptr;       // the table before the last growth
    size_t old_size = 0, old_next = 0; // its slots from old_next on not moved yet
    char *retired = nullptr;          // a table all moved, still to give back
    size_t retired_bytes = 0;
};

// The pair for `pd`, made for it (its sym null) when it had none. Moves
// some old pairs over first. The reference holds until the next call.
// Throws std::bad_alloc, changing nothing, when a new table cannot be had.
symbol_pair &symbol_pair_find(symbol_pairs &t, const void *pd);

// The pairs present, counted slot by slot (for tests: it is the count of
// distinct keys met exactly when no key is held twice).
size_t symbol_pairs_held(const symbol_pairs &t);

// The bytes of the mappings the table holds, the retired one included.
size_t symbol_pairs_mapped(const symbol_pairs &t);

// Gives every mapping back; the table is empty afterwards.
void symbol_pairs_free(symbol_pairs &t);

} // namespace vark_pd
