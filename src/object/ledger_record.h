// ledger_record.h -- the ledger record's fields (object/ledger.h tells its
// life and the rules that keep it safe). Apart from the operations, so that
// the index (store/index.cpp), which reads the record, sees no more of the
// ledger than its fields.
#pragma once

#include "kel_api.h"
#include "store/index_record.h"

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

// The file fields a named request replaces, kept so that a read whose
// search runs out of memory, or a request whose worker can't be queued,
// can put them back.
struct ledger_file_fields {
    kel_symbol *name;
    int16_t path;
    uint32_t type;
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
    ledger_file_fields file_before; // as no request had changed them; valid while request_open
    uint8_t request_open;    // a named request changed the file fields, no worker has run since
    uint8_t request_write;   // a named write was queued since the last worker ran: it waits
    uint32_t type_override;
    uint32_t change_count;
    int32_t holds; // handlers running on this ledger (ledger_hold)
    entry_watch *watches; // entries being sent across an outlet call (entry_watch_begin)
    ledger_index index;   // integer and symbol index to the first entry (store/index.h)
    uint8_t plain_walk;   // set only by tests: lookups walk the list, the index is not kept
};
