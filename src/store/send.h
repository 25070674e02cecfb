// send.h -- sending an entry out of a box: its index, then its data.
//
// The index goes out first, and the patch may react before that call
// returns: store over the entry, take it out, clear the ledger, refer the
// box away or free it. What goes out after the index is decided by the
// sender's rule below. In every case the ledger is held for the whole send,
// so its record outlives the call even when its last box leaves it, and the
// entry's record is read after the index only while it is known to be in
// the list: found again, watched, or the ledger's change count unmoved.
#pragma once

#include "kel_api.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"

enum entry_send_rule {
    // recall, sub: e's data, or when the ledger changed meanwhile, the data
    // of the entry that `arg` (an integer or symbol index) finds then.
    SEND_FIND_AGAIN,
    // next, prev: the data of e's record, or of the record that replaced
    // it; nothing when it was taken out.
    SEND_WATCHED,
    // dump: e's data, unless the index was refused or the ledger changed.
    SEND_IF_UNCHANGED,
    // min: the index alone.
    SEND_INDEX_ONLY,
    // max: `arg`, an atom the caller took from the entry before the send,
    // out of the data outlet.
    SEND_VALUE,
};

// Sends e, an entry of l, out of x's outlets by the rule. l is the ledger
// the caller found e in (x's, which a reaction may change). Returns what
// the index output returned: 0 when it was refused.
long entry_send(vark_object *x, ledger *l, entry *e, entry_send_rule rule, const kel_atom *arg);
