// ledger_check.h -- what holds of every ledger between top-level messages.
//
// Kept in a header so that the test suites, which read the module's
// records, check the very same rules.
#pragma once

#include "object/ledger.h"
#include "object/vark.h"

#include <initializer_list>

// Checks l while no handler of it runs: its refcount is the length of its
// referrer list, each cursor names an entry of its list or nothing, no
// hold or watch is left over, and a named ledger is its name's thing.
// Null when all of that holds, else what does not.
inline const char *ledger_check(const ledger *l) {
    long listed = 0;
    for (const vark_object *r = l->referrers; r; r = r->next_referrer)
        listed++;
    if (listed != l->refcount)
        return "the refcount is not the length of the referrer list";
    for (entry *c : {l->next_cursor, l->prev_cursor})
        if (c && linklist_objptr2index(l->entries, c) < 0)
            return "a cursor names an entry that is not in the list";
    if (l->holds != 0 || l->watches)
        return "a hold or a watch outlived its handler";
    if (l->name && l->name->s_name[0] && l->name->s_thing != &l->header)
        return "a named ledger is not its name's thing";
    return nullptr;
}
