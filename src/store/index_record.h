// index_record.h -- the records of the ledger's index (store/index.h), and
// making and freeing one, apart from its operations on a ledger, so that the
// ledger record can hold one, and the ledger's life make and free it,
// without seeing those operations (they are in store/index.cpp).
#pragma once

#include "kel_api.h"

#include <cstdint>

struct entry;

// Places of a table: `capacity` control bytes (empty, deleted, or a full
// place's fingerprint) and as many slots; both live in `memory`.
struct index_places {
    kel_handle memory;  // null while there are no places
    uintptr_t *slots;   // an entry pointer, or a group pointer with bit 0 set
    uint8_t *control;   // INDEX_EMPTY, INDEX_DELETED, or 0x80 | fingerprint
    uint32_t capacity;  // number of places
    uint32_t keys;      // full places
    uint32_t used;      // full and deleted places
};

// One kind's table. A table that grows gets new places beside its old
// ones; the operations that follow move the old places' keys over a few at
// a time, so no one message pays for the whole move. Meanwhile a key is in
// exactly one of the two, and a lookup that misses `now` tries `old`.
struct index_table {
    index_places now;   // where new keys go
    index_places old;   // while growing: places still to be moved; no places otherwise
    uint32_t moved;     // old places before this one are moved already
    uint32_t step;      // old places one operation looks at while growing
    uint32_t groups;    // full places of both that hold a group
};

struct ledger_index {
    index_table ints;
    index_table symbols;
    uint8_t stale; // kinds (ENTRY_HAS_INT, ENTRY_HAS_SYM) whose table is to be rebuilt before use
    uint64_t walked_ints;    // list steps walked by integer lookups since that table went stale
    uint64_t walked_symbols; // the same for symbol lookups
    // While the integer table is stale: one key whose first entry in ledger
    // order is known (null: no entry has it), as an insert or a delete by
    // an integer leaves it. Any later change of the list or of a key
    // forgets it.
    bool hinted;
    int32_t hint_key;
    entry *hint_entry;
};

// An empty, current index.
void ledger_index_init(ledger_index *ix);
// Gives back every block the index holds; the index is then empty.
void ledger_index_free(ledger_index *ix);
