// memory.cpp -- getbytes/freebytes with bookkeeping, and memory handles.
//
// Small blocks (up to slab_largest bytes) come from slabs, one size class a
// multiple of slab_step bytes: a block costs its size rounded up to the
// class, plus two bits of books, instead of a C heap block with its header
// and rounding. A slab is an aligned run of slab_bytes bytes, so a block's
// slab is its address rounded down; the runtime knows its slabs, so any
// pointer can be told to be a block or not. Larger blocks come from the C
// allocator, and their sizes are kept in a table.
//
// Slabs are carved from regions of region_bytes bytes, aligned to their
// size. The regions are of small pages: a process's first blocks fault in a
// page or two, not 2 MiB (huge pages cost the first store of a process
// milliseconds and a 10-entry ledger 2 MiB of resident memory, and gained a
// random recall at a million entries a few per cent). A slab that empties is freed (but for
// its class's last open one, a few of them) and kept in its region as
// spare, for any class to reuse; a region goes back to the system when all
// its slabs are spare. So memory that a full store held stays mapped only
// while one of its region's slabs is still in use. Large handle data is
// mapped on its own (see handle_map_from), and large mappings are given
// back a piece at a time (unmap_step), but for a read's buffer, which goes
// back at once (a read takes time in proportion to it anyway, and an idle
// host would keep it resident until enough later calls had given it back).
//
// A page's first touch costs a page fault, on a virtual machine up to a few
// hundred microseconds, and a host runs its messages in the thread that
// computes sound. So a slab that is being used up asks the populating
// thread (prefault.cpp) to fault in the pages just past its last fresh
// slot before it reaches them (slab_run_ahead); a small ledger's slabs ask
// for nothing. Every mapping given back is first taken from that thread's
// work (region_unmap), so it never touches memory that is gone.
//
// Each slot's two bits say whether it holds a block and whether the block
// is shorter than the slot; a shorter block's slot keeps how many bytes it
// leaves unused in its last byte (which the block does not reach). So the
// runtime can tell the bytes still out (memory_outstanding) and catch a
// freebytes given the wrong size: that prints an error line, counts a
// mismatch and still frees the block by its real size. A freebytes of a block the runtime never gave
// out (or gave back already) prints an error line, counts too, and frees
// nothing.
//
// The table of large blocks costs a slot a block. A driver that measures
// what memory the module itself costs (the benchmark program) may turn the
// checks off while no block is out; freebytes then trusts the size it is
// given, large blocks are the C allocator's own, and only the count of
// bytes out is kept.
//
// Under AddressSanitizer every block (and all handle data) is its own C heap
// block by default, so that a read of a freed block is caught however soon
// its memory would have been reused; memory_set_slabs turns slabs on there
// too (the allocator's own tests do).
//
// A handle is a record whose first field is the data pointer, so the
// handle (char **) is the record's address; the runtime keeps the set of
// live handles so that a bad one is refused instead of followed. A reader
// asks about the same handle atom after atom (readatom), so the last handle
// found is remembered and answers without the hash lookup; freeing that
// handle forgets it, so the memo never names a dead record.
#include "runtime/memory.h"

#include "kel_driver.h"
#include "runtime/prefault.h"
#include "runtime/ptr_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <unordered_set>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// ---- mappings of their own --------------------------------------------------------

constexpr size_t region_bytes = size_t(2) << 20;
constexpr size_t map_page = 4096;

size_t map_bytes(size_t bytes) { return (bytes + map_page - 1) & ~(map_page - 1); }

size_t mapped_total = 0; // bytes mapped by region_map and not given back yet

// Zeroed memory of `bytes` bytes aligned to region_bytes, null when memory
// ran out. Give it back with region_unmap and the same size.
void *region_map(size_t bytes) {
    size_t length = map_bytes(bytes);
#if defined(__linux__)
    void *raw = mmap(nullptr, length + region_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + region_bytes - 1) & ~uintptr_t(region_bytes - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (size_t tail = start + region_bytes - aligned)
        munmap(reinterpret_cast<void *>(aligned + length), tail);
    mapped_total += length;
    return reinterpret_cast<void *>(aligned);
#else
    size_t whole = (length + region_bytes - 1) & ~(region_bytes - 1);
    void *p = std::aligned_alloc(region_bytes, whole);
    if (p) {
        std::memset(p, 0, length);
        mapped_total += length;
    }
    return p;
#endif
}

// Giving a mapping back costs the kernel about 65 us a MiB (it frees each
// page), so a message that drops a large table would stall on it. A mapping
// of more than unmap_piece bytes goes to a queue instead, and each later
// allocation call gives back at most unmap_piece bytes of it, from the end
// of the last one queued: the cost is spread as the growth that made the
// table was.
constexpr size_t unmap_piece = size_t(64) << 10;

struct unmap_pending {
    char *base;
    size_t bytes; // still mapped, from base
};

std::vector<unmap_pending> &unmap_queue() {
    static auto *q = new std::vector<unmap_pending>; // outlives every static destructor
    return *q;
}

bool unmap_queued = false; // the queue is not empty

// Gives back up to unmap_piece bytes of the queued mappings; nothing when
// the populating thread is on a page of that piece this moment (the next
// call tries again).
void unmap_step() {
#if defined(__linux__)
    std::vector<unmap_pending> &q = unmap_queue();
    unmap_pending &last = q.back();
    size_t cut = std::min(last.bytes, unmap_piece);
    if (!kel::prefault_forget(last.base + last.bytes - cut, cut))
        return;
    last.bytes -= cut;
    munmap(last.base + last.bytes, cut);
    mapped_total -= cut;
    if (last.bytes == 0)
        q.pop_back();
    unmap_queued = !q.empty();
#endif
}

// Gives a mapping back now, whole.
void region_unmap_now(void *p, size_t length) {
#if defined(__linux__)
    kel::prefault_forget_wait(p, length);
    mapped_total -= length;
    munmap(p, length);
#else
    mapped_total -= length;
    std::free(p);
#endif
}

// Gives a mapping back: at once when small, else a piece per later
// allocation call. Either way nothing asked of the populating thread for
// it stays asked.
void region_unmap(void *p, size_t bytes) {
#if defined(__linux__)
    size_t length = map_bytes(bytes);
    bool free_now = kel::prefault_forget(p, length);
    if (length > unmap_piece || !free_now) {
        try {
            unmap_queue().push_back({static_cast<char *>(p), length});
            unmap_queued = true;
            return;
        } catch (const std::bad_alloc &) {
            // no room to queue it: give it back now
        }
    }
    region_unmap_now(p, length);
#else
    mapped_total -= map_bytes(bytes);
    std::free(p);
#endif
}

// ---- size-class slabs --------------------------------------------------------

constexpr size_t slab_bytes = size_t(1) << 16;
constexpr size_t slab_largest = 1024;
constexpr size_t slab_step = 8;
constexpr size_t slab_classes = slab_largest / slab_step;
constexpr uint8_t slot_live = 1, slot_short = 2; // a slot's two bits

// A slab starts with this header, then two bits of books a slot, then the
// slots.
struct slab {
    slab *prev, *next; // in its class's list of slabs that have a free slot
    void *free_list;   // freed slots, each holding the next one's address
    uint32_t block;    // the slot size
    uint32_t slots;    // slots in the slab
    uint32_t used;     // slots holding a block
    uint32_t fresh;    // slots from here on were never given out
    uint32_t first;    // offset of slot 0 from the slab's start
    uint32_t cls;      // its size class
};

constexpr uint32_t region_slabs = uint32_t(region_bytes / slab_bytes);

// A class's last open slab is kept when it empties, so that one block got
// and given back over and over does not make and free a slab each time;
// but only this many, since each can keep a whole region.
constexpr uint32_t slab_kept_empty = 4;

// A region of region_slabs slabs; slabs from `carved` on were never used.
struct slab_region {
    char *base;
    uint32_t carved;
    uint32_t spare; // bit i: slab i was used and is free now
};
static_assert(region_slabs <= 32);

struct memory_books {
    kel::ptr_table blocks; // live large blocks and their sizes
    kel::ptr_table slabs;  // every slab in use (the value is unused)
    std::vector<slab_region> regions;
    uint32_t empty_slabs = 0; // slabs holding no block
    slab *open[slab_classes] = {}; // per class, the slabs with a free slot
    uintptr_t asked[slab_classes] = {}; // per class, the end of what it last asked populated
    bool checking = true;  // check sizes; keep `blocks`
    bool use_slabs = !address_sanitizer;
    long outstanding = 0;
    long blocks_out = 0; // blocks of any size not given back
    long mismatches = 0;
};

memory_books &books() {
    // Made in place, not from the heap: the allocator's books must be there
    // however little memory is left; never destroyed, so they outlive
    // every static destructor.
    alignas(memory_books) static unsigned char room[sizeof(memory_books)];
    static memory_books *b = new (room) memory_books;
    return *b;
}

uint8_t *slab_books(slab *s) { return reinterpret_cast<uint8_t *>(s) + sizeof(slab); }

unsigned slot_bits(slab *s, uint32_t i) { return unsigned(slab_books(s)[i / 4] >> (2 * (i % 4))) & 3u; }

void slot_set_bits(slab *s, uint32_t i, unsigned bits) {
    uint8_t &byte = slab_books(s)[i / 4];
    unsigned shift = 2 * (i % 4);
    byte = uint8_t((byte & ~(3u << shift)) | (bits << shift));
}

char *slab_slot(slab *s, uint32_t i) {
    return reinterpret_cast<char *>(s) + s->first + size_t(i) * s->block;
}

void slab_unlink(memory_books &b, slab *s) {
    if (s->prev)
        s->prev->next = s->next;
    else
        b.open[s->cls] = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->prev = s->next = nullptr;
}

void slab_link(memory_books &b, slab *s) {
    s->prev = nullptr;
    s->next = b.open[s->cls];
    if (s->next)
        s->next->prev = s;
    b.open[s->cls] = s;
}

// Memory for a slab from a region (a new one when all are in use), or null.
void *region_take(memory_books &b) {
    for (slab_region &r : b.regions) {
        if (r.spare) {
            int i = __builtin_ctz(r.spare);
            r.spare &= r.spare - 1;
            return r.base + size_t(i) * slab_bytes;
        }
        if (r.carved < region_slabs)
            return r.base + size_t(r.carved++) * slab_bytes;
    }
    auto *base = static_cast<char *>(region_map(region_bytes));
    if (!base)
        return nullptr;
    try {
        b.regions.push_back({base, 1, 0});
    } catch (const std::bad_alloc &) {
        region_unmap(base, region_bytes);
        return nullptr;
    }
    return base;
}

// Gives a freed slab's memory back to its region, and the region to the
// system when none of its slabs is in use.
void region_give(memory_books &b, void *mem) {
    auto at = reinterpret_cast<uintptr_t>(mem);
    auto base = reinterpret_cast<char *>(at & ~uintptr_t(region_bytes - 1));
    for (size_t k = 0; k < b.regions.size(); k++) {
        slab_region &r = b.regions[k];
        if (r.base != base)
            continue;
        r.spare |= uint32_t(1) << ((at - reinterpret_cast<uintptr_t>(base)) / slab_bytes);
        if (r.spare == uint32_t((uint64_t(1) << r.carved) - 1)) {
            region_unmap(base, region_bytes);
            b.regions[k] = b.regions.back();
            b.regions.pop_back();
        }
        return;
    }
}

// A new empty slab of class cls, linked as open; null when memory ran out.
slab *slab_new(memory_books &b, size_t cls) {
    void *mem = region_take(b);
    if (!mem)
        return nullptr;
    auto *s = static_cast<slab *>(mem);
    uint32_t block = uint32_t((cls + 1) * slab_step);
    // slots * block + slots / 4 bytes of books fit after the header
    uint32_t slots = uint32_t((slab_bytes - sizeof(slab) - 16) * 4 / (4 * size_t(block) + 1));
    *s = slab{nullptr, nullptr, nullptr, block, slots, 0, 0, 0, uint32_t(cls)};
    size_t books_bytes = (slots + 3) / 4;
    s->first = uint32_t((sizeof(slab) + books_bytes + 15) / 16 * 16);
    std::memset(slab_books(s), 0, books_bytes);
    try {
        b.slabs.set(s, 1);
    } catch (const std::exception &) {
        region_give(b, s);
        return nullptr;
    }
    slab_link(b, s);
    b.empty_slabs++;
    return s;
}

// The memory region_take would give next without mapping a region, or
// null when every region is in use.
char *region_peek(memory_books &b) {
    for (slab_region &r : b.regions) {
        if (r.spare)
            return r.base + size_t(__builtin_ctz(r.spare)) * slab_bytes;
        if (r.carved < region_slabs)
            return r.base + size_t(r.carved) * slab_bytes;
    }
    return nullptr;
}

// Fresh slots are given out in address order, so a slab's untouched pages
// lie just past its last fresh slot, and when it is its region's last
// carved slab the slabs carved next lie past it. Once a slab has used
// slab_ahead_after pages (a small ledger's slabs never do), its class asks
// the populating thread for the pages past the one it begins: as many as
// it has used of that run of fresh memory, at most slab_ahead_most bytes,
// and again whenever fewer than half of them are left. Memory past a
// slab that is not its region's last is asked of what the next slab will
// have.
constexpr size_t slab_ahead_after = 4;
constexpr size_t slab_ahead_most = size_t(256) << 10;

// The region holding slab s.
slab_region *region_of(memory_books &b, const slab *s) {
    auto base = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(s) & ~uintptr_t(region_bytes - 1));
    for (slab_region &r : b.regions)
        if (r.base == base)
            return &r;
    return nullptr;
}

// Called with each fresh block of s given out.
void slab_run_ahead(memory_books &b, slab *s, const char *block) {
    auto base = reinterpret_cast<uintptr_t>(s);
    size_t at = size_t(reinterpret_cast<uintptr_t>(block) - base);
    size_t page = (at + s->block - 1) / map_page; // the last page the block touches
    if (page == (at - 1) / map_page || page < slab_ahead_after)
        return; // no page begun, or too few used yet
    uintptr_t from = base + (page + 1) * map_page, &asked = b.asked[s->cls];
    slab_region *r = region_of(b, s);
    if (!r)
        return;
    auto region_base = reinterpret_cast<uintptr_t>(r->base);
    bool last = (base - region_base) / slab_bytes + 1 == r->carved;
    uintptr_t run_from = last ? region_base : base; // where its run of fresh memory began
    size_t ahead = std::min(size_t(from - run_from), slab_ahead_most);
    if (asked >= from + ahead / 2 && asked <= from + ahead)
        return; // enough is asked for already
    uintptr_t stop = last ? region_base + region_bytes : base + slab_bytes;
    uintptr_t until = std::min(from + ahead, stop);
    if (asked > from && asked <= until)
        from = asked; // the pages before were asked for already
    asked = until;
    if (from < until)
        kel::prefault_ahead(reinterpret_cast<void *>(from), until - from);
    if (!last && from + ahead > stop)
        if (char *next = region_peek(b))
            kel::prefault_ahead(next, std::min(from + ahead - stop, slab_bytes));
}

// A block of 0..slab_largest bytes from its class's slabs, or null.
void *slab_get(memory_books &b, size_t size) {
    size_t cls = size ? (size + slab_step - 1) / slab_step - 1 : 0;
    slab *s = b.open[cls];
    if (!s && !(s = slab_new(b, cls)))
        return nullptr;
    char *block;
    if (s->free_list) {
        block = static_cast<char *>(s->free_list);
        std::memcpy(&s->free_list, block, sizeof(void *));
    } else {
        block = slab_slot(s, s->fresh++);
        slab_run_ahead(b, s, block);
    }
    uint32_t i = uint32_t(size_t(block - slab_slot(s, 0)) / s->block);
    auto unused = uint8_t(s->block - size);
    slot_set_bits(s, i, unused ? slot_live | slot_short : slot_live);
    if (unused)
        block[s->block - 1] = char(unused);
    if (s->used++ == 0)
        b.empty_slabs--;
    if (s->used == s->slots)
        slab_unlink(b, s);
    return block;
}

// The slab holding p, or null when p lies in none.
slab *slab_of(memory_books &b, const void *p) {
    auto base = reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(slab_bytes - 1));
    return b.slabs.find(base) ? static_cast<slab *>(const_cast<void *>(base)) : nullptr;
}

// The slot index of a live block p of slab s, or -1 when p is not one.
long slab_block_index(slab *s, const void *p) {
    auto at = reinterpret_cast<const char *>(p);
    if (at < slab_slot(s, 0))
        return -1;
    size_t off = size_t(at - slab_slot(s, 0));
    if (off % s->block != 0 || off / s->block >= s->fresh)
        return -1;
    uint32_t i = uint32_t(off / s->block);
    return slot_bits(s, i) & slot_live ? long(i) : -1;
}

// The size block i of s was got with. A block written past its end may
// have spoilt the count; then the whole slot is its size (the size check
// will most likely say so).
uint32_t slab_block_size(slab *s, uint32_t i) {
    if (!(slot_bits(s, i) & slot_short))
        return s->block;
    auto unused = uint8_t(slab_slot(s, i)[s->block - 1]);
    return unused >= 1 && unused <= slab_step ? s->block - unused : s->block;
}

// Gives slot i of s back; frees the slab when it empties and its class has
// another slab with room (or slab_kept_empty slabs are kept empty already).
void slab_put(memory_books &b, slab *s, uint32_t i) {
    char *block = slab_slot(s, i);
    slot_set_bits(s, i, 0);
    std::memcpy(block, &s->free_list, sizeof(void *));
    s->free_list = block;
    if (s->used-- == s->slots)
        slab_link(b, s);
    if (s->used == 0 && (s->prev || s->next || b.empty_slabs == slab_kept_empty)) {
        slab_unlink(b, s);
        b.slabs.erase(s);
        region_give(b, s);
    } else if (s->used == 0) {
        b.empty_slabs++;
    }
}

struct handle_rec {
    char *data; // first: the handle is the address of this field
    long size;
    long locked;
    bool buffer; // a file's bytes: given back at once
};

// Handle data (size + 1 bytes, the last a zero) of this many bytes or more
// is mapped on its own: it costs no page until touched (a new index table
// is not zeroed at once) and is given back in pieces (unmap_step); less
// comes from the C heap, and all of it under AddressSanitizer (which guards
// heap blocks only). Not in huge pages: the first touch of each would fault
// in 2 MiB at once (milliseconds when memory must be compacted), and at a
// million entries they sped a random recall by a few per cent only.
constexpr size_t handle_map_from = size_t(256) << 10;

bool handle_mapped(long size) { return !address_sanitizer && size_t(size) + 1 >= handle_map_from; }

// Zeroed data for a handle of `size` bytes, or null.
char *handle_data_new(long size) {
    size_t bytes = size_t(size) + 1;
    return static_cast<char *>(handle_mapped(size) ? region_map(bytes) : std::calloc(bytes, 1));
}

// A buffer's mapping goes back at once: what made it (a read) took time in
// proportion to it, and an idle host would otherwise keep it resident
// until enough allocation calls have given it back a piece at a time.
void handle_data_free(char *data, long size, bool buffer) {
    if (!handle_mapped(size))
        std::free(data);
    else if (buffer)
        region_unmap_now(data, map_bytes(size_t(size) + 1));
    else
        region_unmap(data, size_t(size) + 1);
}

std::unordered_set<handle_rec *> &live_handles() {
    static kel::forever<std::unordered_set<handle_rec *>> h;
    return h.get();
}

// The live handle last found by handle_record, or null.
handle_rec *last_found = nullptr;

// The record behind h, or null when h is not a live handle.
handle_rec *handle_record(kel_handle h) {
    auto *rec = reinterpret_cast<handle_rec *>(h);
    if (rec && rec == last_found)
        return rec;
    if (!live_handles().count(rec))
        return nullptr;
    last_found = rec;
    return rec;
}

} // namespace

// A block of `size` bytes (a zero size still gives a distinct block), or
// null when memory ran out (or the fault switch says so). Blocks are
// aligned to 8 bytes.
extern "C" void *getbytes(uint16_t size) {
    if (unmap_queued)
        unmap_step();
    if (kel::alloc_fault_fires())
        return nullptr;
    kel::alloc_quiet books_only; // one call, whatever its books take
    memory_books &b = books();
    void *block;
    if (b.use_slabs && size <= slab_largest) {
        block = slab_get(b, size);
    } else {
        block = std::malloc(size ? size : 1);
        if (block && b.checking && !kel::memory_guard(nullptr, [&] { b.blocks.set(block, size); })) {
            std::free(block);
            block = nullptr;
        }
    }
    if (!block)
        return nullptr;
    b.outstanding += size;
    b.blocks_out++;
    return block;
}

namespace {

void freebytes_refuse(memory_books &b, const void *block) {
    b.mismatches++;
    error("kel: freebytes: %p is not a block from getbytes", block);
}

// Counts a block of real size `real` given back as `size`.
void freebytes_count(memory_books &b, uint32_t real, uint16_t size) {
    if (b.checking && real != size) {
        b.mismatches++;
        error("kel: freebytes: block of %u bytes freed as %u bytes", unsigned(real),
              unsigned(size));
    }
    b.outstanding -= b.checking ? long(real) : long(size);
    b.blocks_out--;
}

} // namespace

// Gives a block back; `size` must be the size it was got with.
extern "C" void freebytes(void *block, uint16_t size) {
    if (!block)
        return;
    memory_books &b = books();
    if (slab *s = slab_of(b, block)) {
        long i = slab_block_index(s, block);
        if (i < 0) {
            freebytes_refuse(b, block);
            return;
        }
        freebytes_count(b, slab_block_size(s, uint32_t(i)), size);
        slab_put(b, s, uint32_t(i));
        return;
    }
    if (!b.checking) {
        freebytes_count(b, size, size);
        std::free(block);
        return;
    }
    const uint32_t *known = b.blocks.find(block);
    if (!known) {
        freebytes_refuse(b, block);
        return;
    }
    freebytes_count(b, *known, size);
    b.blocks.erase(block);
    std::free(block);
}

namespace {

// A handle of `size` zeroed bytes, or null for a negative size.
kel_handle handle_new(long size, bool buffer) {
    if (unmap_queued)
        unmap_step();
    if (kel::alloc_fault_fires())
        return nullptr;
    kel::alloc_quiet books_only;
    if (size < 0)
        return nullptr;
    char *data = handle_data_new(size);
    if (!data)
        return nullptr;
    handle_rec *rec = kel::memory_guard(nullptr, static_cast<handle_rec *>(nullptr), [&] {
        auto made = std::make_unique<handle_rec>(handle_rec{data, size, 0, buffer});
        live_handles().insert(made.get());
        return made.release();
    });
    if (!rec) {
        handle_data_free(data, size, buffer);
        return nullptr;
    }
    return &rec->data;
}

} // namespace

extern "C" kel_handle sysmem_newhandle(long size) { return handle_new(size, false); }

// Resizes, keeping the bytes that fit; new bytes and the one past the end
// are zero. 0 on success.
extern "C" long sysmem_resizehandle(kel_handle h, long size) {
    if (kel::alloc_fault_fires())
        return -1;
    handle_rec *rec = handle_record(h);
    if (!rec || size < 0)
        return -1;
    char *data;
    if (!handle_mapped(size) && !handle_mapped(rec->size)) {
        if (!(data = static_cast<char *>(std::realloc(rec->data, size_t(size) + 1))))
            return -1;
        if (size > rec->size)
            std::memset(data + rec->size, 0, size_t(size - rec->size) + 1);
    } else if (handle_mapped(size) && handle_mapped(rec->size) &&
               map_bytes(size_t(size) + 1) == map_bytes(size_t(rec->size) + 1)) {
        data = rec->data; // the same mapping fits (not a heap block of the same pages)
        if (size > rec->size)
            std::memset(data + rec->size, 0, size_t(size - rec->size) + 1);
    } else {
        if (!(data = handle_data_new(size)))
            return -1;
        std::memcpy(data, rec->data, size_t(std::min(size, rec->size)));
        handle_data_free(rec->data, rec->size, rec->buffer);
    }
    data[size] = 0; // the zero past the end, also when it shrank
    rec->data = data;
    rec->size = size;
    return 0;
}

extern "C" void sysmem_freehandle(kel_handle h) {
    if (!h)
        return;
    handle_rec *rec = handle_record(h);
    if (!rec) {
        error("kel: sysmem_freehandle: not a handle");
        return;
    }
    live_handles().erase(rec);
    if (last_found == rec)
        last_found = nullptr;
    handle_data_free(rec->data, rec->size, rec->buffer);
    delete rec;
}

// Sets the lock state; returns the one before (0 for a bad handle).
extern "C" long sysmem_lockhandle(kel_handle h, long lock) {
    handle_rec *rec = handle_record(h);
    if (!rec)
        return 0;
    long before = rec->locked;
    rec->locked = lock;
    return before;
}

// The handle's size in bytes; 0 for a bad handle.
extern "C" long sysmem_handlesize(kel_handle h) {
    handle_rec *rec = handle_record(h);
    return rec ? rec->size : 0;
}

// Copies `bytes` bytes; the areas may overlap.
extern "C" void sysmem_copyptr(const void *src, void *dst, long bytes) {
    if (bytes > 0 && src && dst)
        std::memmove(dst, src, size_t(bytes));
}

namespace kel {

long handle_size(kel_handle h) {
    handle_rec *rec = handle_record(h);
    return rec ? rec->size : -1;
}

kel_handle handle_new_buffer(long size) { return handle_new(size, true); }

void *memory_map(size_t bytes) { return region_map(bytes); }

void memory_begin() {
    if (books().use_slabs)
        prefault_begin(); // without slabs nothing would ask it for anything
}
void memory_unmap(void *p, size_t bytes) { region_unmap(p, bytes); }

long memory_outstanding() { return books().outstanding; }

bool memory_set_checking(bool on) {
    memory_books &b = books();
    if (b.blocks_out != 0)
        return b.checking == on;
    b.checking = on;
    return true;
}

bool memory_set_slabs(bool on) {
    memory_books &b = books();
    if (b.blocks_out != 0)
        return b.use_slabs == on;
    b.use_slabs = on;
    return true;
}

bool memory_uses_slabs() { return books().use_slabs; }

double memory_block_bytes(const void *block) {
    memory_books &b = books();
    if (!block)
        return 0;
    if (slab *s = slab_of(b, block)) {
        // the slot, its books and its share of the slab's header
        return slab_block_index(s, block) < 0 ? 0 : double(slab_bytes) / s->slots;
    }
    if (b.checking && !b.blocks.find(block))
        return 0; // not a block: the C heap must not be asked about it
    return double(malloc_usable_size(const_cast<void *>(block)) + sizeof(size_t));
}

long memory_slab_count() { return long(books().slabs.size()); }
long memory_region_count() { return long(books().regions.size()); }
size_t memory_mapped_bytes() { return mapped_total; }
long memory_size_mismatches() { return books().mismatches; }

} // namespace kel
