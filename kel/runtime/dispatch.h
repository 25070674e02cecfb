// dispatch.h -- finding a message's row and calling its handler.
#pragma once

#include "runtime/objects.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace kel {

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
            // Field by field: short messages are the common case, and a
            // call to memmove costs more than the copy.
            for (short i = 0; i < argc; i++) {
                local[i].a_type = argv[i].a_type;
                local[i].a_w = argv[i].a_w;
            }
        }
    }
    atom_copy(const atom_copy &) = delete;
    atom_copy &operator=(const atom_copy &) = delete;
};

// The row of `sel` in the object's class table (hand-filled tables too), or
// null. Rows are searched from 1 until a null m_sym.
const kel_messlist *object_find_row(const kel_object *obj, kel_symbol *sel);

// Delivers a message: finds the row, converts the atoms by its types and
// calls the handler (see dispatch.cpp for the rules). from_patch refuses
// host-only rows and classes without an inlet. Does not count a level:
// callers hold an object_scope.
void object_dispatch(kel_object *obj, kel_symbol *sel, short argc, const kel_atom *argv,
                     bool from_patch);

// A host-only row of the object by selector, ready to call: null when the
// object is gone or detached, or has no such row, or the row is not
// host-only (so it cannot be called with the host's signature).
const kel_messlist *object_host_row(const kel_object *obj, const char *sel);

// Makes an instance the way box_new does: the creation arguments are
// converted by the class's creation types and passed to its creation
// routine (a class without one gets a plain newobject). A KEL_ANY creation
// type calls void *f(kel_symbol *class_name, short argc, kel_atom *argv).
// Null when the arguments do not fit (an error line says so; more than
// max_message_atoms of them never do) or the routine made nothing.
void *class_instantiate(kel_class *cls, std::span<const kel_atom> args);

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

} // namespace kel
