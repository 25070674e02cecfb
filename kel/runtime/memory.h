// memory.h -- what the runtime's other files ask of the allocator and handles.
#pragma once

#include "kel_api.h"
#include "kel_driver.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kel {

// The size of a live handle; -1 when h is not one.
long handle_size(kel_handle h);

// A handle like sysmem_newhandle's, for a buffer that a read fills at once
// and frees when it is done: once freed, its memory goes back to the
// system at once, not a piece at a time.
kel_handle handle_new_buffer(long size);

// Starts the allocator's populating thread (prefault.h) when a module is
// loaded, so that no message pays the tens of microseconds a new thread
// costs.
void memory_begin();

// Zeroed memory of its own mapping (no page until touched), for large
// tables of the runtime; null when memory ran out. memory_unmap gives it
// back (a piece at a time when large) with the same size.
void *memory_map(size_t bytes);
void memory_unmap(void *p, size_t bytes);

// Counts one allocation call; true when the fault switch (alloc_fail_at)
// says this one is to fail. The allocation functions ask it first.
bool alloc_fault_fires();

// Scopes of uncounted work open now (alloc_quiet, front_work).
extern int alloc_quiet_depth;

// While one lives, allocations are not counted and never refused by the
// switch: an allocation function's own books are part of its one call.
struct alloc_quiet {
    alloc_quiet() { alloc_quiet_depth++; }
    ~alloc_quiet() { alloc_quiet_depth--; }
    alloc_quiet(const alloc_quiet &) = delete;
    alloc_quiet &operator=(const alloc_quiet &) = delete;
};

// While one lives, allocations are counted again: a driver's call into the
// runtime from inside a front end's work (a Pd patch answering an outlet)
// is the runtime's work.
struct alloc_counted {
    alloc_counted() : quiet(alloc_quiet_depth) { alloc_quiet_depth = 0; }
    ~alloc_counted() { alloc_quiet_depth = quiet; }
    alloc_counted(const alloc_counted &) = delete;
    alloc_counted &operator=(const alloc_counted &) = delete;
    int quiet;
};

// Arms the switch as KEL_FAIL_ALLOC says, once, unless a driver armed it
// first; called as each message reaches a box. Only its first call has
// anything to do (alloc_fault_env_arm_first), so the rest test one flag
// inline.
extern bool alloc_fault_env_done;
void alloc_fault_env_arm_first();
inline void alloc_fault_env_arm() {
    if (!alloc_fault_env_done)
        alloc_fault_env_arm_first();
}

// Room for one T, made in place on first use and never destroyed (so it
// outlives every static destructor). Unlike `new T` it asks the heap for
// nothing but what T's constructor asks: the runtime's tables can be
// reached with no memory left.
template <typename T>
struct forever {
    alignas(T) unsigned char room[sizeof(T)];
    T *made = nullptr;
    T &get() {
        if (!made)
            made = new (room) T();
        return *made;
    }
};

// ---- running out of memory ------------------------------------------------
//
// The runtime's C++ containers throw when memory runs out; no exception may
// leave a call of the host interface or the driver's, since the module and
// the host around the runtime are not C++ that expects one. Every such call
// that can allocate runs its work through memory_guard (kel_driver.h), and the work is
// written so that a throw leaves everything as it was (allocate first, then
// change).

// Makes room in v for `more` items beyond its size, growing it by half
// again at least, so that pushing them cannot throw; throws (v unchanged)
// when there is no memory for it.
template <typename V>
void vector_room(V &v, size_t more) {
    if (v.capacity() - v.size() < more)
        v.reserve(v.size() + std::max(more, v.size() / 2 + 8));
}

} // namespace kel
