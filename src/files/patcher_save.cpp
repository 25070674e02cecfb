// patcher_save.cpp -- keeping a ledger's contents inside the patcher.
//
// When the host saves a patcher it asks each box for its records. A box
// always writes its creation record ("#N" "vark" and its name, with 1 when
// it skips the file search at creation). When the ledger's
// save-with-patcher flag is on it also writes a "flags 1 0" record and one
// record per entry, all addressed to "#T", which the host points at the box
// it has just made when it loads the patcher; played back, they are
// ordinary messages that store the entries again.
//
// The records are the ones stored patchers already hold, so they keep
// their form even where playback cannot restore an entry as it was: an
// entry without data comes back as a recall, one without an index as an
// integer-indexed entry, and of two entries with one integer index only
// the second survives.
#include "files/file_handlers.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"

namespace {

// Writes one entry's record: "#T", its index atoms as a message would carry
// them, then its data. A list-walk step: `element` is an entry, `binbuf`
// the patcher's buffer.
void save_step(void *element, void *binbuf) {
    entry *e = static_cast<entry *>(element);
    kel_atom lead[4]; // "#T", a selector, the symbol index, the integer index
    short n = 0;
    lead[n++] = atom_of_symbol(sym_hash_t);
    if (e->flags == (ENTRY_HAS_INT | ENTRY_HAS_SYM)) {
        lead[n++] = atom_of_symbol(sym_nstore);
        lead[n++] = atom_of_symbol(e->sym_index);
        lead[n++] = atom_of_int(e->int_index);
    } else if (e->flags & ENTRY_HAS_SYM) {
        lead[n++] = atom_of_symbol(sym_store);
        lead[n++] = atom_of_symbol(e->sym_index);
    } else {
        lead[n++] = atom_of_int(e->int_index);
    }
    binbuf_append(binbuf, sym_empty, n, lead);
    binbuf_insert(binbuf, sym_empty, e->count, entry_atoms(e));
}

} // namespace

void vark_flags(vark_object *x, long a, long) { x->ledger->save_with_patcher = (uint8_t)(a & 1); }

void vark_save(vark_object *x, void *binbuf) {
    ledger *l = x->ledger;
    kel_symbol *hash_n = gensym("#N");
    kel_symbol *vark = gensym("vark");
    if (l->name == sym_empty)
        binbuf_vinsert(binbuf, "ss", hash_n, vark);
    else if (x->skip_load)
        binbuf_vinsert(binbuf, "sssl", hash_n, vark, l->name, 1L);
    else
        binbuf_vinsert(binbuf, "sss", hash_n, vark, l->name);
    if (!l->save_with_patcher)
        return;
    binbuf_vinsert(binbuf, "ssll", sym_hash_t, gensym("flags"), 1L, 0L);
    linklist_funall(l->entries, save_step, binbuf);
}

void vark_pstate(vark_object *x, void *binbuf) {
    binbuf_vinsert(binbuf, "sl", gensym("vark"), x->ledger->save_with_patcher ? 1L : 0L);
}
