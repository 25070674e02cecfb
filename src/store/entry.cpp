// entry.cpp -- the entry record: making and freeing entries, and which atoms
// may index one (entry.h, atom_index.h).
//
// An entry is one host block: the header record and its packed atoms. The
// size is always entry_size(count), at allocation and at free, and never
// exceeds the allocator's 16-bit size because every maker checks entry_fits
// first. The allocator may refuse a block: every operation that makes a
// record gets it before it touches the list, so a refusal changes nothing.
#include "store/atom_index.h"
#include "store/entry.h"

#include <cmath>
#include <cstring>

bool entry_fits(long count) { return count >= 0 && count <= ENTRY_MAX_ATOMS; }

bool entry_check_fits(const char *sel, long count) {
    if (entry_fits(count))
        return true;
    error("vark: %s: %ld data atoms are more than an entry holds (at most %ld)", sel, count,
          ENTRY_MAX_ATOMS);
    return false;
}

entry *entry_new(const kel_atom *atoms, long count) {
    entry *e = static_cast<entry *>(getbytes(static_cast<uint16_t>(entry_size(count))));
    if (!e)
        return nullptr;
    entry_set_count(e, count);
    e->flags = 0;
    e->int_index = 0;
    e->sym_index = nullptr;
    if (count > 0)
        std::memcpy(entry_atoms(e), atoms, static_cast<size_t>(count) * sizeof(kel_atom));
    return e;
}

void entry_free(void *e, void *) {
    entry *en = static_cast<entry *>(e);
    freebytes(en, static_cast<uint16_t>(entry_size(en->count)));
}

bool atom_is_index(const kel_atom *a) { return a->a_type == KEL_INT || a->a_type == KEL_SYMBOL; }


int32_t float_to_index_low32(double f) {
    // 2^63 is exact as a double; anything at or beyond it, NaN included,
    // cannot be converted without undefined behaviour.
    const double limit = std::ldexp(1.0, 63);
    if (!(f >= -limit && f < limit))
        return 0;
    int64_t wide = static_cast<int64_t>(f);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}
