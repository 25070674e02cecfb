// symbol_pairs.cpp -- the glue's table from Pd's symbols to the runtime's
// (see symbol_pairs.h).
#include "symbol_pairs.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace vark_pd {

namespace {

constexpr size_t first_slots = 1024;
constexpr size_t moved_per_call = 8;
constexpr size_t given_back_per_call = 64 * 1024;

size_t pair_home(const void *pd, size_t mask) {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(pd)) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 32) & mask;
}

// n zeroed slots of a mapping of their own; throws std::bad_alloc.
symbol_pair *slots_map(size_t n) {
    void *p = mmap(nullptr, n * sizeof(symbol_pair), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<symbol_pair *>(p);
}

// Puts a pair that no table holds into the new table.
void pair_place(symbol_pairs &t, const symbol_pair &p) {
    size_t mask = t.size - 1;
    size_t i = pair_home(p.pd, mask);
    while (t.slots[i].pd)
        i = (i + 1) & mask;
    t.slots[i] = p;
}

// The old table's pairs are all moved: it goes to the retired one, given
// back a piece per call from then on (a table retired before is given
// back whole, which never happens while tables double).
void old_retire(symbol_pairs &t) {
    if (t.retired)
        munmap(t.retired, t.retired_bytes);
    t.retired = reinterpret_cast<char *>(t.old);
    t.retired_bytes = t.old_size * sizeof(symbol_pair);
    t.old = nullptr;
    t.old_size = t.old_next = 0;
}

// Moves the pairs of the next `count` old slots, and retires the old table
// when none is left.
void old_move(symbol_pairs &t, size_t count) {
    size_t end = std::min(t.old_size, t.old_next + count);
    for (size_t j = t.old_next; j < end; j++)
        if (t.old[j].pd)
            pair_place(t, t.old[j]);
    t.old_next = end;
    if (end == t.old_size)
        old_retire(t);
}

// One call's share of the moving and giving back.
void pairs_step(symbol_pairs &t) {
    if (t.old) {
        old_move(t, moved_per_call);
    } else if (t.retired) {
        size_t piece = std::min(t.retired_bytes, given_back_per_call);
        t.retired_bytes -= piece;
        munmap(t.retired + t.retired_bytes, piece);
        if (!t.retired_bytes)
            t.retired = nullptr;
    }
}

// Twice the slots beside the current table. A growth still under way
// (which the doubling leaves no room for) is finished first.
void pairs_grow(symbol_pairs &t) {
    size_t n = std::max(first_slots, t.size * 2);
    symbol_pair *fresh = slots_map(n);
    if (t.old)
        old_move(t, t.old_size);
    t.old = t.slots;
    t.old_size = t.size;
    t.old_next = 0;
    t.slots = fresh;
    t.size = n;
}

// The old table's slot holding `pd`, or null. Slots before old_next are
// moved: the probe visits the others in the order a probe from pd's home
// took when the pair went in, and every slot between its home and its
// place was taken then and still is.
symbol_pair *old_find(symbol_pairs &t, const void *pd) {
    size_t mask = t.old_size - 1;
    size_t i = pair_home(pd, mask);
    for (size_t left = t.old_size - t.old_next; left; left--) {
        if (i < t.old_next)
            i = t.old_next;
        if (!t.old[i].pd)
            return nullptr;
        if (t.old[i].pd == pd)
            return &t.old[i];
        i = (i + 1) & mask;
    }
    return nullptr;
}

} // namespace

symbol_pair &symbol_pair_find(symbol_pairs &t, const void *pd) {
    if (t.old || t.retired)
        pairs_step(t);
    if ((t.used + 1) * 2 > t.size)
        pairs_grow(t);
    size_t mask = t.size - 1;
    size_t i = pair_home(pd, mask);
    while (t.slots[i].pd && t.slots[i].pd != pd)
        i = (i + 1) & mask;
    if (t.slots[i].pd)
        return t.slots[i];
    if (t.old)
        if (symbol_pair *p = old_find(t, pd))
            return *p;
    t.slots[i] = symbol_pair{pd, nullptr};
    t.used++;
    return t.slots[i];
}

size_t symbol_pairs_held(const symbol_pairs &t) {
    size_t n = 0;
    for (size_t i = 0; i < t.size; i++)
        n += t.slots[i].pd != nullptr;
    for (size_t j = t.old_next; j < t.old_size; j++)
        n += t.old[j].pd != nullptr;
    return n;
}

size_t symbol_pairs_mapped(const symbol_pairs &t) {
    return (t.size + t.old_size) * sizeof(symbol_pair) + t.retired_bytes;
}

void symbol_pairs_free(symbol_pairs &t) {
    if (t.slots)
        munmap(t.slots, t.size * sizeof(symbol_pair));
    if (t.old)
        munmap(t.old, t.old_size * sizeof(symbol_pair));
    if (t.retired)
        munmap(t.retired, t.retired_bytes);
    t = symbol_pairs{};
}

} // namespace vark_pd
