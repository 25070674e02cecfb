// memory.h -- what the runtime's other files ask of the allocator and handles.
#pragma once

#include "kel_api.h"

namespace kel {

// The size of a live handle; -1 when h is not one.
long handle_size(kel_handle h);

// Counts one allocation call; true when the fault switch (alloc_fail_at)
// says this one is to fail. The allocation functions ask it first.
bool alloc_fault_fires();

} // namespace kel
