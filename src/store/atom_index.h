// atom_index.h -- which atoms can name an entry, and numbers turned into indices.
#pragma once

#include "kel_api.h"

#include <cstdint>

// True for the atoms that can name an entry by index: integers and symbols.
bool atom_is_index(const kel_atom *a);

// Float to 32-bit index: truncated toward zero to 64 bits, low 32 bits;
// NaN, infinities and values beyond the 64-bit range give 0.
int32_t float_to_index_low32(double f);
