// handler_scope.h -- checking every ledger a top-level message reached, in
// the builds with checks (object/check.h): the module's handlers count
// themselves running, and the outermost checks its ledger as it returns.
#pragma once

#include "object/check.h"
#include "object/ledger.h"
#include "object/vark.h"

// The module's handlers on the stack: rows of the vark and ledger tables,
// and deferred work. Only counted when vark_checks is on.
extern int vark_handlers_running;

// Checks the ledger (ledger_check, and its index while the ledger is small,
// or now and then for a large one, so a check stays a bounded cost a
// message) when the outermost handler returns; a ledger no box is bound to
// any more is left alone. Aborts through vark_assert on anything broken.
// Defined in module/ledger_checks.cpp, above the store whose index it checks.
void ledger_check_after_message(ledger *l);

inline ledger *ledger_of(vark_object *x) { return x->ledger; }
inline ledger *ledger_of(ledger *l) { return l; }

// Put at the top of a handler (as a local): counts it as running and, when
// it was the outermost, checks its ledger as it returns. Nothing without
// vark_checks. The handler's object outlives the scope: the host frees an
// object whose handler runs only after the outermost returns.
template <typename T> struct handler_scope {
    T *object;
    explicit handler_scope(T *o) : object(o) {
        if constexpr (vark_checks)
            vark_handlers_running++;
    }
    ~handler_scope() {
        if constexpr (vark_checks)
            if (--vark_handlers_running == 0)
                ledger_check_after_message(ledger_of(object));
    }
    handler_scope(const handler_scope &) = delete;
    handler_scope &operator=(const handler_scope &) = delete;
};
