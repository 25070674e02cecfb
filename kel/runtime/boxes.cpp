// boxes.cpp -- patchers and the boxes in them, as the driver sees them.
//
// A patcher is a record of the runtime (patchers.h) with a stand-in host
// object of the class "patcher", so that a module can hold it (the thing of
// "#P" while a box is made), ask ispatcher about it and mark it with
// patcher_dirty. Boxes are ordinary host objects made by their class's
// creation routine and then entered in the current patcher with their name
// and creation arguments. Freeing a box by any route takes it out of its
// patcher at once (patcher_forget_box), so its name is free again.
//
// Only patcher_dirty marks a patcher modified: making, connecting and
// freeing boxes do not, so the modified flag tells exactly what modules
// asked for. Saving and loading patcher files live in kel/own/patcher_file.cpp.
//
// Messages from the driver (box_send, box_send_atoms) are top-level
// messages sent as a patch would send them: host-only rows are refused.
// The host-only rows themselves are called with the host's own arguments
// by box_assist, box_info and the like.
#include "kel_driver.h"
#include "runtime/atom_text.h"
#include "runtime/binbuf.h"
#include "runtime/classes.h"
#include "runtime/host.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "runtime/objects.h"
#include "runtime/outlets.h"
#include "runtime/patchers.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct patcher_object {
    kel_object header;
    kel::patcher *p;
};

kel_class *patcher_make_class() {
    kel_class *cls = kel::class_new_internal("", sizeof(patcher_object), nullptr, true);
    cls->c_sym = gensym("patcher");
    return cls;
}

kel_class *patcher_class() {
    kel::host_state &h = kel::host();
    if (!h.patcher_class)
        h.patcher_class = patcher_make_class();
    return h.patcher_class;
}

// The host's patchers, in the order made.
std::vector<kel::patcher *> &patcher_list() {
    kel::host_state &h = kel::host();
    if (!h.patchers)
        h.patchers = new std::vector<kel::patcher *>;
    return *h.patchers;
}

// A new patcher; throws, leaving nothing made, when memory runs out.
kel::patcher *patcher_make(std::string_view name) {
    auto p = std::make_unique<kel::patcher>();
    p->name = std::string(name);
    kel::vector_room(patcher_list(), 1);
    auto *obj = static_cast<patcher_object *>(newobject(patcher_class()));
    if (!obj)
        throw std::bad_alloc();
    obj->p = p.get();
    p->object = &obj->header;
    patcher_list().push_back(p.get());
    return p.release();
}

kel_object *box_named(const kel::patcher *p, std::string_view name) {
    if (!p || name.empty())
        return nullptr;
    for (kel_object *b : p->boxes)
        if (kel::object_record(b)->box_name == name)
            return b;
    return nullptr;
}

} // namespace

namespace kel {

// ---- patchers ------------------------------------------------------------------

const std::vector<patcher *> &patchers_all() { return patcher_list(); }

patcher *patcher_of_object(const void *obj) {
    object_rec *rec = object_record(obj);
    if (!rec || rec->cls != patcher_class())
        return nullptr;
    return static_cast<const patcher_object *>(obj)->p;
}

void patcher_set_modified(patcher *p, bool modified) {
    if (!p)
        return;
    bool was = p->modified;
    p->modified = modified;
    if (modified && !was)
        current_frontend().patcher_modified(p);
}

std::vector<kel_object *> patcher_boxes(const patcher *p) {
    return p ? p->boxes : std::vector<kel_object *>{};
}

patcher *patcher_current() {
    patcher *&current = host().patcher_now;
    if (!current)
        current = patcher_list().empty() ? patcher_select("main") : patcher_list().front();
    return current;
}

patcher *patcher_find(std::string_view name) {
    for (patcher *p : patcher_list())
        if (p->name == name)
            return p;
    return nullptr;
}

// Null, with a line, when a new patcher cannot be made.
patcher *patcher_select(std::string_view name) {
    patcher *p = patcher_find(name);
    if (!p)
        p = memory_guard("patcher_select", static_cast<patcher *>(nullptr), [&] { return patcher_make(name); });
    if (p)
        host().patcher_now = p;
    return p;
}

std::string_view patcher_name(const patcher *p) { return p ? std::string_view(p->name) : ""; }

bool patcher_is_modified(const patcher *p) { return p && p->modified; }

void patcher_close(patcher *p) {
    auto &list = patcher_list();
    auto it = std::find(list.begin(), list.end(), p);
    if (it == list.end())
        return;
    // Each free takes the box out of p->boxes, whatever its free routine does.
    while (!p->boxes.empty())
        freeobject(p->boxes.front());
    list.erase(std::find(list.begin(), list.end(), p));
    patcher *&current = host().patcher_now;
    if (current == p)
        current = list.empty() ? nullptr : list.front();
    kel_symbol *hash_p = gensym("#P");
    if (hash_p->s_thing == p->object)
        hash_p->s_thing = nullptr;
    freeobject(p->object);
    delete p;
}

void patchers_end(host_state &h) {
    while (h.patchers && !h.patchers->empty())
        patcher_close(h.patchers->front());
    delete h.patchers;
    h.patchers = nullptr;
    h.patcher_now = nullptr;
}

void patcher_forget_box(kel_object *obj) {
    object_rec *rec = object_record(obj);
    if (!rec || !rec->is_box)
        return;
    rec->is_box = false;
    if (patcher *p = rec->owner) {
        auto it = std::find(p->boxes.begin(), p->boxes.end(), obj);
        if (it != p->boxes.end())
            p->boxes.erase(it);
    }
    rec->owner = nullptr;
}

// ---- boxes -----------------------------------------------------------------------

namespace {
kel_object *box_make(std::string_view name, std::string_view class_name,
                     std::span<const kel_atom> args);
}

kel_object *box_new(std::string_view name, std::string_view class_name,
                    std::span<const kel_atom> args) {
    alloc_counted runtime_work;
    return memory_guard("box_new", static_cast<kel_object *>(nullptr),
                        [&] { return box_make(name, class_name, args); });
}

namespace {

// box_new's work. Everything the box's records need is had before the
// creation routine runs, so that once the object is made nothing can fail.
kel_object *box_make(std::string_view name, std::string_view class_name,
                     std::span<const kel_atom> args) {
    kel_class *cls = class_find(class_name);
    if (!cls) {
        error("kel: no class named %s", std::string(class_name).c_str());
        return nullptr;
    }
    patcher *p = patcher_current();
    if (!p)
        return nullptr; // no memory for the first patcher: said already
    if (box_named(p, name)) {
        error("kel: a box named %s exists already", std::string(name).c_str());
        return nullptr;
    }
    std::string own_name(name);
    std::vector<kel_atom> own_args(args.begin(), args.end());
    vector_room(p->boxes, 1);
    kel_symbol *hash_p = symbol_intern("#P");
    kel_object *before = hash_p->s_thing;
    hash_p->s_thing = p->object;
    void *made = class_instantiate(cls, args);
    hash_p->s_thing = before;
    if (!made)
        return nullptr;
    object_rec *rec = object_record(made);
    if (!rec || rec->detached || rec->is_box) {
        error("kel: %s: the creation routine gave no new object", class_name.size() ? std::string(class_name).c_str() : "");
        return nullptr;
    }
    if (box_named(p, name) || std::find(patcher_list().begin(), patcher_list().end(), p) ==
                                  patcher_list().end()) {
        // creation made a box of that name, or closed the patcher, meanwhile
        freeobject(made);
        return nullptr;
    }
    auto *box = static_cast<kel_object *>(made);
    rec->is_box = true;
    rec->box_name = std::move(own_name);
    rec->owner = p;
    rec->box_args = std::move(own_args);
    p->boxes.push_back(box); // room made
    return box;
}

} // namespace

void box_free(kel_object *box) {
    if (object_record(box))
        freeobject(box);
}

kel_object *box_find(std::string_view name) { return box_named(patcher_current(), name); }

std::string_view box_name(const kel_object *box) {
    object_rec *rec = object_record(box);
    return rec ? std::string_view(rec->box_name) : "";
}

std::string_view box_class_name(const kel_object *box) {
    object_rec *rec = object_record(box);
    return rec ? class_name(rec->cls) : "";
}

long box_outlet_count(const kel_object *box) {
    object_rec *rec = object_record(box);
    return rec ? long(rec->outlets.size()) : 0;
}

bool box_connect(kel_object *from, long outlet, kel_object *to, long inlet) {
    return memory_guard("box_connect", false, [&] { return connection_add(from, outlet, to, inlet); });
}

bool box_disconnect(kel_object *from, long outlet, kel_object *to, long inlet) {
    return connection_remove(from, outlet, to, inlet);
}

void box_send(kel_object *box, kel_symbol *sel, std::span<const kel_atom> atoms) {
    alloc_fault_env_arm();
    alloc_counted runtime_work;
    object_rec *rec = object_record(box);
    if (!rec || rec->detached)
        return;
    // Refused whole rather than cut to what a 16-bit count holds, which
    // would hand the box a different message without a word.
    if (atoms.size() > max_message_atoms) {
        error("kel: message '%s' not sent: %lu atoms, more than the %lu a message holds",
              sel ? sel->s_name : "", static_cast<unsigned long>(atoms.size()),
              static_cast<unsigned long>(max_message_atoms));
        return;
    }
    object_scope scope(box, rec, true);
    memory_guard("box_send", [&] {
        object_dispatch(box, rec, sel, static_cast<short>(atoms.size()), atoms.data(), true);
    });
}

void box_send_atoms(kel_object *box, std::span<const kel_atom> atoms) {
    if (atoms.empty()) {
        box_send(box, gensym("bang"), atoms);
        return;
    }
    const kel_atom &first = atoms[0];
    switch (first.a_type) {
    case KEL_INT:
    case KEL_FLOAT:
        if (atoms.size() == 1)
            box_send(box, gensym(first.a_type == KEL_INT ? "int" : "float"), atoms);
        else
            box_send(box, gensym("list"), atoms);
        return;
    case KEL_SYMBOL:
        box_send(box, first.a_w.w_sym, atoms.subspan(1));
        return;
    default:
        error("kel: a message cannot begin with '%s'", atoms_text(atoms.first(1)).c_str());
        return;
    }
}

bool box_assist(kel_object *box, long kind, long number, std::string *text) {
    alloc_counted runtime_work;
    char buf[KEL_ASSIST_CHARS] = {};
    bool called = row_call(box, "assist", static_cast<void *>(box), kind, number, buf);
    buf[sizeof buf - 1] = '\0';
    if (called && text)
        *text = buf;
    return called;
}

bool box_info(kel_object *box) {
    alloc_counted runtime_work;
    return row_call(box, "info");
}

bool box_dblclick(kel_object *box) {
    alloc_counted runtime_work;
    return row_call(box, "dblclick");
}

bool box_pstate(kel_object *box, std::vector<kel_atom> *atoms) {
    alloc_counted runtime_work;
    void *bb = binbuf_new();
    bool called = row_call(box, "pstate", bb);
    if (called && atoms && is_binbuf(bb)) // bb is null when memory ran out
        *atoms = binbuf_atoms(bb);
    if (bb)
        freeobject(bb);
    return called;
}

bool box_save(kel_object *box, void *binbuf) {
    alloc_counted runtime_work;
    return row_call(box, "save", binbuf);
}

} // namespace kel

extern "C" long ispatcher(void *obj) { return kel::patcher_of_object(obj) ? 1 : 0; }

extern "C" void patcher_dirty(void *obj) { kel::patcher_set_modified(kel::patcher_of_object(obj), true); }

extern "C" void inspector_open(void *obj) {
    if (kel::object_alive(obj))
        kel::current_frontend().inspector(static_cast<kel_object *>(obj));
}
