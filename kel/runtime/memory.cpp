// memory.cpp -- getbytes/freebytes with bookkeeping, and memory handles.
//
// getbytes takes blocks from the C allocator and remembers each block's
// size, so the runtime can tell the bytes still out (memory_outstanding) and
// catch a freebytes given the wrong size: that prints an error line, counts
// a mismatch and still frees the block by its real size. A freebytes of a
// block the runtime never gave out prints an error line, counts too, and
// frees nothing (freeing it would corrupt the C allocator).
//
// The books cost a table slot a block. A driver that measures what memory
// the module itself costs (the benchmark program) may turn them off while no
// block is out; getbytes and freebytes are then the C allocator's own, and
// only the count of bytes out is kept, from the sizes the caller gives.
//
// A handle is a record whose first field is the data pointer, so the
// handle (char **) is the record's address; the runtime keeps the set of
// live handles so that a bad one is refused instead of followed. A reader
// asks about the same handle atom after atom (readatom), so the last handle
// found is remembered and answers without the hash lookup; freeing that
// handle forgets it, so the memo never names a dead record.
#include "runtime/memory.h"

#include "kel_driver.h"
#include "runtime/ptr_table.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace {

struct memory_books {
    kel::ptr_table blocks; // live getbytes blocks and their sizes
    bool checking = true;  // keep `blocks`
    long outstanding = 0;
    long mismatches = 0;
};

memory_books &books() {
    static memory_books *b = new memory_books; // outlives every static destructor
    return *b;
}

struct handle_rec {
    char *data; // first: the handle is the address of this field
    long size;
    long locked;
};

std::unordered_set<handle_rec *> &live_handles() {
    static auto *h = new std::unordered_set<handle_rec *>;
    return *h;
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
// null when memory ran out (or the fault switch says so).
extern "C" void *getbytes(uint16_t size) {
    if (kel::alloc_fault_fires())
        return nullptr;
    void *block = std::malloc(size ? size : 1);
    if (!block)
        return nullptr;
    if (books().checking)
        books().blocks.set(block, size);
    books().outstanding += size;
    return block;
}

// Gives a block back; `size` must be the size it was got with.
extern "C" void freebytes(void *block, uint16_t size) {
    if (!block)
        return;
    memory_books &b = books();
    if (!b.checking) {
        b.outstanding -= size;
        std::free(block);
        return;
    }
    const uint32_t *known = b.blocks.find(block);
    if (!known) {
        b.mismatches++;
        error("kel: freebytes: %p is not a block from getbytes", block);
        return;
    }
    uint32_t real = *known;
    if (real != size) {
        b.mismatches++;
        error("kel: freebytes: block of %u bytes freed as %u bytes", unsigned(real),
              unsigned(size));
    }
    b.outstanding -= long(real);
    b.blocks.erase(block);
    std::free(block);
}

// A handle of `size` zeroed bytes, or null for a negative size.
extern "C" kel_handle sysmem_newhandle(long size) {
    if (kel::alloc_fault_fires())
        return nullptr;
    if (size < 0)
        return nullptr;
    char *data = static_cast<char *>(std::calloc(size_t(size) + 1, 1));
    if (!data)
        return nullptr;
    auto *rec = new handle_rec{data, size, 0};
    live_handles().insert(rec);
    return &rec->data;
}

// Resizes, keeping the bytes that fit; new bytes are zero. 0 on success.
extern "C" long sysmem_resizehandle(kel_handle h, long size) {
    if (kel::alloc_fault_fires())
        return -1;
    handle_rec *rec = handle_record(h);
    if (!rec || size < 0)
        return -1;
    char *data = static_cast<char *>(std::realloc(rec->data, size_t(size) + 1));
    if (!data)
        return -1;
    if (size > rec->size)
        std::memset(data + rec->size, 0, size_t(size - rec->size) + 1);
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
    std::free(rec->data);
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

long memory_outstanding() { return books().outstanding; }

bool memory_set_checking(bool on) {
    memory_books &b = books();
    if (b.outstanding != 0 || b.blocks.size() != 0)
        return b.checking == on;
    b.checking = on;
    return true;
}
long memory_size_mismatches() { return books().mismatches; }

} // namespace kel
