// binbuf.h -- message buffers as the runtime's other files see them.
#pragma once

#include "kel_api.h"

#include <vector>

namespace kel {

bool is_binbuf(const void *obj);
// The atoms of a message buffer; bb must be one (is_binbuf).
std::vector<kel_atom> &binbuf_atoms(void *bb);

} // namespace kel
