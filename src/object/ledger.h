// ledger.h -- the ledger record, shared by the boxes bound to it, and its life.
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
#include "store/index.h"

#include <cstdint>

struct entry;
struct entry_watch;
struct vark_object;

// What the next read or write worker is to do (read_mode, write_mode).
enum file_mode : uint8_t { MODE_NONE = 0, MODE_DIALOG = 1, MODE_NAMED = 2 };

// The form of the last file (file_binary); both binary values write the
// host's binary form.
enum file_form : int16_t {
    FORM_TEXT = 0,
    FORM_BINARY_READ = 1,    // not TEXT, read through the open dialog or found at creation
    FORM_BINARY_WRITTEN = 2, // not TEXT, written through the save dialog
};

struct ledger {
    kel_object header; // instance of the ledger class; no inlet
    kel_linklist *entries;
    entry *next_cursor; // names an entry of `entries`, or null
    entry *prev_cursor; // names an entry of `entries`, or null
    file_mode read_mode;
    file_mode write_mode;
    uint8_t freeing;
    uint8_t editor_save;
    uint8_t save_with_patcher;
    kel_symbol *name; // the empty symbol for an unnamed ledger
    void *editor;     // the open editor, or null
    int16_t refcount; // == length of the referrer list
    vark_object *referrers;
    kel_symbol *file_name;
    int16_t file_path;
    file_form file_binary;
    uint32_t file_type;
    uint32_t type_override;
    uint32_t change_count;
    int32_t holds; // handlers running on this ledger (ledger_hold)
    entry_watch *watches; // entries being sent across an outlet call (entry_watch_begin)
    ledger_index index;   // integer and symbol index to the first entry (store/index.h)
    uint8_t plain_walk;   // set only by tests: lookups walk the list, the index is not kept
};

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
// Takes one binding off the ledger (refcount - 1) and frees it when none is
// left and nothing holds it. Used by vark_free and refer.
void ledger_release(ledger *l);
// The ledger class's free routine: its entries, its editor, its name binding.
void ledger_free(ledger *l);
