// ledger.h -- the ledger, shared by the boxes bound to it, and its life (its
// fields: object/ledger_record.h).
//
// A ledger is a host object of a private class (no inlet; the editor's four
// messages are its whole table). It owns its entry list and every entry in
// it, the two walking cursors, the file fields and the editor window.
//
// Outlet calls re-enter the module before they return, so a reaction may
// change or free anything a handler is using. Two rules keep that safe:
// a handler that sends output holds its ledger (ledger_hold / ledger_unhold),
// so the ledger's record outlives the handler even when its last box leaves
// it meanwhile; and an entry pointer kept across an outlet call is trusted
// again only when change_count did not move, or through a watch. Every
// entry the store sends goes out through entry_send (store/send.h), which
// keeps both rules.
#pragma once

#include "kel_api.h"
#include "object/ledger_record.h"

// The private ledger class and its table, filled in by main.
extern kel_class ledger_class;
extern kel_messlist ledger_messlist[];

// True when the thing is an instance of the ledger class (null is not).
bool is_ledger(const void *thing);
// Counts a change (change_count); with save-with-patcher on,
// marks the patcher of every box on the ledger modified. Sends nothing.
void ledger_changed(ledger *l);
// A handler that sends output holds its ledger for as long as it runs; the
// ledger is freed at the last unhold when no box is bound to it any more.
// Inline: a walk holds its ledger once or twice an entry.
inline void ledger_hold(ledger *l) { l->holds++; }
inline void ledger_unhold(ledger *l) {
    l->holds--;
    if (l->holds <= 0 && l->refcount <= 0)
        freeobject(l);
}
// A new ledger with the fields of a fresh one and one binding (refcount 1,
// no referrer yet), bound to `name` unless it is the empty symbol. Null
// when the host makes no object.
ledger *ledger_new(kel_symbol *name);
// Takes one binding off the ledger (refcount - 1) and frees it when none is
// left and nothing holds it. Used by vark_free and refer (module/vark_box.cpp).
void ledger_release(ledger *l);
// The ledger class's free routine: its entries, its editor, its name binding.
void ledger_free(ledger *l);
