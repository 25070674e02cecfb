// binbuf.h -- message buffers as the runtime's other files see them.
#pragma once

#include "kel_driver.h"

#include <vector>

namespace kel {

bool is_binbuf(const void *obj);
// binbuf_atoms (kel_driver.h) gives a buffer's atoms.
// True when a message could not go into the buffer for want of memory:
// it is not to be written out.
bool binbuf_broken(const void *bb);

} // namespace kel
