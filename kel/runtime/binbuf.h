// binbuf.h -- message buffers as the runtime's other files see them.
#pragma once

#include "kel_driver.h"

#include <vector>

namespace kel {

bool is_binbuf(const void *obj);
// binbuf_atoms and binbuf_broken (kel_driver.h) give a buffer's atoms and
// whether one is to be written out.

} // namespace kel
