// memory.h -- what the runtime's other files ask of the allocator and handles.
#pragma once

#include "kel_api.h"

#include <cstddef>

namespace kel {

// The size of a live handle; -1 when h is not one.
long handle_size(kel_handle h);

// Zeroed memory of its own mapping (no page until touched), for large
// tables of the runtime; null when memory ran out. memory_unmap gives it
// back (a piece at a time when large) with the same size.
void *memory_map(size_t bytes);
void memory_unmap(void *p, size_t bytes);

// Counts one allocation call; true when the fault switch (alloc_fail_at)
// says this one is to fail. The allocation functions ask it first.
bool alloc_fault_fires();

} // namespace kel
