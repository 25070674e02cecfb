// ledger.cpp -- the ledger record's life: making one bound to its name,
// releasing and freeing it, the referrer list of the boxes bound to it, and
// counting its changes.
//
// A named ledger is bound to its name through the name symbol's thing slot
// for as long as boxes are bound to it; an unnamed ledger belongs to its one
// box. `refcount` counts the boxes bound (the length of the referrer list).
//
// Outlet calls re-enter the module, so a patch may free the last box of a
// ledger, or `refer` it elsewhere, while a handler of that ledger is still
// running. Such handlers hold the ledger (`holds`): when the last binding
// goes while the ledger is held, the name is unbound at once -- a new box
// with the name gets a fresh ledger -- and the record itself is freed at the
// last unhold. A ledger with no binding left never gains one again.
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"
#include "store/index_record.h"

// Binds the ledger's name to nothing again, if it is still bound to it.
static void ledger_unbind(ledger *l) {
    if (l->name && l->name != sym_empty && l->name->s_thing == &l->header)
        l->name->s_thing = nullptr;
}

// True when the thing is an instance of the ledger class (null is not).
bool is_ledger(const void *thing) {
    return thing && static_cast<const kel_object *>(thing)->o_messlist == ledger_messlist;
}

// See ledger.h.
ledger *ledger_new(kel_symbol *name) {
    kel_linklist *entries = linklist_new();
    if (!entries)
        return nullptr;
    ledger *l = static_cast<ledger *>(newobject(&ledger_class));
    if (!l) {
        linklist_chuck(entries);
        return nullptr;
    }
    l->entries = entries;
    l->next_cursor = nullptr;
    l->prev_cursor = nullptr;
    l->read_mode = MODE_NONE;
    l->write_mode = MODE_NONE;
    l->freeing = 0;
    l->editor_save = 0;
    l->save_with_patcher = 0;
    l->name = name;
    l->editor = nullptr;
    l->refcount = 1;
    l->referrers = nullptr;
    l->file_name = sym_empty;
    l->file_path = 0;
    l->file_binary = FORM_TEXT;
    l->file_type = 0;
    l->file_before = {sym_empty, 0, 0};
    l->request_open = 0;
    l->request_write = 0;
    l->type_override = 0;
    l->change_count = 0;
    l->holds = 0;
    l->watches = nullptr;
    ledger_index_init(&l->index);
    l->plain_walk = 0;
    if (name != sym_empty)
        name->s_thing = &l->header;
    return l;
}

// The host's free routine of the ledger class: frees the entries, the list,
// the editor and the name binding. Runs only with no box bound and no
// handler holding the ledger.
void ledger_free(ledger *l) {
    l->freeing = 1;
    if (l->entries) {
        linklist_funall(l->entries, entry_free, nullptr);
        linklist_chuck(l->entries);
        l->entries = nullptr;
    }
    ledger_index_free(&l->index);
    l->next_cursor = nullptr;
    l->prev_cursor = nullptr;
    if (l->editor) {
        void *ed = l->editor;
        l->editor = nullptr;
        freeobject(ed);
    }
    ledger_unbind(l);
}

// Takes one box's binding off; see ledger.h.
void ledger_release(ledger *l) {
    l->refcount--;
    if (l->refcount > 0)
        return;
    // Unbound first: should the host only detach the ledger (a deferred
    // worker of it still running), no new box may find it by name.
    ledger_unbind(l);
    if (l->holds == 0)
        freeobject(l); // else freed at the last unhold
}

// Puts the box at the head of the referrer list; a box already in it is
// reported and left where it is.
void referrer_link(ledger *l, vark_object *x) {
    for (vark_object *r = l->referrers; r; r = r->next_referrer) {
        if (r == x) {
            post("vark bug: duplicate refer, bagging");
            return;
        }
    }
    x->next_referrer = l->referrers;
    l->referrers = x;
}

// Takes the box out of the referrer list, if it is there.
void referrer_unlink(ledger *l, vark_object *x) {
    vark_object **link = &l->referrers;
    while (*link && *link != x)
        link = &(*link)->next_referrer;
    if (*link)
        *link = x->next_referrer;
    x->next_referrer = nullptr;
}

// Counts a change (change_count); with save-with-patcher on,
// marks the patcher of every box on the ledger modified. Sends nothing.
void ledger_changed(ledger *l) {
    l->change_count++;
    if (!l->save_with_patcher)
        return;
    for (vark_object *r = l->referrers; r; r = r->next_referrer)
        if (r->patcher && ispatcher(r->patcher))
            patcher_dirty(r->patcher);
}
