// host.h -- the host's state in one record.
//
// Everything a host keeps between two calls -- its symbols, classes,
// objects, outlets, patchers, the deferred queue, windows, folders and the
// front end it serves -- lives in one host_state, reached through
// host_now. A driver may make more than one and switch between them
// between two top-level messages; the runtime's code only ever sees the
// current one. What stays the process's own: the allocator and its fault
// switch (a block may outlive the host it was made in), the file layer's
// table of system calls and its faults, and the interrupt flag (a signal
// handler sets it).
//
// The first host is a static record that needs no constructor to run, so
// the runtime works before main and before any driver call. Each file
// makes its own part of the record at first use (the parts' types are the
// files' own) and each has an end function that frees its part; host.cpp
// calls them in an order where nothing freed is used again.
#pragma once

#include "kel_driver.h"

#include <cstddef>
#include <cstdint>

namespace kel {

struct symbol_table;   // symbols.cpp
struct class_books;    // classes.cpp
struct deferred_queue; // defer.cpp
struct object_set;     // objects.cpp
class ptr_table;       // ptr_table.h
struct object_rec;     // objects.h
struct window_books;   // editor.cpp
struct folder_books;   // files.cpp

constexpr size_t symbol_memo_slots = 256; // a power of two
constexpr size_t recent_outlet_slots = 8;

struct host_state {
    uint64_t id = 1; // host_new numbers the others from 2
    // Symbols: the table, and a direct-mapped memo of recent ones in front.
    symbol_table *symbols = nullptr;
    kel_symbol *symbol_memo[symbol_memo_slots] = {};
    // Classes, and the runtime's own classes made at first use.
    class_books *classes = nullptr;
    kel_class *binbuf_class = nullptr;
    kel_class *patcher_class = nullptr;
    kel_class *editor_class = nullptr;
    kel_symbol *sym_anything = nullptr;
    // Objects, and what the inline fast paths of objects.h read: the live
    // object last found and its record, the message level, and whether the
    // current top-level message has reached the nesting limit.
    object_set *objects = nullptr;
    const void *last_object = nullptr;
    object_rec *last_record = nullptr;
    int depth = 0;
    bool overflow_reported = false;
    // Outlets: the live ones, a memo of the few asked about last, link ids
    // and the typed calls' selectors.
    ptr_table *outlets = nullptr;
    const void *recent_outlets[recent_outlet_slots] = {};
    uint64_t next_link_id = 1;
    kel_symbol *sym_bang = nullptr, *sym_int = nullptr, *sym_float = nullptr,
               *sym_list = nullptr;
    long lockout = 0;
    // Patchers, in the order made, and the current one.
    std::vector<patcher *> *patchers = nullptr;
    patcher *patcher_now = nullptr;
    // The deferred queue and the number of calls queued in the run.
    deferred_queue *deferred = nullptr;
    uint64_t deferred_count = 0;
    // Text windows, and folders by id with the search path.
    window_books *windows = nullptr;
    folder_books *folders = nullptr;
    // The front end in use; null means the quiet one.
    frontend *front = nullptr;
};

// The current host. Never null.
extern host_state *host_current;
inline host_state &host() { return *host_current; }

// Each frees its file's part of h (h is current) and leaves it as a fresh
// host has it. The parts that hold objects go first: patchers_end frees
// every box.
void patchers_end(host_state &h);
void deferred_end(host_state &h);
void windows_end(host_state &h);
void objects_end(host_state &h);
void outlets_end(host_state &h);
void folders_end(host_state &h);
void classes_end(host_state &h);
void symbols_end(host_state &h);

// Takes up the current host's front end after a switch (console.cpp).
void frontend_host_changed();
// The current host's front end, or the quiet one when it has none; set by
// set_frontend and frontend_host_changed, never null. Read inline, since
// every outlet call tells it.
extern frontend *front_in_use;

} // namespace kel
