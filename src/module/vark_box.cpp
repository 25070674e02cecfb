// vark_box.cpp -- the vark box: its creation and free routines, and refer.
//
// A box is bound to one ledger (object/ledger.h): the name's, shared with
// every other box of that name, or one of its own. Creating the first box
// of a name loads the name's file (files/ledger_file.h) unless told not to.
#include "files/ledger_file.h"
#include "object/errors.h"
#include "module/box_handlers.h"
#include "object/ledger.h"
#include "object/vark.h"

// The box's record with its four outlets, or null (nothing left made)
// when the host has no memory for them. Its ledger comes after.
static vark_object *vark_make(void) {
    vark_object *x = static_cast<vark_object *>(newobject(vark_class));
    if (!x)
        return nullptr;
    x->ledger = nullptr;
    x->dump_done_outlet = outlet_new(x, nullptr);
    x->read_done_outlet = outlet_new(x, nullptr);
    x->index_outlet = outlet_new(x, nullptr);
    x->data_outlet = outlet_new(x, nullptr);
    if (!x->dump_done_outlet || !x->read_done_outlet || !x->index_outlet || !x->data_outlet) {
        freeobject(x);
        return nullptr;
    }
    return x;
}

// The creation routine: the box with its four outlets, then the ledger:
// the name's own, or a new one (loading the name's file unless
// skip_load). Null, with "vark: name %s in use", when the name is bound to
// something else or is "#T" (every new box takes that name's binding, so a
// ledger bound to it would lose it at the next box), and with the
// out-of-memory line when the host had no memory for the box or a new
// ledger.
void *vark_new(kel_symbol *name, long skip_load) {
    if (!name)
        name = sym_empty;
    if (name == sym_hash_t || (name != sym_empty && name->s_thing && !is_ledger(name->s_thing))) {
        error("vark: name %s in use", name->s_name);
        return nullptr;
    }
    vark_object *x = vark_make();
    if (!x) {
        error_no_memory("new");
        return nullptr;
    }
    ledger *l = nullptr;
    bool broadcast = false;
    if (name != sym_empty && name->s_thing) {
        l = reinterpret_cast<ledger *>(name->s_thing);
        l->refcount++;
    } else {
        l = ledger_new(name);
        if (!l) {
            freeobject(x);
            error_no_memory("new");
            return nullptr;
        }
        if (name != sym_empty && skip_load == 0)
            broadcast = ledger_load_at_creation(l, name);
    }
    x->ledger = l;
    x->patcher = gensym("#P")->s_thing;
    x->skip_load = static_cast<int32_t>(skip_load);
    x->next_referrer = nullptr;
    x->broadcast_mark = 0;
    referrer_link(l, x);
    sym_hash_t->s_thing = &x->header;
    if (broadcast)
        defer_low(l, read_done_broadcast, nullptr, 0, nullptr);
    return x;
}

// The free routine: takes the box off its ledger, which goes with its last box.
// "#T" is let go when it still names this box, so that no name lookup
// (vark_new, refer) reads the freed record through it.
void vark_free(vark_object *x) {
    notify_free(x);
    if (sym_hash_t->s_thing == &x->header)
        sym_hash_t->s_thing = nullptr;
    ledger *l = x->ledger;
    if (!l)
        return; // freed before it had one (vark_make)
    referrer_unlink(l, x);
    ledger_release(l);
}

// `refer`: moves the box onto the ledger bound to `name`. Does nothing (and
// prints nothing) for the empty name, a name without a ledger, or its own.
void vark_refer(vark_object *x, kel_symbol *name) {
    if (!name || name == sym_empty)
        return;
    if (!is_ledger(name->s_thing))
        return;
    ledger *fresh = reinterpret_cast<ledger *>(name->s_thing);
    ledger *old = x->ledger;
    if (fresh == old)
        return;
    referrer_unlink(old, x);
    ledger_release(old);
    x->ledger = fresh;
    fresh->refcount++;
    referrer_link(fresh, x);
}
