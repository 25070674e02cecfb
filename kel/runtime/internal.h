// internal.h -- the host runtime's own records and the calls its files share.
//
// Nothing here faces a module (that is include/kel_api.h) or a driver (that
// is include/kel_driver.h). Every host object -- a module's object, a message buffer, a
// patcher's stand-in object, an editor -- is made by newobject and carries
// an object_rec behind kel_object::o_host: its class, its outlets with their
// connections, its box data when it is a box, and its busy/detached state.
//
// Life of an object. A handler running on an object (a message, a deferred
// call, a host-only row, an outlet call of its own) holds an object_scope on
// it. freeobject on an object that no scope holds runs its free routine and
// releases it at once. On an object that a scope holds it only detaches it
// (no more messages, outlets deliver nothing, connections, queued calls and
// its box name go); the free routine runs and the memory goes when the
// outermost scope ends. So a handler may keep using its own record after an
// outlet call, whatever the patch did meanwhile.
//
// Message levels. Every top-level message (a driver's send, a deferred call,
// a host-only row called by the host) and every delivery through an outlet
// counts one level; an outlet call past max_nesting levels, and every outlet
// call after it in the same top-level message, is refused, with one error
// line per top-level message.
#pragma once

#include "kel_driver.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kel {

// Deepest message nesting an outlet call may reach; deeper calls are refused.
constexpr int max_nesting = 256;

// The most atoms a message can carry: handlers take the count as 16 bits.
constexpr size_t max_message_atoms = INT16_MAX;

// A private copy of a message's atoms, for a receiver that may change them
// or outlive the sender's: on the stack for short messages. A negative
// count or null atoms give an empty copy.
struct atom_copy {
    kel_atom local[32];
    std::vector<kel_atom> big;
    kel_atom *atoms = local;
    short count = 0;

    atom_copy(short argc, const kel_atom *argv) {
        if (argc <= 0 || !argv)
            return;
        count = argc;
        if (size_t(argc) > sizeof local / sizeof local[0]) {
            big.assign(argv, argv + argc);
            atoms = big.data();
        } else {
            std::copy(argv, argv + argc, local);
        }
    }
    atom_copy(const atom_copy &) = delete;
    atom_copy &operator=(const atom_copy &) = delete;
};

// ---- records ------------------------------------------------------------------

struct outlet_rec;

struct connection {
    kel_object *to;
    long inlet;
    uint64_t id; // unique for the run, so a delivery can tell it still stands
};

struct outlet_rec {
    kel_object *owner;
    std::vector<connection> links; // in the order they were made, so by ascending id
    size_t made;                   // how many outlets the owner had before this one
};

struct object_rec {
    kel_class *cls;
    uint64_t serial;                // unique for the run
    std::vector<outlet_rec *> outlets; // left to right: outlets[0] is outlet 0
    std::vector<outlet_rec *> feeding; // outlets of others with a link to us, one per link
    // Box data; is_box is false for objects that no patcher holds.
    bool is_box = false;
    std::string box_name;
    patcher *owner = nullptr;
    std::vector<kel_atom> box_args; // creation arguments as given
    // Life.
    int busy = 0;             // object_scopes holding it
    bool detached = false;    // freed; waits for busy to reach 0
    bool freeing = false;     // free routine running or done
};

// A patcher: boxes in creation order, a modified flag, and the host object
// that stands for it (the thing of "#P" while its boxes are made; ispatcher
// answers nonzero for it).
struct patcher {
    std::string name;
    bool modified = false;
    kel_object *object = nullptr;
    std::vector<kel_object *> boxes; // live boxes, creation order
};

// ---- objects --------------------------------------------------------------------

// The record of a live host object (detached ones included); null for any
// other pointer. Safe on any pointer value: nothing is read through it
// unless it is known.
object_rec *object_record(const void *obj);
// True for a live object that is not detached.
bool object_alive(const void *obj);
// The class's name; "" for a class without one.
const char *class_name(const kel_class *cls);

// Holds obj busy and counts one message level for as long as it lives. obj
// may be null or unknown (then only the level counts). When the outermost
// scope on a freed object ends, the free completes.
struct object_scope {
    // counts_level false only holds the object (an outlet call holds its
    // owner while it delivers; the deliveries count the levels).
    explicit object_scope(void *obj, bool counts_level = true);
    // For a caller that has looked obj up already: rec is object_record(obj).
    object_scope(kel_object *obj, object_rec *rec, bool counts_level);
    ~object_scope();
    object_scope(const object_scope &) = delete;
    object_scope &operator=(const object_scope &) = delete;
    kel_object *obj;
    bool counts;
};

// The current message level (0 outside every message).
int message_depth();
// Sets the level and returns the one before: a deferred call runs at level 0
// whatever called the pump, and the caller puts the old level back after.
int message_depth_set(int depth);
// True the first time it is asked during the current top-level message:
// the nesting refusal prints its line only then.
bool message_overflow_first();
// True once the current top-level message has reached the nesting limit
// (message_overflow_first was asked): every outlet call is refused from
// then until the next top-level message.
bool message_overflowed();

// Frees what the object holds in the runtime (its connections, its queued
// calls, its place in a patcher) without freeing it: the first step of
// freeobject. The files below each drop their part.
void connections_drop(kel_object *obj);
void patcher_forget_box(kel_object *obj);

// ---- classes --------------------------------------------------------------------

// Makes a class for the runtime's own objects: name (may be "" and then
// box_new cannot find it; otherwise box_new can), size, free routine,
// whether patches may message it. Rows are added with class_add_row.
kel_class *class_new_internal(const char *name, uint16_t size, kel_method freefun, bool noinlet);
// Enters or replaces the row `sel` (types as addmess takes them). Prints an
// error line and enters nothing when the type list is not one the runtime
// can call.
void class_add_row(kel_class *cls, const char *sel, kel_method fun, const int8_t *types,
                   size_t ntypes);
inline void class_add_row(kel_class *cls, const char *sel, kel_method fun,
                          std::initializer_list<int8_t> types) {
    class_add_row(cls, sel, fun, types.begin(), types.size());
}
// Gives a class its name and lets box_new find it by that name.
void class_set_name(kel_class *cls, const char *name);
kel_class *class_find(std::string_view name);
// Every class made by setup or class_new_internal, in the order made.
const std::vector<kel_class *> &classes_made();
// Makes an instance the way box_new does: the creation arguments are
// converted by the class's creation types and passed to its creation
// routine (a class without one gets a plain newobject). A KEL_ANY creation
// type calls void *f(kel_symbol *class_name, short argc, kel_atom *argv).
// Null when the arguments do not fit (an error line says so; more than
// max_message_atoms of them never do) or the routine made nothing.
void *class_instantiate(kel_class *cls, std::span<const kel_atom> args);

// The row of `sel` in the object's class table (hand-filled tables too), or
// null. Rows are searched from 1 until a null m_sym.
const kel_messlist *object_find_row(const kel_object *obj, kel_symbol *sel);

// Delivers a message: finds the row, converts the atoms by its types and
// calls the handler (see classes.cpp for the rules). from_patch refuses
// host-only rows and classes without an inlet. Does not count a level:
// callers hold an object_scope.
void object_dispatch(kel_object *obj, kel_symbol *sel, short argc, const kel_atom *argv,
                     bool from_patch);

// A host-only row of the object by selector, ready to call: null when the
// object is gone or detached, or has no such row, or the row is not
// host-only (so it cannot be called with the host's signature).
const kel_messlist *object_host_row(const kel_object *obj, const char *sel);

// Calls the host-only row `sel` of obj as void f(obj, args...), as a
// message of its own (obj busy meanwhile). False when there is no such row.
template <typename... A>
bool row_call(kel_object *obj, const char *sel, A... args) {
    const kel_messlist *row = object_host_row(obj, sel);
    if (!row)
        return false;
    object_scope scope(obj);
    reinterpret_cast<void (*)(void *, A...)>(row->m_fun)(obj, args...);
    return true;
}

// As row_call for a row with a result: R f(obj, args...), stored in *out.
template <typename R, typename... A>
bool row_call_result(kel_object *obj, const char *sel, R *out, A... args) {
    static_assert(!std::is_void_v<R>);
    const kel_messlist *row = object_host_row(obj, sel);
    if (!row)
        return false;
    object_scope scope(obj);
    R r = reinterpret_cast<R (*)(void *, A...)>(row->m_fun)(obj, args...);
    if (out)
        *out = r;
    return true;
}

// ---- outlets and connections ----------------------------------------------------------

// The outlet's number counted from 0 at the left; -1 when it is not the owner's.
long outlet_number(const outlet_rec *o);
// The same for a caller holding the owner's record (object_record(o->owner)).
long outlet_number(const outlet_rec *o, const object_rec *owner);
// Outlet n of a live object counted from 0 at the left, or null.
outlet_rec *outlet_at(const kel_object *obj, long n);
// Links outlet n of `from` to inlet `inlet` of `to` (every object has one
// inlet, number 0; a class without an inlet takes no link). False when
// either end is missing, gone or the link already stands.
bool connection_add(kel_object *from, long outlet, kel_object *to, long inlet);
bool connection_remove(kel_object *from, long outlet, kel_object *to, long inlet);
// Forgets an outlet record that its owner is about to delete.
void outlet_forget(outlet_rec *o);

// ---- memory ----------------------------------------------------------------------------------

// The size of a live handle; -1 when h is not one.
long handle_size(kel_handle h);

// Counts one allocation call; true when the fault switch (alloc_fail_at)
// says this one is to fail. The allocation functions ask it first.
bool alloc_fault_fires();

// ---- message buffers --------------------------------------------------------------------

bool is_binbuf(const void *obj);
// The atoms of a message buffer; bb must be one (is_binbuf).
std::vector<kel_atom> &binbuf_atoms(void *bb);

// ---- symbols ---------------------------------------------------------------------------------

// gensym for a text that holds no NUL byte and need not be terminated.
kel_symbol *symbol_intern(std::string_view text);

// ---- atoms as text --------------------------------------------------------------------------

// Reads the next atom of text from pos (the tokenizer behind readatom and
// text_to_atoms), advancing pos. False at the end of the text. `token`, when
// given, receives the token's characters as read (escapes resolved): a
// slice of text, or of *spill when the token held quotes or escapes, valid
// until text or *spill changes. A caller that asks for the token gives a
// spill string.
bool text_read_atom(std::string_view text, size_t &pos, kel_atom &atom,
                    std::string_view *token = nullptr, std::string *spill = nullptr);
// Appends one atom's text, without separators.
void atom_write(std::string &out, const kel_atom &atom);

// ---- patchers --------------------------------------------------------------------------------

// Every open patcher, in the order they were made.
const std::vector<patcher *> &patchers_all();
// Marks a patcher modified or not; going to modified tells the front end.
void patcher_set_modified(patcher *p, bool modified);
// The patcher that the host object stands for, or null.
patcher *patcher_of_object(const void *obj);

// ---- deferral -------------------------------------------------------------------------------

// Drops every queued call on obj.
void defer_drop(const void *obj);

// ---- start-up -------------------------------------------------------------------------------

// Runtime files that make host classes (the message box class, ...)
// register a routine from a static initializer:
//     static bool registered = kel::runtime_on_start(msg_class_setup);
// runtime_start runs each once, in registration order, before the first
// module is loaded or box made. Returns true.
using startup_fn = void (*)();
bool runtime_on_start(startup_fn fn);
void runtime_start();

} // namespace kel
