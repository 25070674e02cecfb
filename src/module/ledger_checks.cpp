// ledger_checks.cpp -- the check after every top-level message, in the
// builds with checks (object/handler_scope.h).
#include "object/handler_scope.h"

#include "object/check.h"
#include "object/ledger_check.h"
#include "store/index.h"

int vark_handlers_running = 0;

// A full index check walks the whole ledger: it is made when the messages
// since the last one have earned as many entries of checking as the ledger
// holds, at this many a message, so a check costs a bounded amount a
// message however large the ledger.
constexpr long index_check_entries = 4;

void ledger_check_after_message(ledger *l) {
    if (l->refcount <= 0)
        return;
    const char *broken = ledger_check(l);
    vark_assert(!broken, broken);
    static long earned = 0;
    long n = linklist_getsize(l->entries);
    earned += index_check_entries;
    if (earned < n)
        return;
    earned = 0;
    broken = ledger_index_check(l);
    vark_assert(!broken, broken);
}
