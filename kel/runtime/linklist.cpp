// linklist.cpp -- the ordered list of element pointers.
//
// The elements live in leaves of up to leaf_capacity pointers, in list
// order; the leaves form a doubly linked chain (neighbour steps cost O(1))
// and a treap ordered by position whose nodes carry the number of elements
// in their subtree, so the position of a leaf and the leaf at a position
// cost O(log n). An element -> leaf map (hashed by the element's address,
// linear probing, 4 bytes a slot) finds an element's leaf; the leaf is
// then searched for it. The map keeps one slot per occurrence holding the
// leaf's id and, in the bits the id leaves, a fingerprint of the element's
// hash; slots alike are interchangeable, since a lookup checks every leaf
// whose fingerprint matches. The map is only made by the first lookup by
// element, so a list that is only built and searched costs the leaves
// alone (about 9 bytes an element; the map adds 4.6 to 6).
//
// The same pointer may stand in the list more than once; positions name its
// first occurrence. The list counts the occurrences beyond the first
// (`duplicates`); while there are none, the first leaf found holding an
// element is the answer, otherwise every candidate's position is compared.
//
// The finger is the place of the last element located, with the position
// of its leaf's first element. A lookup tries the finger, its neighbours
// and the first and last of the adjacent leaves before the map, so a walk
// with next or prev, or a removal right after a search, costs O(1). Edits
// keep the finger's position exact; moving elements between leaves drops
// it.
//
// Costs, n the length of the list:
//   last, getsize, new                     O(1)
//   append, insertindex, chuckindex,       O(log n)
//   getindex
//   next, prev, objptr2index               O(log n); O(1) at the finger
//   substitute                             O(1) expected
//   findfirst, funall                      O(n) plus the callbacks
//   sort                                   O(n log n) comparisons
//   chuck                                  O(n / leaf_capacity)
// The map is O(1) expected a probe; its first build is O(n), paid once.
// With duplicates of one element, lookups of it cost O(k log n) for k
// occurrences.
//
// linklist_funall walks the leaves in place and registers itself with the
// list, its place (leaf and slot of the element it is handing on) kept in
// its record. The first change a step makes -- an insertion, a removal, a
// substitution or a sort, by that step or by a walk nested in it -- first
// hands every walk still in place a copy of what it has left to visit (the
// rest), and the walk goes on over that copy: so a walk that changes
// nothing costs no memory, and elements added meanwhile are not visited.
// Every removal while a walk runs is recorded in the walk, and the walk
// never hands on a recorded element. An element removed and then added
// again (or a new element at the address of a freed one) counts as removed
// for that walk, so a reused address is never visited as the old element.
// linklist_chuck during a walk ends the walk.
//
// Memory: no call fails half-way. An edit gets its new leaf before it
// changes anything; the map is a cache, so when it cannot be made or grow
// it is dropped (a lookup then searches the leaves) instead of refusing the
// edit; a removal never needs memory (the free ids have room for every
// leaf). A walk that cannot get the copy of its rest, or cannot record a
// removal, stops with a line before its next step (a walk with nothing
// left needs neither). A sort
// that cannot get its memory leaves the order as it was, with a line.
#include "kel_driver.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>


namespace {

constexpr uint32_t leaf_capacity = 64;
// A leaf left with fewer elements than this after a removal joins a
// neighbour that has room for them within merge_limit.
constexpr uint32_t merge_below = leaf_capacity / 4;
constexpr uint32_t merge_limit = leaf_capacity * 3 / 4;
// A full leaf shares with a neighbour holding at most this many before it
// splits.
constexpr uint32_t share_limit = leaf_capacity * 3 / 4;

struct list_leaf {
    list_leaf *prev, *next;           // neighbours in list order
    list_leaf *parent, *left, *right; // the treap by position
    size_t weight;                    // elements in this subtree
    uint32_t priority;                // treap heap order: a parent's is not lower
    uint32_t id;                      // index in kel_linklist::leaves; the map's value
    uint32_t map_epoch;               // while the map grows: equal to the list's when in the new map
    uint32_t count;                   // items[0, count) are in use
    void *items[leaf_capacity];
};

// Memory for the map, zeroed: a map is made with every slot free, and
// making it writes nothing (construct below). A large map is a mapping of
// its own (kel::memory_map), so it costs no page until a slot of it is used,
// and it goes back to the system a piece at a time: a map made anew and the
// old one given back cost no single change the time of the whole.
constexpr size_t map_own_mapping = size_t(256) << 10; // from this size on

template <typename T>
struct map_memory {
    using value_type = T;
    map_memory() = default;
    template <typename U>
    map_memory(const map_memory<U> &) {}
    T *allocate(size_t n) {
        size_t bytes = n * sizeof(T);
        void *p = bytes < map_own_mapping ? std::calloc(n, sizeof(T)) : kel::memory_map(bytes);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n) {
        if (n * sizeof(T) < map_own_mapping)
            std::free(p);
        else
            kel::memory_unmap(p, n * sizeof(T));
    }
    // A slot made without a value keeps the zero the memory came with.
    template <typename U>
    void construct(U *) noexcept {}
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const map_memory &, const map_memory &) { return true; }
};

// The element -> leaf map: linear probing over any capacity (a slot's home
// is the high half of the element's hash scaled to the capacity), 4 bytes
// a slot. A live slot holds a leaf's id + 1 in its low id_bits bits and the
// low bits of the element's hash above them (the fingerprint), so a probe
// reads a leaf only when the fingerprint matches. 0 is a free slot; `gone`
// (every fingerprint bit set, id part 0) is one given up that probe runs
// still pass. Slots of equal fingerprint and leaf are interchangeable.
struct leaf_map {
    std::vector<uint32_t, map_memory<uint32_t>> slots;
    size_t live = 0;      // slots naming a leaf
    size_t used = 0;      // live and given-up slots
    uint32_t id_bits = 0; // 1..31
};

// A running linklist_funall. In place (!saved) it stands at (leaf, slot),
// which the list has not changed since the step there began; saved, what
// it has still to visit is rest[rest_at, end).
struct list_walk {
    list_leaf *leaf = nullptr;
    uint32_t slot = 0;
    bool saved = false;
    std::vector<void *> rest;
    size_t rest_at = 0;
    std::unordered_set<void *> removed;
    bool list_gone = false;
    bool lost = false;          // the rest or a removal could not be kept
    list_walk *next = nullptr;  // the list's other walks
};

} // namespace

struct kel_linklist {
    list_leaf *root = nullptr;
    list_leaf *head = nullptr, *tail = nullptr;
    size_t size = 0;
    std::vector<list_leaf *> leaves; // by id; null for a free id
    std::vector<uint32_t> free_ids;
    leaf_map map;
    // While the map is made anew step by step: the map being emptied. Its
    // slots that name a leaf still to move (leaves[id] not null, its
    // map_epoch not the list's) hold; all others are ignored.
    leaf_map old_map;
    bool growing = false;
    uint32_t epoch = 0;      // bumped when a map starts to grow
    size_t grow_next = 0;    // leaf ids below this have been looked at
    size_t grow_end = 0;     // leaf ids there were when the growth started
    size_t unmoved = 0;      // occurrences in leaves still to move
    uint64_t hash_mask = ~uint64_t(0); // narrowed by tests so that elements collide
    bool mapped = false;   // `map` (and `old_map` for leaves still to move) holds every non-null element
    size_t duplicates = 0; // occurrences beyond the first, while mapped
    // The finger (see the file comment); null when none.
    list_leaf *finger = nullptr;
    uint32_t finger_slot = 0;
    size_t finger_base = 0;
    uint32_t seed = 0x2545F491u; // treap priorities
    uint64_t edits = 0;          // bumped by every change, for findfirst
    list_walk *walks = nullptr; // funall calls running on this list, chained
};

namespace {

// ---- the map ------------------------------------------------------------------

// The map is made anew when its used slots would pass 7/8 of it, when fewer
// than a quarter are live, and when a new leaf's id does not fit in
// id_bits; made anew it is two thirds live. A list that is mapped already
// makes it anew step by step (map_grow): the new map starts empty beside
// the old, and each change moves one leaf's elements over (map_grow_step);
// a leaf is moved whole before any change touches it, so every element
// stands in the map its leaf belongs to. A lookup visits the new map, then
// the old one's slots of leaves still to move. The step is enough for the
// move to end long before the new map fills (a third of the leaves' room a
// change adds); were it not, or were the map to be made anew again
// meanwhile, it is made whole at once (map_make). Removing a slot that
// ends its run frees it (and the given-up slots before it), so a removal at
// the end of a run leaves no trace.
constexpr size_t map_min_slots = 16;

uint64_t element_hash(const kel_linklist *list, const void *e) {
    // Fibonacci hashing: heap addresses share their low bits, the
    // product's high half (the home) does not; the low half (the
    // fingerprint) gets the high half's bits too.
    uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(e)) * 0x9E3779B97F4A7C15ull;
    return (x ^ (x >> 32)) & list->hash_mask;
}

uint32_t map_id_mask(const leaf_map &m) { return (uint32_t(1) << m.id_bits) - 1; }

uint32_t map_gone(const leaf_map &m) { return ~map_id_mask(m); }

size_t map_home(const leaf_map &m, uint64_t h) { return size_t(((h >> 32) * m.slots.size()) >> 32); }

size_t map_step(const leaf_map &m, size_t i) { return i + 1 == m.slots.size() ? 0 : i + 1; }

uint32_t map_slot(const leaf_map &m, uint64_t h, uint32_t leaf) {
    return (uint32_t(h) & ~map_id_mask(m)) | (leaf + 1);
}

// True when slot s is live and holds h's fingerprint.
bool map_matches(const leaf_map &m, uint32_t s, uint64_t h) {
    uint32_t ids = map_id_mask(m);
    return (s & ids) != 0 && ((s ^ uint32_t(h)) & ~ids) == 0;
}

uint32_t map_leaf(const leaf_map &m, uint32_t s) { return (s & map_id_mask(m)) - 1; }

// Calls fn(leaf id) for each live slot with h's fingerprint until it
// answers true; true when one did.
template <typename F>
bool map_visit(const leaf_map &m, uint64_t h, F fn) {
    if (m.slots.empty())
        return false;
    for (size_t i = map_home(m, h);; i = map_step(m, i)) {
        uint32_t s = m.slots[i];
        if (s == 0)
            return false;
        if (map_matches(m, s, h) && fn(map_leaf(m, s)))
            return true;
    }
}

// True when leaf's elements are in `map` (always, but while the map grows
// and the leaf is still to move).
bool leaf_in_map(const kel_linklist *list, const list_leaf *leaf) {
    return !list->growing || leaf->map_epoch == list->epoch;
}

// map_visit over both maps while the map grows: the old map's slots only
// where they name a leaf still to move.
template <typename F>
bool list_visit(const kel_linklist *list, uint64_t h, F fn) {
    if (map_visit(list->map, h, fn))
        return true;
    if (!list->growing)
        return false;
    return map_visit(list->old_map, h, [&](uint32_t id) {
        const list_leaf *leaf = id < list->leaves.size() ? list->leaves[id] : nullptr;
        return leaf && !leaf_in_map(list, leaf) && fn(id);
    });
}

// The index of a slot of h naming leaf, or SIZE_MAX.
size_t map_find(const leaf_map &m, uint64_t h, uint32_t leaf) {
    if (m.slots.empty())
        return SIZE_MAX;
    uint32_t want = map_slot(m, h, leaf);
    for (size_t i = map_home(m, h); m.slots[i] != 0; i = map_step(m, i))
        if (m.slots[i] == want)
            return i;
    return SIZE_MAX;
}

// ---- leaves ---------------------------------------------------------------------

// The first slot of leaf holding e from `from` on, or leaf->count.
uint32_t leaf_find(const list_leaf *leaf, const void *e, uint32_t from = 0) {
    for (uint32_t i = from; i < leaf->count; i++)
        if (leaf->items[i] == e)
            return i;
    return leaf->count;
}

bool leaf_holds(const list_leaf *leaf, const void *e) { return leaf_find(leaf, e) < leaf->count; }

// True when e stands in some leaf the maps name for it.
bool list_holds(const kel_linklist *list, const void *e, uint64_t h) {
    return list_visit(list, h, [&](uint32_t id) { return leaf_holds(list->leaves[id], e); });
}

// Occurrences the map holds or is to hold: its own and those still to move.
size_t map_occurrences(const kel_linklist *list) { return list->map.live + list->unmoved; }

// The id bits for every leaf id there is and as many again.
uint32_t map_bits_for(const kel_linklist *list) {
    uint32_t bits = 1;
    while (bits < 31 && (size_t(1) << bits) <= 2 * list->leaves.size() + 1)
        bits++;
    return bits;
}

// Forgets the map, and a growth that ran: lookups search the leaves until
// one makes it again.
void map_drop(kel_linklist *list) {
    leaf_map none, old_none;
    std::swap(list->map, none);
    std::swap(list->old_map, old_none);
    list->growing = false;
    list->unmoved = 0;
    list->mapped = false;
    list->duplicates = 0;
}

// An empty map with room for `expected` occurrences; without the memory
// for it the list has no map (map_drop) and false.
bool map_reset(kel_linklist *list, size_t expected) {
    std::vector<uint32_t, map_memory<uint32_t>> slots;
    try {
        slots = std::vector<uint32_t, map_memory<uint32_t>>(std::max(map_min_slots, expected * 3 / 2 + 1)); // zeroed
    } catch (const std::exception &) {
        map_drop(list);
        return false;
    }
    leaf_map &m = list->map;
    m.id_bits = map_bits_for(list);
    m.slots = std::move(slots);
    m.live = m.used = 0;
    return true;
}

// Makes the map anew, whole, from the leaves with room for `expected`
// occurrences (at least as many as the leaves hold); a growth that ran is
// over. With count_duplicates, list->duplicates is counted anew; otherwise
// it is kept.
void map_make(kel_linklist *list, size_t expected, bool count_duplicates) {
    list->growing = false;
    list->old_map = leaf_map{};
    list->unmoved = 0;
    if (!map_reset(list, expected))
        return;
    leaf_map &m = list->map;
    if (count_duplicates)
        list->duplicates = 0;
    // Each element's slot is fetched `ahead` elements early.
    constexpr uint32_t ahead = 8;
    uint64_t hashes[ahead] = {};
    for (list_leaf *leaf = list->head; leaf; leaf = leaf->next) {
        auto look_ahead = [&](uint32_t k) {
            if (k < leaf->count && leaf->items[k]) {
                hashes[k % ahead] = element_hash(list, leaf->items[k]);
                __builtin_prefetch(&m.slots[map_home(m, hashes[k % ahead])], 1);
            }
        };
        for (uint32_t k = 0; k < ahead; k++)
            look_ahead(k);
        for (uint32_t i = 0; i < leaf->count; i++) {
            void *e = leaf->items[i];
            uint64_t h = hashes[i % ahead];
            look_ahead(i + ahead);
            if (!e)
                continue;
            // one probe: the free slot that ends the run takes e; a live
            // slot on the way whose leaf holds e before it makes e a
            // duplicate
            bool seen = false;
            size_t at = map_home(m, h);
            for (; m.slots[at] != 0; at = map_step(m, at)) {
                if (count_duplicates && !seen && map_matches(m, m.slots[at], h)) {
                    const list_leaf *other = list->leaves[map_leaf(m, m.slots[at])];
                    seen = other == leaf ? leaf_find(leaf, e) < i : leaf_holds(other, e);
                }
            }
            if (seen)
                list->duplicates++;
            m.slots[at] = map_slot(m, h, leaf->id);
            m.live++;
            m.used++;
        }
    }
}

// True when the map can take one more slot without passing 7/8.
bool map_has_room(const leaf_map &m) { return (m.used + 1) * 8 <= m.slots.size() * 7; }

// Puts a slot of h naming leaf at the first given-up or free slot of its run.
void map_put(leaf_map &m, uint64_t h, uint32_t leaf) {
    uint32_t gone = map_gone(m);
    size_t i = map_home(m, h);
    while (m.slots[i] != 0 && m.slots[i] != gone)
        i = map_step(m, i);
    if (m.slots[i] == 0)
        m.used++;
    m.slots[i] = map_slot(m, h, leaf);
    m.live++;
}

// Moves a leaf still to move into the new map (every element of it, as the
// leaf holds them now). When the new map has no room for them the map is
// made whole instead.
void map_move_leaf(kel_linklist *list, list_leaf *leaf) {
    leaf_map &m = list->map;
    if ((m.used + leaf->count + 1) * 8 > m.slots.size() * 7) {
        map_make(list, map_occurrences(list) + 1, false);
        return;
    }
    for (uint32_t i = 0; i < leaf->count; i++) {
        if (void *e = leaf->items[i]) {
            map_put(m, element_hash(list, e), leaf->id);
            list->unmoved--;
        }
    }
    leaf->map_epoch = list->epoch;
}

// Before a change touches leaf: its elements are in the new map.
void map_ready(kel_linklist *list, list_leaf *leaf) {
    if (!leaf_in_map(list, leaf))
        map_move_leaf(list, leaf);
}

// Leaf ids one step looks at, at most; it moves at most one leaf.
constexpr size_t grow_ids_per_step = 8;

// One step of a growth: the next leaf still to move is moved; once every
// leaf has been, the old map goes.
void map_grow_step(kel_linklist *list) {
    if (!list->growing)
        return;
    for (size_t looked = 0; looked < grow_ids_per_step && list->grow_next < list->grow_end; looked++) {
        list_leaf *leaf = list->leaves[list->grow_next++];
        if (leaf && !leaf_in_map(list, leaf)) {
            map_move_leaf(list, leaf);
            break;
        }
    }
    if (list->growing && (list->grow_next >= list->grow_end || list->unmoved == 0)) {
        list->growing = false;
        list->old_map = leaf_map{};
        list->unmoved = 0;
    }
}

// Makes the map anew with room for `expected` occurrences: step by step
// when it is not growing already, whole otherwise.
void map_grow(kel_linklist *list, size_t expected) {
    if (list->growing) {
        map_make(list, expected, false);
        return;
    }
    list->unmoved = list->map.live;
    list->old_map = std::move(list->map);
    list->epoch++;
    list->growing = true;
    list->grow_next = 0;
    list->grow_end = list->leaves.size();
    map_reset(list, expected); // without memory: no map at all
}

// Enters an occurrence of e in leaf; call before e is put in the leaf.
void map_add(kel_linklist *list, void *e, list_leaf *leaf) {
    if (!list->mapped || !e)
        return;
    if (!map_has_room(list->map))
        map_grow(list, map_occurrences(list) + 1);
    if (list->mapped)
        map_ready(list, leaf);
    if (list->mapped)
        map_grow_step(list); // before e's slot: a step may make the map whole from the leaves
    if (!list->mapped)
        return; // no memory for it: the list goes on without
    leaf_map &m = list->map;
    uint64_t h = element_hash(list, e);
    // One probe: a live slot whose leaf holds e makes this occurrence a
    // duplicate; the first given-up slot, or the free slot ending the run,
    // takes it.
    uint32_t gone = map_gone(m);
    size_t put = SIZE_MAX;
    bool seen = false;
    size_t i = map_home(m, h);
    for (; m.slots[i] != 0; i = map_step(m, i)) {
        uint32_t s = m.slots[i];
        if (s == gone) {
            if (put == SIZE_MAX)
                put = i;
        } else if (!seen && map_matches(m, s, h) && leaf_holds(list->leaves[map_leaf(m, s)], e)) {
            seen = true;
            if (put != SIZE_MAX)
                break;
        }
    }
    if (put == SIZE_MAX) {
        put = i;
        m.used++;
    }
    if (!seen && list->growing)
        seen = list_holds(list, e, h); // an occurrence in a leaf still to move
    m.slots[put] = map_slot(m, h, leaf->id);
    m.live++;
    if (seen)
        list->duplicates++;
}

// Forgets an occurrence of e in leaf; call after e is taken out of it.
void map_remove(kel_linklist *list, void *e, list_leaf *leaf) {
    if (!list->mapped || !e)
        return;
    leaf_map &m = list->map;
    uint64_t h = element_hash(list, e);
    if (!leaf_in_map(list, leaf)) {
        // e's slot is in the old map, ignored once the leaf has moved
        list->unmoved--;
        map_move_leaf(list, leaf);
    } else if (size_t i = map_find(m, h, leaf->id); i != SIZE_MAX) {
        m.live--;
        if (m.slots[map_step(m, i)] != 0) {
            m.slots[i] = map_gone(m);
        } else {
            // the end of a run: it and the given-up slots before it are free
            uint32_t gone = map_gone(m);
            do {
                m.slots[i] = 0;
                m.used--;
                i = i ? i - 1 : m.slots.size() - 1;
            } while (m.slots[i] == gone);
        }
    } else {
        return;
    }
    if (list->duplicates && list_holds(list, e, h))
        list->duplicates--;
    if (!list->growing && m.slots.size() > map_min_slots && 4 * m.live < m.slots.size())
        map_grow(list, m.live);
    else
        map_grow_step(list);
}

// Records that e moved from one leaf to another; both are in the map
// (map_ready).
void map_move(kel_linklist *list, void *e, const list_leaf *from, const list_leaf *to) {
    if (!list->mapped || !e)
        return;
    uint64_t h = element_hash(list, e);
    size_t i = map_find(list->map, h, from->id);
    if (i != SIZE_MAX)
        list->map.slots[i] = map_slot(list->map, h, to->id);
}

// Makes the map from the leaves, counting duplicates; false when there is
// no memory for it (the list goes on without).
bool map_build(kel_linklist *list) {
    list->mapped = true;
    map_make(list, list->size, true);
    return list->mapped;
}

// ---- the treap of leaves -------------------------------------------------------------

size_t weight(const list_leaf *x) { return x ? x->weight : 0; }

void tree_refresh(list_leaf *x) { x->weight = weight(x->left) + weight(x->right) + x->count; }

void tree_replace_child(kel_linklist *list, list_leaf *parent, list_leaf *old, list_leaf *fresh) {
    if (!parent)
        list->root = fresh;
    else if (parent->left == old)
        parent->left = fresh;
    else
        parent->right = fresh;
    if (fresh)
        fresh->parent = parent;
}

// Lifts x above its parent, keeping the order.
void tree_rotate_up(kel_linklist *list, list_leaf *x) {
    list_leaf *p = x->parent;
    list_leaf *g = p->parent;
    if (x == p->left) {
        p->left = x->right;
        if (x->right)
            x->right->parent = p;
        x->right = p;
    } else {
        p->right = x->left;
        if (x->left)
            x->left->parent = p;
        x->left = p;
    }
    p->parent = x;
    tree_replace_child(list, g, p, x);
    tree_refresh(p);
    tree_refresh(x);
}

// Adds delta to the weight of x and every ancestor (x's count changed).
void tree_add(list_leaf *x, long delta) {
    for (; x; x = x->parent)
        x->weight = size_t(long(x->weight) + delta);
}

// The position of leaf's first element.
size_t tree_rank(const list_leaf *leaf) {
    size_t r = weight(leaf->left);
    for (const list_leaf *x = leaf; x->parent; x = x->parent)
        if (x == x->parent->right)
            r += weight(x->parent->left) + x->parent->count;
    return r;
}

uint32_t list_random(kel_linklist *list) {
    uint32_t x = list->seed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return list->seed = x;
}

// A new empty leaf right after `after` (at the front when null), in the
// chain and in the treap. The caller guarantees the map (when made) names
// every element of the leaves, as it does between changes.
list_leaf *leaf_new(kel_linklist *list, list_leaf *after) {
    // Map slots hold leaf ids in at most 31 bits; the leaves of that many
    // would take a terabyte.
    if (list->free_ids.empty() && list->leaves.size() >= (size_t(1) << 31) - 2)
        throw std::length_error("linklist: too many leaves");
    // Room first: a removal gives its id back without asking for memory.
    if (list->free_ids.empty()) {
        size_t n = list->leaves.size() + 1;
        if (list->free_ids.capacity() < n)
            list->free_ids.reserve(n + n / 2 + 8);
        kel::vector_room(list->leaves, 1);
    }
    auto *leaf = new list_leaf;
    leaf->left = leaf->right = leaf->parent = nullptr;
    leaf->weight = 0;
    leaf->count = 0;
    leaf->priority = list_random(list);
    if (list->free_ids.empty()) {
        leaf->id = uint32_t(list->leaves.size());
        list->leaves.push_back(leaf);
    } else {
        leaf->id = list->free_ids.back();
        list->free_ids.pop_back();
        list->leaves[leaf->id] = leaf;
    }
    if (list->mapped && leaf->id + 1 > map_id_mask(list->map))
        map_grow(list, map_occurrences(list)); // wider ids
    leaf->map_epoch = list->epoch; // empty: in the new map as it is
    // the chain
    leaf->prev = after;
    leaf->next = after ? after->next : list->head;
    if (leaf->next)
        leaf->next->prev = leaf;
    else
        list->tail = leaf;
    if (after)
        after->next = leaf;
    else
        list->head = leaf;
    // the treap: as the leftmost of after's right subtree, then up
    if (!list->root) {
        list->root = leaf;
    } else if (!after) {
        list_leaf *x = list->root;
        while (x->left)
            x = x->left;
        x->left = leaf;
        leaf->parent = x;
    } else if (!after->right) {
        after->right = leaf;
        leaf->parent = after;
    } else {
        list_leaf *x = after->right;
        while (x->left)
            x = x->left;
        x->left = leaf;
        leaf->parent = x;
    }
    while (leaf->parent && leaf->parent->priority < leaf->priority)
        tree_rotate_up(list, leaf);
    return leaf;
}

// Takes an empty leaf out of the chain and the treap and frees it.
void leaf_delete(kel_linklist *list, list_leaf *leaf) {
    while (leaf->left && leaf->right)
        tree_rotate_up(list, leaf->left->priority > leaf->right->priority ? leaf->left : leaf->right);
    list_leaf *child = leaf->left ? leaf->left : leaf->right;
    list_leaf *parent = leaf->parent;
    tree_replace_child(list, parent, leaf, child);
    tree_add(parent, -long(leaf->count));
    if (leaf->prev)
        leaf->prev->next = leaf->next;
    else
        list->head = leaf->next;
    if (leaf->next)
        leaf->next->prev = leaf->prev;
    else
        list->tail = leaf->prev;
    list->leaves[leaf->id] = nullptr;
    list->free_ids.push_back(leaf->id);
    if (list->finger == leaf)
        list->finger = nullptr;
    delete leaf;
}

// Moves the k elements from[at, at + k) to to[dest, ...), making room in
// `to` and closing the gap in `from`; the map follows, the finger goes.
void leaf_move(kel_linklist *list, list_leaf *from, uint32_t at, uint32_t k, list_leaf *to,
               uint32_t dest) {
    if (list->mapped) {
        map_ready(list, from);
        map_ready(list, to);
    }
    std::memmove(&to->items[dest + k], &to->items[dest], (to->count - dest) * sizeof(void *));
    for (uint32_t i = 0; i < k; i++) {
        void *e = from->items[at + i];
        to->items[dest + i] = e;
        map_move(list, e, from, to);
    }
    std::memmove(&from->items[at], &from->items[at + k], (from->count - at - k) * sizeof(void *));
    from->count -= k;
    to->count += k;
    tree_add(from, -long(k));
    tree_add(to, long(k));
    list->finger = nullptr;
}

// The leaf and slot of position pos < size.
list_leaf *list_select(kel_linklist *list, size_t pos, uint32_t *slot) {
    list_leaf *f = list->finger;
    if (f && pos >= list->finger_base && pos - list->finger_base < f->count) {
        *slot = uint32_t(pos - list->finger_base);
        return f;
    }
    if (pos >= list->size - list->tail->count) {
        *slot = uint32_t(pos - (list->size - list->tail->count));
        return list->tail;
    }
    list_leaf *x = list->root;
    for (;;) {
        size_t lw = weight(x->left);
        if (pos < lw) {
            x = x->left;
        } else if (pos < lw + x->count) {
            *slot = uint32_t(pos - lw);
            return x;
        } else {
            pos -= lw + x->count;
            x = x->right;
        }
    }
}

void finger_set(kel_linklist *list, list_leaf *leaf, uint32_t slot, size_t base) {
    list->finger = leaf;
    list->finger_slot = slot;
    list->finger_base = base;
}

// list_locate without the map: the leaves in order.
list_leaf *list_search(kel_linklist *list, void *e, uint32_t *slot, size_t *pos) {
    size_t base = 0;
    for (list_leaf *leaf = list->head; leaf; base += leaf->count, leaf = leaf->next) {
        uint32_t s = leaf_find(leaf, e);
        if (s < leaf->count) {
            finger_set(list, leaf, s, base);
            *slot = s;
            if (pos)
                *pos = base + s;
            return leaf;
        }
    }
    return nullptr;
}

// Where the first occurrence of e stands; null when it is not in the list.
// A caller that passes no pos needs no position: then, when e stands only
// once, the leaf's position is not worked out and the finger stays.
list_leaf *list_locate(kel_linklist *list, void *e, uint32_t *slot, size_t *pos) {
    if (!e || !list->size)
        return nullptr;
    if (!list->mapped && !map_build(list))
        return list_search(list, e, slot, pos);
    if (list_leaf *f = list->finger; f && !list->duplicates) {
        uint32_t s = list->finger_slot;
        size_t base = list->finger_base;
        // the finger, the slots beside it, the ends of the leaves beside it
        const uint32_t tries[] = {s, s + 1, s - 1};
        for (uint32_t t : tries) {
            if (t < f->count && f->items[t] == e) {
                finger_set(list, f, t, base);
                *slot = t;
                if (pos)
                    *pos = base + t;
                return f;
            }
        }
        if (f->next && f->next->count && f->next->items[0] == e) {
            finger_set(list, f->next, 0, base + f->count);
            *slot = 0;
            if (pos)
                *pos = base + f->count;
            return f->next;
        }
        if (f->prev && f->prev->count && f->prev->items[f->prev->count - 1] == e) {
            list_leaf *p = f->prev;
            finger_set(list, p, p->count - 1, base - p->count);
            *slot = p->count - 1;
            if (pos)
                *pos = base - 1;
            return p;
        }
    }
    list_leaf *best = nullptr;
    uint32_t best_slot = 0;
    size_t best_base = 0;
    list_visit(list, element_hash(list, e), [&](uint32_t id) {
        list_leaf *leaf = list->leaves[id];
        uint32_t s = leaf_find(leaf, e);
        if (s == leaf->count)
            return false;
        if (!pos && !list->duplicates) {
            best = leaf;
            best_slot = s;
            return true;
        }
        size_t base = tree_rank(leaf);
        if (!best || base < best_base) {
            best = leaf;
            best_slot = s;
            best_base = base;
        }
        return list->duplicates == 0;
    });
    if (!best)
        return nullptr;
    *slot = best_slot;
    if (!pos && !list->duplicates)
        return best;
    finger_set(list, best, best_slot, best_base);
    if (pos)
        *pos = best_base + best_slot;
    return best;
}

// Hands walk, still in place, a copy of what it has left to visit: the
// elements after (walk->leaf, walk->slot). Without the memory for it the
// walk is lost and stops before its next step. Never throws.
void walk_save_rest(kel_linklist *list, list_walk *walk) {
    walk->saved = true;
    size_t after = tree_rank(walk->leaf) + walk->slot + 1;
    size_t left = list->size - after;
    if (left == 0)
        return;
    try {
        walk->rest.reserve(left);
    } catch (const std::exception &) {
        walk->lost = true;
        return;
    }
    const list_leaf *leaf = walk->leaf;
    walk->rest.insert(walk->rest.end(), leaf->items + walk->slot + 1, leaf->items + leaf->count);
    for (leaf = leaf->next; leaf; leaf = leaf->next)
        walk->rest.insert(walk->rest.end(), leaf->items, leaf->items + leaf->count);
}

// Call before the list's elements or their order change: every walk still
// in place gets its rest (walk_save_rest); findfirst sees the change.
void list_changing(kel_linklist *list) {
    list->edits++;
    for (list_walk *w = list->walks; w; w = w->next)
        if (!w->saved)
            walk_save_rest(list, w);
}

// Records the removal of `element` in every walk that has something left
// to visit; a walk that cannot record it stops before its next step.
void list_note_removed(kel_linklist *list, void *element) {
    for (list_walk *w = list->walks; w; w = w->next) {
        if (w->lost || w->rest_at >= w->rest.size())
            continue;
        try {
            w->removed.insert(element);
        } catch (const std::exception &) {
            w->lost = true;
        }
    }
}

// Puts e at position pos (0 <= pos <= size).
void list_insert(kel_linklist *list, size_t pos, void *e) {
    list_changing(list);
    list_leaf *leaf;
    uint32_t s;
    if (!list->tail) {
        leaf = leaf_new(list, nullptr);
        s = 0;
    } else if (pos == list->size) {
        leaf = list->tail;
        s = leaf->count;
    } else {
        leaf = list_select(list, pos, &s);
        if (s == 0 && leaf->prev && leaf->prev->count < leaf_capacity) {
            leaf = leaf->prev;
            s = leaf->count;
        }
    }
    if (leaf->count == leaf_capacity) {
        list_leaf *next = leaf->next, *prev = leaf->prev;
        if (s == leaf_capacity) {
            if (next && next->count < leaf_capacity)
                leaf = next;
            else
                leaf = leaf_new(list, leaf);
            s = 0;
        } else if (s == 0) {
            leaf = leaf_new(list, prev);
        } else if (next && next->count <= share_limit) {
            // even out with the next leaf
            uint32_t k = (leaf->count - next->count) / 2;
            leaf_move(list, leaf, leaf->count - k, k, next, 0);
            if (s > leaf->count) {
                s -= leaf->count;
                leaf = next;
            }
        } else if (prev && prev->count <= share_limit) {
            uint32_t k = (leaf->count - prev->count) / 2;
            leaf_move(list, leaf, 0, k, prev, prev->count);
            if (s < k) {
                leaf = prev;
                s += prev->count - k;
            } else {
                s -= k;
            }
        } else {
            list_leaf *fresh = leaf_new(list, leaf);
            uint32_t half = leaf_capacity / 2;
            leaf_move(list, leaf, half, leaf_capacity - half, fresh, 0);
            if (s > half) {
                s -= half;
                leaf = fresh;
            }
        }
    }
    map_add(list, e, leaf);
    std::memmove(&leaf->items[s + 1], &leaf->items[s], (leaf->count - s) * sizeof(void *));
    leaf->items[s] = e;
    leaf->count++;
    tree_add(leaf, 1);
    list->size++;
    // the finger keeps naming its element
    if (list_leaf *f = list->finger) {
        if (f == leaf) {
            if (s <= list->finger_slot)
                list->finger_slot++;
        } else if (pos <= list->finger_base) {
            list->finger_base++;
        }
    }
}

// Takes out the element at slot s of leaf, which stands at position pos.
void list_remove(kel_linklist *list, list_leaf *leaf, uint32_t s, size_t pos) {
    list_changing(list);
    void *e = leaf->items[s];
    std::memmove(&leaf->items[s], &leaf->items[s + 1], (leaf->count - s - 1) * sizeof(void *));
    leaf->count--;
    tree_add(leaf, -1);
    list->size--;
    map_remove(list, e, leaf);
    // A walk that removes as it goes takes the one that moved into this
    // place next: fetch its map slot meanwhile (a hint only).
    if (list->mapped && s < leaf->count && !list->map.slots.empty())
        __builtin_prefetch(&list->map.slots[map_home(list->map, element_hash(list, leaf->items[s]))]);
    if (list_leaf *f = list->finger) {
        if (f == leaf) {
            if (s < list->finger_slot)
                list->finger_slot--;
        } else if (pos < list->finger_base) {
            list->finger_base--;
        }
    }
    if (leaf->count == 0) {
        leaf_delete(list, leaf);
    } else if (leaf->count < merge_below) {
        if (leaf->next && leaf->next->count + leaf->count <= merge_limit) {
            leaf_move(list, leaf, 0, leaf->count, leaf->next, 0);
            leaf_delete(list, leaf);
        } else if (leaf->prev && leaf->prev->count + leaf->count <= merge_limit) {
            leaf_move(list, leaf, 0, leaf->count, leaf->prev, leaf->prev->count);
            leaf_delete(list, leaf);
        }
    }
    list_note_removed(list, e);
}

// Frees every leaf and forgets the map; the walks stay registered.
void list_drop_leaves(kel_linklist *list) {
    for (list_leaf *leaf = list->head; leaf;) {
        list_leaf *next = leaf->next;
        delete leaf;
        leaf = next;
    }
    list->root = list->head = list->tail = nullptr;
    list->size = 0;
    list->leaves.clear();
    list->free_ids.clear();
    map_drop(list);
    list->finger = nullptr;
}

// The elements in list order.
std::vector<void *> list_elements(const kel_linklist *list) {
    std::vector<void *> out;
    out.reserve(list->size);
    for (const list_leaf *leaf = list->head; leaf; leaf = leaf->next)
        out.insert(out.end(), leaf->items, leaf->items + leaf->count);
    return out;
}

// The neighbour of the element at (leaf, s), position pos: step +1 or -1.
long list_neighbour(list_leaf *leaf, uint32_t s, size_t pos, int step, void **out) {
    void *found = nullptr;
    long at = -1;
    if (step > 0) {
        if (s + 1 < leaf->count)
            found = leaf->items[s + 1];
        else if (leaf->next)
            found = leaf->next->items[0];
        if (s + 1 < leaf->count || leaf->next)
            at = long(pos) + 1;
    } else if (pos > 0) {
        found = s > 0 ? leaf->items[s - 1] : leaf->prev->items[leaf->prev->count - 1];
        at = long(pos) - 1;
    }
    if (out)
        *out = found;
    return at;
}

} // namespace

namespace kel {

size_t linklist_bytes(const kel_linklist *list) {
    if (!list)
        return 0;
    size_t leaves = 0;
    for (const list_leaf *leaf = list->head; leaf; leaf = leaf->next)
        leaves++;
    return sizeof(kel_linklist) + leaves * sizeof(list_leaf) +
           list->leaves.capacity() * sizeof(list_leaf *) + list->free_ids.capacity() * sizeof(uint32_t) +
           (list->map.slots.capacity() + list->old_map.slots.capacity()) * sizeof(uint32_t);
}

bool linklist_map_growing(const kel_linklist *list) { return list && list->growing; }

void linklist_hash_mask(kel_linklist *list, uint64_t mask) {
    if (!list)
        return;
    list->hash_mask = mask;
    if (list->mapped)
        map_make(list, map_occurrences(list), false);
}

} // namespace kel

// A new empty list.
extern "C" kel_linklist *linklist_new(void) {
    return kel::memory_guard(nullptr, static_cast<kel_linklist *>(nullptr), [] { return new kel_linklist; });
}

// Frees the list, never its elements. A walk running on it stops.
extern "C" void linklist_chuck(kel_linklist *list) {
    if (!list)
        return;
    for (list_walk *w = list->walks; w; w = w->next)
        w->list_gone = true;
    list_drop_leaves(list);
    delete list;
}

// Appends; returns the new element's position.
extern "C" long linklist_append(kel_linklist *list, void *element) {
    if (!list)
        return -1;
    size_t pos = list->size;
    return kel::memory_guard(nullptr, -1L, [&] {
        list_insert(list, pos, element);
        return long(pos);
    });
}

// Inserts before position pos (at the end when pos is past it); returns the
// position it went to.
extern "C" long linklist_insertindex(kel_linklist *list, void *element, long pos) {
    if (!list)
        return -1;
    size_t at = pos < 0 ? 0 : std::min(size_t(pos), list->size);
    return kel::memory_guard(nullptr, -1L, [&] {
        list_insert(list, at, element);
        return long(at);
    });
}

// Puts element where old stands (its first occurrence); 0 when done.
extern "C" long linklist_substitute(kel_linklist *list, void *old, void *element) {
    if (!list)
        return -1;
    // The new element's map slot is wanted after old's: fetch it meanwhile
    // (a hint only).
    if (list->mapped && element)
        __builtin_prefetch(&list->map.slots[map_home(list->map, element_hash(list, element))], 1);
    uint32_t s;
    list_leaf *leaf = list_locate(list, old, &s, nullptr);
    if (!leaf)
        return -1;
    list_changing(list);
    leaf->items[s] = nullptr;
    map_remove(list, old, leaf);
    map_add(list, element, leaf);
    leaf->items[s] = element;
    list_note_removed(list, old);
    return 0;
}

// Takes the element at pos out, unfreed; 0 when done.
extern "C" long linklist_chuckindex(kel_linklist *list, long pos) {
    if (!list || pos < 0 || size_t(pos) >= list->size)
        return -1;
    uint32_t s;
    list_leaf *leaf = list_select(list, size_t(pos), &s);
    list_remove(list, leaf, s, size_t(pos));
    return 0;
}

extern "C" long linklist_getsize(kel_linklist *list) { return list ? long(list->size) : 0; }

extern "C" void *linklist_getindex(kel_linklist *list, long pos) {
    if (!list || pos < 0 || size_t(pos) >= list->size)
        return nullptr;
    uint32_t s;
    list_leaf *leaf = list_select(list, size_t(pos), &s);
    return leaf->items[s];
}

extern "C" long linklist_objptr2index(kel_linklist *list, void *element) {
    uint32_t s;
    size_t pos;
    if (!list || !list_locate(list, element, &s, &pos))
        return -1;
    return long(pos);
}

extern "C" long linklist_last(kel_linklist *list, void **out) {
    if (!list || !list->size) {
        if (out)
            *out = nullptr;
        return -1;
    }
    if (out)
        *out = list->tail->items[list->tail->count - 1];
    return long(list->size) - 1;
}

// The neighbour after element; null and -1 past the end or when element is
// not in the list.
extern "C" long linklist_next(kel_linklist *list, void *element, void **out) {
    uint32_t s;
    size_t pos;
    list_leaf *leaf = list ? list_locate(list, element, &s, &pos) : nullptr;
    if (!leaf) {
        if (out)
            *out = nullptr;
        return -1;
    }
    return list_neighbour(leaf, s, pos, 1, out);
}

extern "C" long linklist_prev(kel_linklist *list, void *element, void **out) {
    uint32_t s;
    size_t pos;
    list_leaf *leaf = list ? list_locate(list, element, &s, &pos) : nullptr;
    if (!leaf) {
        if (out)
            *out = nullptr;
        return -1;
    }
    return list_neighbour(leaf, s, pos, -1, out);
}

// The first element in list order whose test answers nonzero. The test is
// asked about each element in turn; a test that changes the list sends the
// walk on from the next position of the list as it now stands, so it cannot
// run off its end.
extern "C" long linklist_findfirst(kel_linklist *list, void **out, kel_testfn test, void *value) {
    if (out)
        *out = nullptr;
    if (!list || !test)
        return -1;
    size_t base = 0;
    for (list_leaf *leaf = list->head; leaf;) {
        uint32_t i = 0;
        for (; i < leaf->count; i++) {
            // The test reads each element: fetch one a few steps ahead
            // meanwhile (a hint only).
            if (i + 8 < leaf->count)
                __builtin_prefetch(leaf->items[i + 8]);
            else if (leaf->next && i + 8 - leaf->count < leaf->next->count)
                __builtin_prefetch(leaf->next->items[i + 8 - leaf->count]);
            void *e = leaf->items[i];
            uint64_t edits = list->edits;
            long hit = test(e, value);
            if (list->edits != edits) {
                // the list changed under the test: go on by position
                size_t at = base + i;
                if (hit) {
                    if (out)
                        *out = e;
                    return long(at);
                }
                if (at + 1 >= list->size)
                    return -1;
                uint32_t s;
                leaf = list_select(list, at + 1, &s);
                base = at + 1 - s;
                i = s - 1;
                continue;
            }
            if (hit) {
                if (out)
                    *out = e;
                finger_set(list, leaf, i, base);
                return long(base + i);
            }
        }
        base += leaf->count;
        leaf = leaf->next;
    }
    return -1;
}

namespace {

// Takes the walk out of the list's chain of walks.
void walk_unlink(kel_linklist *list, list_walk *walk) {
    for (list_walk **w = &list->walks; *w; w = &(*w)->next) {
        if (*w == walk) {
            *w = walk->next;
            return;
        }
    }
}

// The first part of funall's walk: over the leaves in place, until a step
// changes the list (the walk is saved then) or the list goes.
void walk_in_place(kel_linklist *list, kel_stepfn step, void *context, list_walk &walk) {
    for (list_leaf *leaf = list->head; leaf; leaf = leaf->next) {
        for (uint32_t i = 0; i < leaf->count; i++) {
            walk.leaf = leaf;
            walk.slot = i;
            step(leaf->items[i], context);
            if (walk.list_gone || walk.saved)
                return; // the leaf may be gone
        }
    }
}

// The rest of a saved walk; false when it stopped early for want of
// memory (the rest or a removal it could not keep).
bool walk_saved(kel_stepfn step, void *context, list_walk &walk) {
    while (walk.rest_at < walk.rest.size()) {
        if (walk.lost)
            return false;
        void *e = walk.rest[walk.rest_at++];
        if (!walk.removed.empty() && walk.removed.count(e))
            continue;
        step(e, context);
        if (walk.list_gone)
            return true;
    }
    return !walk.lost;
}

} // namespace

// Calls step on each element of the list as it stands now, in order,
// skipping those removed while the walk runs; ends early when the list is
// chucked, or, with a line, when memory runs out (see the file comment).
extern "C" void linklist_funall(kel_linklist *list, kel_stepfn step, void *context) {
    if (!list || !step)
        return;
    list_walk walk;
    walk.next = list->walks;
    list->walks = &walk;
    walk_in_place(list, step, context, walk);
    bool whole = walk.list_gone || !walk.saved || walk_saved(step, context, walk);
    if (walk.list_gone)
        return; // the list record is gone; never touch it again
    walk_unlink(list, &walk);
    if (!whole)
        error("kel: out of memory in linklist_funall: the walk stopped where the list changed");
}

namespace {

// Stable merge of two sorted runs: a comparison answering nonzero for
// (left, right) takes the left element first.
void list_merge_sort(std::vector<void *> &v, std::vector<void *> &tmp, size_t lo, size_t hi,
                     kel_cmpfn cmp) {
    if (hi - lo < 2)
        return;
    size_t mid = lo + (hi - lo) / 2;
    list_merge_sort(v, tmp, lo, mid, cmp);
    list_merge_sort(v, tmp, mid, hi, cmp);
    size_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi)
        tmp[k++] = cmp(v[i], v[j]) ? v[i++] : v[j++];
    while (i < mid)
        tmp[k++] = v[i++];
    while (j < hi)
        tmp[k++] = v[j++];
    std::copy(tmp.begin() + long(lo), tmp.begin() + long(hi), v.begin() + long(lo));
}

} // namespace

namespace {

// The sort's work. Its memory -- the copies and the new leaves, which a
// fresh list gathers -- is got before the list changes: then the list's
// leaves and the fresh list's trade places.
void list_sort(kel_linklist *list, kel_cmpfn cmp) {
    std::vector<void *> v = list_elements(list), tmp(v.size());
    list_merge_sort(v, tmp, 0, v.size(), cmp);
    std::unique_ptr<kel_linklist, void (*)(kel_linklist *)> fresh(new kel_linklist, linklist_chuck);
    fresh->seed = list->seed;
    fresh->hash_mask = list->hash_mask;
    for (void *e : v)
        list_insert(fresh.get(), fresh->size, e);
    bool was_mapped = list->mapped;
    list_changing(list);
    list->finger = nullptr;
    std::swap(list->root, fresh->root);
    std::swap(list->head, fresh->head);
    std::swap(list->tail, fresh->tail);
    std::swap(list->size, fresh->size);
    std::swap(list->leaves, fresh->leaves);
    std::swap(list->free_ids, fresh->free_ids);
    std::swap(list->seed, fresh->seed);
    map_drop(list);
    if (was_mapped)
        map_build(list);
}

} // namespace

// Stable merge sort: when cmp(a, b) answers 1, a stays ahead of b. The
// comparison must not change the list (it sorts a copy that then replaces
// the list's order).
extern "C" void linklist_sort(kel_linklist *list, kel_cmpfn cmp) {
    if (!list || !cmp || list->size < 2)
        return;
    kel::memory_guard("linklist_sort", [&] { list_sort(list, cmp); });
}
