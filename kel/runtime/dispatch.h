// dispatch.h -- finding a message's row and calling its handler.
#pragma once

#include "runtime/objects.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace kel {

// Copies n >= 1 atoms between buffers that do not overlap, as bytes: in
// 16-byte pieces, the last one ending at the end (it may overlap the piece
// before it in the destination, with the same bytes), and a lone atom in
// two 8-byte pieces. Short messages are the common case: a call to memcpy,
// or an atom at a time (two stores each, of 2 and 8 bytes), costs more.
inline void atoms_copy(kel_atom *to, const kel_atom *from, size_t n) {
    auto *d = reinterpret_cast<unsigned char *>(to);
    auto *s = reinterpret_cast<const unsigned char *>(from);
    const size_t bytes = n * sizeof(kel_atom);
    static_assert(sizeof(kel_atom) >= 8 && sizeof(kel_atom) < 16);
    if (bytes < 16) {
        unsigned char head[8], tail[8];
        __builtin_memcpy(head, s, 8);
        __builtin_memcpy(tail, s + bytes - 8, 8);
        __builtin_memcpy(d, head, 8);
        __builtin_memcpy(d + bytes - 8, tail, 8);
        return;
    }
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        __builtin_memcpy(d + i, s + i, 16);
    if (i < bytes)
        __builtin_memcpy(d + bytes - 16, s + bytes - 16, 16);
}

// The most atoms a copy holds on the stack.
constexpr size_t atom_copy_local = 32;

// A private copy of a message's atoms, for a receiver that may change them
// or outlive the sender's: on the stack for short messages. A negative
// count or null atoms give an empty copy.
struct atom_copy {
    kel_atom local[atom_copy_local];
    std::vector<kel_atom> big;
    kel_atom *atoms = local;
    short count = 0;

    atom_copy() = default;
    atom_copy(short argc, const kel_atom *argv) { fill(argc, argv); }
    // Copies the atoms into an empty copy. May throw std::bad_alloc (more
    // atoms than the stack holds), leaving the copy empty.
    void fill(short argc, const kel_atom *argv) {
        if (argc <= 0 || !argv)
            return;
        if (size_t(argc) > atom_copy_local) {
            big.assign(argv, argv + argc);
            atoms = big.data();
        } else {
            atoms_copy(local, argv, size_t(argc));
        }
        count = argc;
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
// The same for a caller that has looked the object up: rec is
// object_record(obj).
void object_dispatch(kel_object *obj, object_rec *rec, kel_symbol *sel, short argc,
                     const kel_atom *argv, bool from_patch);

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
