// index.cpp -- the ledger's index (see index.h for what it promises).
//
// Each table is open addressing with linear probing. A place has a control
// byte and a slot. The control byte is empty, deleted (a place given up,
// still part of probe runs), or full with seven bits of the key's hash, so
// a probe reads the entries of only the places whose fingerprint matches.
// The capacity is any number (the hash is mapped onto it by multiplying),
// so a table can grow by less than doubling: once full and deleted places
// pass 7/8 of it, it gets new places for 3/2 of its keys: a table built by
// adding keys is 2/3 to 7/8 full and costs 9 bytes a place, 10.3 to 13.5
// bytes a key.
//
// Growth is spread over the operations that follow, so that no message
// waits for a million keys to move: the new places stand beside the old,
// new keys go to the new, and each added key (and each lookup) moves the
// keys of a few old places over, from the front. A key is in one of the two
// at any time, whole with its group, so the first entry in ledger order is
// found as before; a lookup that misses the new places tries the old. The
// number of places a step looks at is set so that the old places are empty
// before the new ones fill (table_grow_step); were they not, the rest would
// be moved at once. Rebuilds, shrinking and a read's sizing move everything
// at once: they walk the whole ledger anyway.
//
// A slot is an entry pointer, or a duplicate group's pointer with bit 0
// set (entries and groups come from the host allocator, aligned, so bit 0
// is free). A group keeps its entries in ledger order in an array with
// room at both ends; the front is the first in ledger order. Where a new
// member goes, and where an old one is, is found by bisecting with list
// positions (linklist_objptr2index); the front and the back are tried
// first, which is where stores, appends and removals of the first land.
// Relative order of entries never changes except by a sort, which marks
// a table stale when it has a group. Each kind's table goes stale and is
// rebuilt on its own: renumbering leaves the symbol table current.
//
// Nothing here sends output, so nothing re-enters while a table changes.
#include "object/ledger_record.h"
#include "store/entry.h"
#include "store/index.h"


#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

enum : uint8_t { INDEX_EMPTY = 0, INDEX_DELETED = 1, INDEX_FULL = 0x80 };
constexpr uint32_t INDEX_MIN_CAPACITY = 16;
constexpr uint32_t NOT_FOUND = UINT32_MAX;

// Every entry of one key, in ledger order: members[start .. start + count).
struct index_group {
    uint64_t key;
    kel_handle memory;
    entry **members;
    uint32_t start;
    uint32_t count; // 2 or more while the group is in a table
    uint32_t room;
};

} // namespace

// ---- keys and hashes -----------------------------------------------------------

// The key of e under `kind` (ENTRY_HAS_INT or ENTRY_HAS_SYM); the caller
// guarantees e has an index of that kind.
static uint64_t entry_key(const entry *e, uint16_t kind) {
    if (kind == ENTRY_HAS_INT)
        return static_cast<uint32_t>(e->int_index);
    return reinterpret_cast<uintptr_t>(e->sym_index);
}

static uint64_t key_hash(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

// The home place: the hash's high 32 bits scaled onto the capacity.
static uint32_t hash_home(uint64_t h, uint32_t capacity) {
    return static_cast<uint32_t>(((h >> 32) * capacity) >> 32);
}

// Seven other bits of the hash, marked full.
static uint8_t hash_fingerprint(uint64_t h) { return static_cast<uint8_t>(INDEX_FULL | ((h >> 25) & 0x7f)); }

static bool slot_is_group(uintptr_t s) { return (s & 1u) != 0; }
static index_group *slot_group(uintptr_t s) { return reinterpret_cast<index_group *>(s & ~uintptr_t(1)); }
static entry *slot_entry(uintptr_t s) { return reinterpret_cast<entry *>(s); }
static uintptr_t group_slot(index_group *g) { return reinterpret_cast<uintptr_t>(g) | 1u; }

static uint64_t slot_key(uintptr_t s, uint16_t kind) {
    return slot_is_group(s) ? slot_group(s)->key : entry_key(slot_entry(s), kind);
}

static index_table *table_of(ledger *l, uint16_t kind) {
    return kind == ENTRY_HAS_INT ? &l->index.ints : &l->index.symbols;
}

// e's position in the ledger's list (negative when it is not there).
static long entry_position(ledger *l, entry *e) { return linklist_objptr2index(l->entries, e); }

// ---- groups ----------------------------------------------------------------------

// A group of key holding a then b; null when memory ran out.
static index_group *group_new(uint64_t key, entry *a, entry *b) {
    index_group *g = static_cast<index_group *>(getbytes(sizeof(index_group)));
    if (!g)
        return nullptr;
    const uint32_t room = 4;
    g->memory = sysmem_newhandle(long(room * sizeof(entry *)));
    if (!g->memory) {
        freebytes(g, sizeof(index_group));
        return nullptr;
    }
    g->members = reinterpret_cast<entry **>(*g->memory);
    g->key = key;
    g->room = room;
    g->start = 1; // room for one new front without moving
    g->count = 2;
    g->members[1] = a;
    g->members[2] = b;
    return g;
}

static void group_free(index_group *g) {
    sysmem_freehandle(g->memory);
    freebytes(g, sizeof(index_group));
}

static entry *group_at(const index_group *g, uint32_t i) { return g->members[g->start + i]; }

// Puts e at member place i (0 <= i <= count). False when memory ran out.
static bool group_insert(index_group *g, uint32_t i, entry *e) {
    if (i == 0 && g->start > 0) {
        g->start--;
        g->members[g->start] = e;
        g->count++;
        return true;
    }
    if (g->start + g->count == g->room) {
        if (g->count < g->room / 2) { // much room in front: close it up
            std::memmove(g->members, g->members + g->start, g->count * sizeof(entry *));
            g->start = 0;
        } else {
            uint32_t room = g->room * 2;
            if (sysmem_resizehandle(g->memory, long(room) * long(sizeof(entry *))) != 0)
                return false;
            g->members = reinterpret_cast<entry **>(*g->memory);
            g->room = room;
        }
    }
    entry **at = g->members + g->start + i;
    std::memmove(at + 1, at, (g->count - i) * sizeof(entry *));
    *at = e;
    g->count++;
    return true;
}

static void group_erase(index_group *g, uint32_t i) {
    if (i == 0) {
        g->start++;
    } else {
        entry **at = g->members + g->start + i;
        std::memmove(at, at + 1, (g->count - i - 1) * sizeof(entry *));
    }
    g->count--;
}

// The member place of e, or NOT_FOUND. e and every member are in the list.
static uint32_t group_find(ledger *l, const index_group *g, entry *e) {
    if (group_at(g, 0) == e)
        return 0;
    if (group_at(g, g->count - 1) == e)
        return g->count - 1;
    long pos = entry_position(l, e);
    uint32_t lo = 1, hi = g->count - 1; // members lo .. hi-1 are still candidates
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        long p = entry_position(l, group_at(g, mid));
        if (p == pos)
            return group_at(g, mid) == e ? mid : NOT_FOUND;
        if (p < pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return NOT_FOUND;
}

// The member place where e, standing at list position pos, belongs: the
// first member after it in ledger order.
static uint32_t group_place_for(ledger *l, const index_group *g, long pos) {
    if (entry_position(l, group_at(g, g->count - 1)) < pos)
        return g->count;
    if (pos < entry_position(l, group_at(g, 0)))
        return 0;
    uint32_t lo = 1, hi = g->count - 1;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (entry_position(l, group_at(g, mid)) < pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// ---- tables ----------------------------------------------------------------------

// The place of p holding key, or NOT_FOUND. Places always have an empty
// one, so the probe ends.
static uint32_t places_find(const index_places *p, uint16_t kind, uint64_t key, uint64_t h) {
    if (p->keys == 0)
        return NOT_FOUND;
    uint8_t fp = hash_fingerprint(h);
    uint32_t i = hash_home(h, p->capacity);
    for (;;) {
        uint8_t c = p->control[i];
        if (c == INDEX_EMPTY)
            return NOT_FOUND;
        if (c == fp && slot_key(p->slots[i], kind) == key)
            return i;
        if (++i == p->capacity)
            i = 0;
    }
}

// Puts a slot of a key that p does not hold at the first free place of its
// probe run. The caller made sure p stays under 7/8 full.
static void places_put(index_places *p, uint64_t h, uintptr_t slot) {
    uint32_t i = hash_home(h, p->capacity);
    while (p->control[i] & INDEX_FULL)
        if (++i == p->capacity)
            i = 0;
    if (p->control[i] == INDEX_EMPTY)
        p->used++;
    p->control[i] = hash_fingerprint(h);
    p->slots[i] = slot;
    p->keys++;
}

// Empty places of the given capacity, or none (memory null) when memory
// ran out.
static index_places places_new(uint32_t capacity) {
    index_places p = {};
    p.memory = sysmem_newhandle(long(capacity) * long(sizeof(uintptr_t) + 1));
    if (!p.memory)
        return p;
    p.slots = reinterpret_cast<uintptr_t *>(*p.memory);
    p.control = reinterpret_cast<uint8_t *>(p.slots + capacity); // zero: every place empty
    p.capacity = capacity;
    return p;
}

static void places_free(index_places *p) {
    if (p->memory)
        sysmem_freehandle(p->memory);
    *p = index_places{};
}

// Where a key stands: its places and the place in them (places null when
// the table does not hold it).
struct index_spot {
    index_places *places;
    uint32_t i;
};

static index_spot table_find(index_table *t, uint16_t kind, uint64_t key, uint64_t h) {
    uint32_t i = places_find(&t->now, kind, key, h);
    if (i != NOT_FOUND)
        return {&t->now, i};
    i = places_find(&t->old, kind, key, h);
    if (i != NOT_FOUND)
        return {&t->old, i};
    return {nullptr, 0};
}

// A whole move reads each key from its entry, which lies anywhere, and
// writes it to a place anywhere in the new places: entries are fetched
// 2 * resize_ahead places early, their new places resize_ahead early, so
// that neither read nor write waits for memory.
constexpr uint32_t resize_ahead = 8;

// The hash of place k's key (remembered) and a fetch of its new place.
static void resize_look_ahead(const index_places *from, const index_places *to, uint16_t kind, uint32_t k,
                              uint64_t *hashes) {
    if (k >= from->capacity || !(from->control[k] & INDEX_FULL))
        return;
    uint64_t h = key_hash(slot_key(from->slots[k], kind));
    hashes[k % resize_ahead] = h;
    uint32_t home = hash_home(h, to->capacity);
    __builtin_prefetch(to->control + home, 1);
    __builtin_prefetch(to->slots + home, 1);
}

// Puts every key of `from` into `to`, which has room for them all.
static void places_move_all(const index_places *from, index_places *to, uint16_t kind) {
    uint64_t hashes[resize_ahead];
    for (uint32_t k = 0; k < resize_ahead; k++)
        resize_look_ahead(from, to, kind, k, hashes);
    for (uint32_t i = 0; i < from->capacity; i++) {
        uint32_t far = i + 2 * resize_ahead;
        if (far < from->capacity && (from->control[far] & INDEX_FULL) && !slot_is_group(from->slots[far]))
            __builtin_prefetch(slot_entry(from->slots[far]));
        if (from->control[i] & INDEX_FULL)
            places_put(to, hashes[i % resize_ahead], from->slots[i]);
        resize_look_ahead(from, to, kind, i + resize_ahead, hashes);
    }
}

// Moves every key, of both places, at once into new places of the given
// capacity (more than the keys). False, with the table as it was, when
// memory ran out. For whole rebuilds, shrinking, and a table that must grow
// again before its last growth is done.
static bool table_resize(index_table *t, uint16_t kind, uint32_t capacity) {
    index_places fresh = places_new(capacity);
    if (!fresh.memory)
        return false;
    places_move_all(&t->now, &fresh, kind);
    places_move_all(&t->old, &fresh, kind);
    places_free(&t->now);
    places_free(&t->old);
    t->now = fresh;
    t->moved = t->step = 0;
    return true;
}

// The capacity for `keys` keys right after a resize.
static uint32_t capacity_for(uint64_t keys) {
    uint64_t c = keys * 3 / 2 + 1;
    return c < INDEX_MIN_CAPACITY ? INDEX_MIN_CAPACITY : static_cast<uint32_t>(c);
}

// Keys one growth step moves at most, and places it looks at at least.
constexpr uint32_t grow_keys_per_step = 8;
constexpr uint32_t grow_least_places = 8;

// One step of a growth: moves the keys of the next old places, at most
// grow_keys_per_step of them and through at most t->step places; frees the
// old places once all are moved. Nothing when the table is not growing.
//
// The step is set when the growth starts so that the move ends before the
// new places fill: with `room` keys that can still be added to them beside
// every old key, steps ended by moving keys number at most
// keys / grow_keys_per_step (under room / 2, since room is about 5/16 of
// the keys), steps ended by places at most capacity / step (a third of the
// room).
static void table_grow_step(index_table *t, uint16_t kind) {
    index_places *old = &t->old;
    if (!old->memory)
        return;
    if ((uint64_t(t->now.used) + grow_keys_per_step) * 8 > uint64_t(t->now.capacity) * 7) {
        // the new places filled first (not expected): move the rest at once
        table_resize(t, kind, capacity_for(uint64_t(t->now.keys) + old->keys + 1));
        return;
    }
    // The keys' entries and their new places lie anywhere: each is fetched
    // for all the step's keys before any is used, so that the step waits on
    // memory about twice, not twice a key.
    uintptr_t slots[grow_keys_per_step];
    uint64_t hashes[grow_keys_per_step];
    uint32_t keys = 0;
    uint32_t end = t->step < old->capacity - t->moved ? t->moved + t->step : old->capacity;
    uint32_t i = t->moved;
    for (; i < end && keys < grow_keys_per_step; i++) {
        if (!(old->control[i] & INDEX_FULL))
            continue;
        slots[keys] = old->slots[i];
        if (!slot_is_group(slots[keys]))
            __builtin_prefetch(slot_entry(slots[keys]));
        old->control[i] = INDEX_DELETED;
        keys++;
    }
    t->moved = i;
    for (uint32_t k = 0; k < keys; k++) {
        hashes[k] = key_hash(slot_key(slots[k], kind));
        uint32_t home = hash_home(hashes[k], t->now.capacity);
        __builtin_prefetch(t->now.control + home, 1);
        __builtin_prefetch(t->now.slots + home, 1);
    }
    for (uint32_t k = 0; k < keys; k++)
        places_put(&t->now, hashes[k], slots[k]);
    old->keys -= keys;
    if (t->moved == old->capacity || old->keys == 0) {
        places_free(old);
        t->moved = t->step = 0;
        return;
    }
    // and the next step's entries are fetched now, for the message after
    end = t->step < old->capacity - i ? i + t->step : old->capacity;
    for (keys = 0; i < end && keys < grow_keys_per_step; i++) {
        if ((old->control[i] & INDEX_FULL) && !slot_is_group(old->slots[i])) {
            __builtin_prefetch(slot_entry(old->slots[i]));
            keys++;
        }
    }
}

// Starts a growth: new places for the keys and half as many again, the old
// ones kept to be moved step by step. False when memory ran out.
static bool table_grow(index_table *t, uint16_t kind) {
    uint32_t keys = t->now.keys;
    if (t->old.memory || t->now.capacity == 0) // nothing to spread, or a growth still running
        return table_resize(t, kind, capacity_for(uint64_t(keys) + t->old.keys + 1));
    index_places fresh = places_new(capacity_for(uint64_t(keys) + 1));
    if (!fresh.memory)
        return false;
    t->old = t->now;
    t->now = fresh;
    t->moved = 0;
    uint64_t limit = uint64_t(fresh.capacity) * 7 / 8;
    uint64_t room = limit > uint64_t(keys) + 1 ? limit - keys - 1 : 1;
    uint64_t step = 3 * ((uint64_t(t->old.capacity) + room - 1) / room);
    t->step = static_cast<uint32_t>(step < grow_least_places ? grow_least_places : step);
    return true;
}

// Makes sure one more key can take a free place of `now` without passing
// 7/8 of it. False when memory ran out.
static bool table_make_room(index_table *t, uint16_t kind) {
    if ((uint64_t(t->now.used) + 1) * 8 <= uint64_t(t->now.capacity) * 7)
        return true;
    return table_grow(t, kind);
}

// Frees every group of p.
static void places_free_groups(index_places *p) {
    for (uint32_t i = 0; i < p->capacity; i++)
        if ((p->control[i] & INDEX_FULL) && slot_is_group(p->slots[i]))
            group_free(slot_group(p->slots[i]));
}

// Gives back every group and the old places; the new places stay, every
// one empty.
static void table_empty_places(index_table *t) {
    if (t->groups) {
        places_free_groups(&t->now);
        places_free_groups(&t->old);
    }
    places_free(&t->old);
    t->moved = t->step = 0;
    if (t->now.memory)
        std::memset(t->now.control, INDEX_EMPTY, t->now.capacity);
    t->now.keys = t->now.used = t->groups = 0;
}

// Gives back every group and the places; the table is empty.
static void table_free(index_table *t) {
    table_empty_places(t);
    places_free(&t->now);
    *t = index_table{};
}

// Adds e's key of `kind` (and its hash) in e's ledger place; `last` says e
// is the last entry of the list. False when memory ran out.
static bool table_add_hashed(ledger *l, uint16_t kind, entry *e, uint64_t key, uint64_t h, bool last) {
    index_table *t = table_of(l, kind);
    index_spot at = table_find(t, kind, key, h);
    if (!at.places) {
        if (!table_make_room(t, kind))
            return false;
        places_put(&t->now, h, reinterpret_cast<uintptr_t>(e));
        table_grow_step(t, kind);
        return true;
    }
    uintptr_t &s = at.places->slots[at.i];
    if (!slot_is_group(s)) {
        entry *other = slot_entry(s);
        if (other == e)
            return true;
        bool in_front = !last && entry_position(l, e) < entry_position(l, other);
        index_group *g = in_front ? group_new(key, e, other) : group_new(key, other, e);
        if (!g)
            return false;
        s = group_slot(g);
        t->groups++;
        return true;
    }
    index_group *g = slot_group(s);
    uint32_t place = last ? g->count : group_place_for(l, g, entry_position(l, e));
    return group_insert(g, place, e);
}

static bool table_add(ledger *l, uint16_t kind, entry *e, bool last) {
    uint64_t key = entry_key(e, kind);
    return table_add_hashed(l, kind, e, key, key_hash(key), last);
}

// Takes e's key of `kind` off. False when e was not found under it.
static bool table_drop(ledger *l, uint16_t kind, entry *e) {
    index_table *t = table_of(l, kind);
    uint64_t key = entry_key(e, kind);
    index_spot at = table_find(t, kind, key, key_hash(key));
    if (!at.places)
        return false;
    uintptr_t &s = at.places->slots[at.i];
    if (!slot_is_group(s)) {
        if (slot_entry(s) != e)
            return false;
        at.places->control[at.i] = INDEX_DELETED;
        at.places->keys--;
        return true;
    }
    index_group *g = slot_group(s);
    uint32_t place = group_find(l, g, e);
    if (place == NOT_FOUND)
        return false;
    group_erase(g, place);
    if (g->count == 1) {
        s = reinterpret_cast<uintptr_t>(group_at(g, 0));
        group_free(g);
        t->groups--;
    }
    return true;
}

// Puts fresh where old is under their common key of `kind`. False when old
// was not found.
static bool table_hand_over(ledger *l, uint16_t kind, entry *old, entry *fresh) {
    index_table *t = table_of(l, kind);
    uint64_t key = entry_key(old, kind);
    index_spot at = table_find(t, kind, key, key_hash(key));
    if (!at.places)
        return false;
    uintptr_t &s = at.places->slots[at.i];
    if (!slot_is_group(s)) {
        if (slot_entry(s) != old)
            return false;
        s = reinterpret_cast<uintptr_t>(fresh);
        return true;
    }
    index_group *g = slot_group(s);
    uint32_t place = group_find(l, g, old);
    if (place == NOT_FOUND)
        return false;
    g->members[g->start + place] = fresh;
    return true;
}

// The first entry of key in ledger order, or null. A lookup also moves a
// growing table on, so that a ledger that is only read after it grew gives
// its old places back.
static entry *table_first(ledger *l, uint16_t kind, uint64_t key) {
    index_table *t = table_of(l, kind);
    if (t->old.memory)
        table_grow_step(t, kind);
    index_spot at = table_find(t, kind, key, key_hash(key));
    if (!at.places)
        return nullptr;
    uintptr_t s = at.places->slots[at.i];
    return slot_is_group(s) ? group_at(slot_group(s), 0) : slot_entry(s);
}

// ---- the index of a ledger ----------------------------------------------------------

static const uint16_t index_kinds[] = {ENTRY_HAS_INT, ENTRY_HAS_SYM};

// True when changes of `kind` are to be written into the index.
static bool index_kept(const ledger *l, uint16_t kind) { return !l->plain_walk && !(l->index.stale & kind); }

void ledger_index_init(ledger_index *ix) {
    ix->ints = index_table{};
    ix->symbols = index_table{};
    ix->stale = 0;
    ix->walked_ints = ix->walked_symbols = 0;
    ix->hinted = false;
    ix->hint_key = 0;
    ix->hint_entry = nullptr;
}

// The list or a key changed: the hint no longer holds.
static void hint_forget(ledger *l) { l->index.hinted = false; }

void ledger_index_hint_int(ledger *l, int32_t key, entry *first) {
    if (l->plain_walk || !(l->index.stale & ENTRY_HAS_INT))
        return;
    l->index.hinted = true;
    l->index.hint_key = key;
    l->index.hint_entry = first;
}

bool ledger_index_hinted_int(const ledger *l, int32_t key, entry **first) {
    if (!l->index.hinted || l->index.hint_key != key)
        return false;
    *first = l->index.hint_entry;
    return true;
}

void ledger_index_free(ledger_index *ix) {
    table_free(&ix->ints);
    table_free(&ix->symbols);
    ledger_index_init(ix);
}

// The most places a table keeps through a clear: a ledger that is cleared
// and filled again and again (a small table rebuilt each time) need not ask
// for its places anew, and a large one gives its memory back.
constexpr uint32_t INDEX_KEPT_CAPACITY = 64;

// Empties a table; its places stay when they are few.
static void table_empty(index_table *t) {
    if (t->now.capacity > INDEX_KEPT_CAPACITY)
        table_free(t);
    else
        table_empty_places(t);
}

void ledger_index_clear(ledger *l) {
    hint_forget(l);
    table_empty(&l->index.ints);
    table_empty(&l->index.symbols);
    l->index.stale = 0;
    l->index.walked_ints = l->index.walked_symbols = 0;
}

static uint64_t *walked_of(ledger *l, uint16_t kind) {
    return kind == ENTRY_HAS_INT ? &l->index.walked_ints : &l->index.walked_symbols;
}

// A change the table of `kind` did not take, or many re-keyed entries: it
// is stale, and walking starts again from nothing, also when it was stale
// already: a rebuild pays only for the lookups before the next such change,
// so those are what the walks are weighed against (a patch that inserts
// and deletes in the middle, a lookup walking half the list before each
// change, never rebuilds).
static void index_lost(ledger *l, uint16_t kind) {
    hint_forget(l);
    *walked_of(l, kind) = 0;
    l->index.stale |= static_cast<uint8_t>(kind);
}

void ledger_index_stale(ledger *l, uint16_t kinds) {
    for (uint16_t kind : index_kinds)
        if (kinds & kind)
            index_lost(l, kind);
}

void ledger_index_reordered(ledger *l) {
    hint_forget(l);
    for (uint16_t kind : index_kinds)
        if (table_of(l, kind)->groups)
            index_lost(l, kind);
}

// A rebuild walk adds each entry a few entries late: when an entry comes,
// its places are fetched ahead (they are spread over the whole table), and
// the entry that came rebuild_ahead steps before is added, its places by
// then in the cache. Entries are added in the order they came, so groups
// stay in ledger order.
constexpr uint32_t rebuild_ahead = 16;

struct rebuild_walk {
    ledger *l;
    uint16_t kind;
    bool failed;
    uint32_t waiting; // entries in the ring
    uint32_t next;    // ring place of the oldest
    entry *ring[rebuild_ahead];
    uint64_t keys[rebuild_ahead];
    uint64_t hashes[rebuild_ahead];
};

// Adds the oldest waiting entry.
static void rebuild_add_oldest(rebuild_walk *w) {
    uint32_t k = w->next;
    w->next = (w->next + 1) % rebuild_ahead;
    w->waiting--;
    if (!w->failed && !table_add_hashed(w->l, w->kind, w->ring[k], w->keys[k], w->hashes[k], true))
        w->failed = true;
}

// Rebuild walk step: the entry comes after every entry added before it.
static void rebuild_step(void *e, void *context) {
    rebuild_walk *w = static_cast<rebuild_walk *>(context);
    entry *en = static_cast<entry *>(e);
    if (w->failed || !(en->flags & w->kind))
        return;
    if (w->waiting == rebuild_ahead)
        rebuild_add_oldest(w);
    uint32_t k = (w->next + w->waiting) % rebuild_ahead;
    w->ring[k] = en;
    w->keys[k] = entry_key(en, w->kind);
    w->hashes[k] = key_hash(w->keys[k]);
    w->waiting++;
    const index_places *p = &table_of(w->l, w->kind)->now;
    if (p->capacity) {
        uint32_t home = hash_home(w->hashes[k], p->capacity);
        __builtin_prefetch(p->control + home);
        __builtin_prefetch(p->slots + home);
    }
}

// Makes the stale table of `kind` current from the list, first sized for
// `expected` keys. False when memory ran out (it stays stale).
static bool table_rebuild(ledger *l, uint16_t kind, uint32_t expected) {
    index_table *t = table_of(l, kind);
    table_empty_places(t);
    if (expected && t->now.capacity < capacity_for(expected))
        table_resize(t, kind, capacity_for(expected)); // on failure the table grows as it fills
    rebuild_walk w = {};
    w.l = l;
    w.kind = kind;
    linklist_funall(l->entries, rebuild_step, &w);
    while (w.waiting)
        rebuild_add_oldest(&w);
    if (w.failed)
        return false;
    l->index.stale &= static_cast<uint8_t>(~kind);
    hint_forget(l);
    // A table much larger than its keys need (entries went meanwhile)
    // shrinks. Its keys are those of both places: a growth the walk began
    // (its room for them all refused above) may not have moved them all.
    uint32_t fit = capacity_for(uint64_t(t->now.keys) + t->old.keys);
    if (t->now.capacity > 2 * fit && t->now.capacity > INDEX_MIN_CAPACITY)
        table_resize(t, kind, fit); // on failure the larger table serves
    return true;
}

// Walk steps a stale table lets lookups take, per entry of the list, before
// the next lookup rebuilds it: a rebuild costs a few walk steps an entry.
constexpr uint64_t walk_steps_per_rebuild = 4;

bool ledger_index_ready(ledger *l, uint16_t kind) {
    if (l->plain_walk)
        return false;
    if (!(l->index.stale & kind))
        return true;
    uint64_t size = static_cast<uint64_t>(linklist_getsize(l->entries));
    if (*walked_of(l, kind) < walk_steps_per_rebuild * size)
        return false;
    // the keys rarely change much while stale
    if (table_rebuild(l, kind, table_of(l, kind)->now.keys + 1))
        return true;
    *walked_of(l, kind) = 0; // no memory: walk a while before trying again
    return false;
}

void ledger_index_walked(ledger *l, uint16_t kind, long steps) {
    if (l->plain_walk || !(l->index.stale & kind))
        return;
    *walked_of(l, kind) += steps >= 0 ? static_cast<uint64_t>(steps) + 1 : static_cast<uint64_t>(linklist_getsize(l->entries));
}

entry *ledger_index_find_int(ledger *l, int32_t index) {
    return table_first(l, ENTRY_HAS_INT, static_cast<uint32_t>(index));
}

entry *ledger_index_find_symbol(ledger *l, kel_symbol *s) {
    return table_first(l, ENTRY_HAS_SYM, reinterpret_cast<uintptr_t>(s));
}


void ledger_index_rebuild_now(ledger *l, uint32_t ints, uint32_t symbols) {
    hint_forget(l);
    if (l->plain_walk)
        return;
    for (uint16_t kind : index_kinds)
        if (l->index.stale & kind)
            table_rebuild(l, kind, kind == ENTRY_HAS_INT ? ints : symbols);
}

void ledger_index_add_last(ledger *l, entry *e) {
    hint_forget(l);
    for (uint16_t kind : index_kinds)
        if ((e->flags & kind) && index_kept(l, kind) && !table_add(l, kind, e, true))
            index_lost(l, kind);
}

void ledger_index_add(ledger *l, entry *e, uint16_t kinds) {
    hint_forget(l);
    for (uint16_t kind : index_kinds)
        if ((e->flags & kinds & kind) && index_kept(l, kind) && !table_add(l, kind, e, false))
            index_lost(l, kind);
}

void ledger_index_drop(ledger *l, entry *e) {
    hint_forget(l);
    for (uint16_t kind : index_kinds)
        if ((e->flags & kind) && index_kept(l, kind) && !table_drop(l, kind, e))
            index_lost(l, kind);
}

uint16_t ledger_index_hand_over(ledger *l, entry *old, entry *fresh) {
    hint_forget(l);
    uint16_t pending = 0;
    for (uint16_t kind : index_kinds) {
        if (!index_kept(l, kind))
            continue;
        bool had = old->flags & kind, has = fresh->flags & kind;
        if (had && has && entry_key(old, kind) == entry_key(fresh, kind)) {
            if (!table_hand_over(l, kind, old, fresh))
                index_lost(l, kind);
            continue;
        }
        if (had && !table_drop(l, kind, old))
            index_lost(l, kind);
        if (has)
            pending |= kind;
    }
    return pending;
}

static long places_bytes(const index_places *p) {
    long bytes = long(p->capacity) * long(sizeof(uintptr_t) + 1);
    for (uint32_t i = 0; i < p->capacity; i++)
        if ((p->control[i] & INDEX_FULL) && slot_is_group(p->slots[i]))
            bytes += long(sizeof(index_group)) + long(slot_group(p->slots[i])->room * sizeof(entry *));
    return bytes;
}

static long table_bytes(const index_table *t) {
    if (!t->groups)
        return long(t->now.capacity + t->old.capacity) * long(sizeof(uintptr_t) + 1);
    return places_bytes(&t->now) + places_bytes(&t->old);
}

long ledger_index_bytes(const ledger *l) { return table_bytes(&l->index.ints) + table_bytes(&l->index.symbols); }

bool ledger_index_growing(const ledger *l) { return l->index.ints.old.memory || l->index.symbols.old.memory; }

// ---- the consistency check ------------------------------------------------------------

// The entry the table gives for key, as a lookup finds it but without the
// step of growth a lookup takes, so that checking changes nothing.
static const entry *table_peek(ledger *l, uint16_t kind, uint64_t key) {
    index_spot at = table_find(table_of(l, kind), kind, key, key_hash(key));
    if (!at.places)
        return nullptr;
    uintptr_t s = at.places->slots[at.i];
    return slot_is_group(s) ? group_at(slot_group(s), 0) : slot_entry(s);
}

// One kind's table against the first entries of its keys in ledger order
// (`first`: key and entry, in ledger order).
static const char *table_check(ledger *l, uint16_t kind, std::vector<std::pair<uint64_t, const entry *>> &first,
                               const char *wrong, const char *extra) {
    if (!index_kept(l, kind))
        return nullptr;
    // Sorted by key, stably: the first of each key is the first in ledger order.
    std::stable_sort(first.begin(), first.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    size_t keys = 0;
    for (size_t i = 0; i < first.size(); i++) {
        if (i > 0 && first[i].first == first[i - 1].first)
            continue;
        keys++;
        if (table_peek(l, kind, first[i].first) != first[i].second)
            return wrong;
    }
    const index_table *t = table_of(l, kind);
    if (size_t(t->now.keys) + size_t(t->old.keys) != keys)
        return extra;
    return nullptr;
}

// Its lists come from the C++ heap, not the host's allocator, so that a
// check takes nothing the allocator counts or its fault switch refuses.
const char *ledger_index_check(ledger *l) {
    std::vector<std::pair<uint64_t, const entry *>> ints, symbols;
    long n = linklist_getsize(l->entries);
    for (long i = 0; i < n; i++) {
        const entry *e = static_cast<const entry *>(linklist_getindex(l->entries, i));
        if (e->flags & ENTRY_HAS_INT)
            ints.emplace_back(static_cast<uint32_t>(e->int_index), e);
        if (e->flags & ENTRY_HAS_SYM)
            symbols.emplace_back(reinterpret_cast<uintptr_t>(e->sym_index), e);
    }
    if (l->index.hinted) {
        const entry *first = nullptr;
        for (const auto &[key, e] : ints) {
            if (key == static_cast<uint32_t>(l->index.hint_key)) {
                first = e;
                break;
            }
        }
        if (first != l->index.hint_entry || !(l->index.stale & ENTRY_HAS_INT) || l->plain_walk)
            return "the integer index's hint does not name its key's first entry";
    }
    if (const char *broken =
            table_check(l, ENTRY_HAS_INT, ints, "the integer index does not find a key's first entry",
                        "the integer index holds a key that no entry has"))
        return broken;
    return table_check(l, ENTRY_HAS_SYM, symbols, "the symbol index does not find a key's first entry",
                       "the symbol index holds a key that no entry has");
}
