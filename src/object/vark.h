// vark.h -- the records of the vark module and the names its parts share.
//
// A vark box (vark_object) holds no entries itself: it is bound to a ledger,
// a host object of a private class that holds the entry list, the two
// walking cursors, the file fields and the editor window. Boxes made with the
// same name share one ledger through the name symbol's thing slot; a box made
// without a name has a ledger of its own. The ledger reaches its boxes
// through the referrer list and is freed with the last box that leaves it.
//
// Outlet calls re-enter the module before they return, so a reaction may
// change or free anything a handler is using. Two rules keep that safe:
// a handler that sends output holds its ledger (ledger_hold / ledger_unhold),
// so the ledger's record outlives the handler even when its last box leaves
// it meanwhile; and an entry pointer kept across an outlet call is trusted
// again only when change_count did not move, or after entry_still_in.
#pragma once

#include "kel_api.h"
#include "store/index.h"

#include <cstdint>

struct entry;
struct entry_watch;
struct ledger;

struct vark_object {
    kel_object header;          // outlet 0, the data outlet, is the first outlet
    struct ledger *ledger;      // never null while the object exists
    kel_symbol *refer_name;     // name of the last successful refer; null until then
    void *index_outlet;         // outlet 1
    void *read_done_outlet;     // outlet 2
    void *dump_done_outlet;     // outlet 3
    vark_object *next_referrer; // next in the ledger's referrer list
    void *patcher;              // thing of "#P" at creation
    int32_t skip_load;          // second creation argument
    uint32_t broadcast_mark;    // read_done_broadcast: serial of a bang still due
    void *data_outlet;          // outlet 0; the host offers no other way to reach it
};

enum { MODE_NONE = 0, MODE_DIALOG = 1, MODE_NAMED = 2 };

struct ledger {
    kel_object header; // instance of the ledger class; no inlet
    kel_linklist *entries;
    entry *next_cursor; // names an entry of `entries`, or null
    entry *prev_cursor; // names an entry of `entries`, or null
    uint8_t read_mode;
    uint8_t write_mode;
    uint8_t freeing;
    uint8_t editor_save;
    uint8_t save_with_patcher;
    kel_symbol *name; // the empty symbol for an unnamed ledger
    void *editor;     // the open editor, or null
    int16_t refcount; // == length of the referrer list
    vark_object *referrers;
    kel_symbol *file_name;
    int16_t file_path;
    int16_t file_binary;
    uint32_t file_type;
    int16_t changed;
    uint32_t type_override;
    uint32_t change_count;
    int32_t holds; // handlers running on this ledger (ledger_hold)
    entry_watch *watches; // entries being sent across an outlet call (entry_watch_begin)
    ledger_index index;   // integer and symbol index to the first entry (store/index.h)
    uint8_t plain_walk;   // set only by tests: lookups walk the list, the index is not kept
};

// ---- module-wide state, written by main only --------------------------------

extern kel_class *vark_class;
extern kel_class ledger_class;
extern kel_messlist ledger_messlist[];
extern kel_symbol *sym_list;   // "list"
extern kel_symbol *sym_symbol; // "symbol"
extern kel_symbol *sym_store;  // "store"
extern kel_symbol *sym_nstore; // "nstore"
extern kel_symbol *sym_sub;    // "sub"
extern kel_symbol *sym_hash_t; // "#T"
extern kel_symbol *sym_empty;  // ""

// ---- objects and ledgers (src/object/) -----------------------------------------

void *vark_new(kel_symbol *name, long skip_load);
void vark_free(vark_object *x);
void ledger_free(ledger *l);
void vark_refer(vark_object *x, kel_symbol *name);
void vark_assist(vark_object *x, void *box, long kind, long number, char *text);
void ledger_changed(ledger *l);
void referrer_link(ledger *l, vark_object *x);
void referrer_unlink(ledger *l, vark_object *x);
// True when the thing is an instance of the ledger class.
bool is_ledger(const void *thing);
// A handler that sends output holds its ledger for as long as it runs; the
// ledger is freed at the last unhold when no box is bound to it any more.
void ledger_hold(ledger *l);
void ledger_unhold(ledger *l);
// Takes one binding off the ledger (refcount - 1) and frees it when none is
// left and nothing holds it. Used by vark_free and refer.
void ledger_release(ledger *l);

// ---- store handlers (src/store/) -----------------------------------------------

void vark_int(vark_object *x, long n);
void vark_float(vark_object *x, double f);
void vark_symbol(vark_object *x, kel_symbol *s);
void vark_anything(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_list(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_store(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_nstore(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);

void vark_next(vark_object *x);
void vark_prev(vark_object *x);
void vark_start(vark_object *x);
void vark_end(vark_object *x);
void vark_goto(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_nth(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_dump(vark_object *x);
void vark_length(vark_object *x);

void vark_insert(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_delete(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_remove(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_merge(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_clear(vark_object *x);

void vark_assoc(vark_object *x, kel_symbol *s, long n);
void vark_deassoc(vark_object *x, kel_symbol *s, long n);
void vark_subsym(vark_object *x, kel_symbol *new_sym, kel_symbol *old_sym);
void vark_sub(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv); // sub and nsub
void vark_swap(vark_object *x, kel_symbol *sel, short argc, kel_atom *argv);
void vark_renumber(vark_object *x, long start);

void vark_sort(vark_object *x, long direction, long element);
void vark_min(vark_object *x, long element);
void vark_max(vark_object *x, long element);

// ---- files (src/files/) ----------------------------------------------------------

void vark_read(vark_object *x, kel_symbol *name);
void vark_write(vark_object *x, kel_symbol *name);
void vark_readagain(vark_object *x);
void vark_writeagain(vark_object *x);
void vark_filetype(vark_object *x, kel_symbol *type);
void vark_flags(vark_object *x, long a, long b);
void vark_save(vark_object *x, void *binbuf);
void vark_pstate(vark_object *x, void *binbuf);

// Loading at creation: searches the name's file (TEXT, kelb) and loads it.
// Returns true when a file was found, so that a read-done broadcast is due.
// Prints its own lines.
bool ledger_load_at_creation(ledger *l, kel_symbol *name);
void read_done_broadcast(void *l, kel_symbol *sel, short argc, kel_atom *argv);

// ---- editor (src/editor/) ----------------------------------------------------------

void vark_dblclick(vark_object *x);
void vark_open(vark_object *x);
void vark_wclose(vark_object *x);
void ledger_okclose(ledger *l, char *prompt, short *result);
void ledger_edclose(ledger *l, char **text, long length);
short ledger_edsave(ledger *l, char **text, long length);
void ledger_edeval(ledger *l, char **text);
