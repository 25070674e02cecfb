// dispatch.cpp -- delivering a message to an object, and calling a class's
// creation routine.
//
// Dispatch finds the row by selector (class_row: rows from 1 on until a null m_sym,
// which works for hand-filled tables too), falls back to the "anything"
// row, converts the atoms by the row's type list and calls the handler
// through the function type the row's types give: the object as void *,
// then long, double or kel_symbol * for each typed argument (template
// instantiations for up to four). A handler declares its first parameter
// as its own record's pointer type, so the call's type differs from the
// handler's in that pointer, as a plug-in interface's calls do; clang's
// function-type check flags exactly that, and the sanitizer builds turn
// only that check off (CMakeLists.txt).
// Conversions: a required int takes an int or a float (truncated toward
// zero to 64 bits, then its low 32 bits as a signed number; not-a-number,
// the infinities and values beyond 64 bits give 0); a required float takes
// a float or an int; a symbol only a symbol; optional ones default to 0 or the empty symbol but must have the
// right kind when present; extra atoms are ignored.
#include "runtime/dispatch.h"
#include "runtime/memory.h"

#include "kel_driver.h"
#include "runtime/classes.h"
#include "runtime/host.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// One converted argument.
struct arg_value {
    char kind; // 'l' long, 'd' double, 's' symbol
    long l;
    double d;
    kel_symbol *s;
};

// A float given for an int, by the one rule every float that becomes an
// integer follows: truncated toward zero to 64 bits, then its low 32 bits
// as a signed number; NaN, the infinities and anything beyond the 64-bit
// range give 0 (never the sign-flipped -1 a clamp to 64 bits would give).
long float_to_int_low32(double f) {
    const double limit = std::ldexp(1.0, 63); // exact; beyond it int64_t can't hold f
    if (!(f >= -limit && f < limit))
        return 0;
    return long(int32_t(uint32_t(uint64_t(int64_t(f)))));
}

// Converts atoms by a typed row's list; false when a required argument is
// missing or any argument has the wrong kind.
bool args_convert(const int8_t *types, int n, short argc, const kel_atom *argv, arg_value *out) {
    for (int i = 0; i < n; i++) {
        int8_t t = types[i];
        bool present = i < argc;
        bool optional = t == KEL_OPT_INT || t == KEL_OPT_FLOAT || t == KEL_OPT_SYMBOL;
        if (!present && !optional)
            return false;
        arg_value &v = out[i];
        v = {};
        int16_t at = present ? argv[i].a_type : int16_t(KEL_NOTHING);
        switch (t) {
        case KEL_INT:
        case KEL_OPT_INT:
            v.kind = 'l';
            if (!present)
                v.l = 0;
            else if (at == KEL_INT)
                v.l = argv[i].a_w.w_long;
            else if (at == KEL_FLOAT)
                v.l = float_to_int_low32(argv[i].a_w.w_float);
            else
                return false;
            break;
        case KEL_FLOAT:
        case KEL_OPT_FLOAT:
            v.kind = 'd';
            if (!present)
                v.d = 0;
            else if (at == KEL_FLOAT)
                v.d = argv[i].a_w.w_float;
            else if (at == KEL_INT)
                v.d = argv[i].a_w.w_long;
            else
                return false;
            break;
        default: // KEL_SYMBOL, KEL_OPT_SYMBOL
            v.kind = 's';
            if (!present)
                v.s = gensym("");
            else if (at == KEL_SYMBOL && argv[i].a_w.w_sym)
                v.s = argv[i].a_w.w_sym;
            else
                return false;
            break;
        }
    }
    return true;
}

// Calls f with the leading arguments a... and then the converted values,
// through the function type those make. Left bounds the recursion.
template <typename R, int Left, typename... A>
R call_with(kel_method f, const arg_value *v, int n, A... a) {
    if constexpr (Left == 0) {
        return reinterpret_cast<R (*)(A...)>(f)(a...);
    } else {
        if (n == 0)
            return reinterpret_cast<R (*)(A...)>(f)(a...);
        switch (v->kind) {
        case 'l':
            return call_with<R, Left - 1>(f, v + 1, n - 1, a..., v->l);
        case 'd':
            return call_with<R, Left - 1>(f, v + 1, n - 1, a..., v->d);
        default:
            return call_with<R, Left - 1>(f, v + 1, n - 1, a..., v->s);
        }
    }
}

} // namespace

namespace kel {

const kel_messlist *object_find_row(const kel_object *obj, kel_symbol *sel) {
    object_rec *rec = object_record(obj);
    return rec ? class_row(rec->cls, sel) : nullptr;
}

const kel_messlist *object_host_row(const kel_object *obj, const char *sel) {
    object_rec *rec = object_record(obj);
    if (!rec || rec->detached)
        return nullptr;
    const kel_messlist *row = class_row(rec->cls, gensym(sel));
    if (!row || !row->m_fun || row->m_type[0] != KEL_HOST_ONLY)
        return nullptr;
    return row;
}

void object_dispatch(kel_object *obj, kel_symbol *sel, short argc, const kel_atom *argv,
                     bool from_patch) {
    object_dispatch(obj, object_record(obj), sel, argc, argv, from_patch);
}

void object_dispatch(kel_object *obj, object_rec *rec, kel_symbol *sel, short argc,
                     const kel_atom *argv, bool from_patch) {
    if (!rec || rec->detached)
        return;
    if (!sel)
        sel = gensym("");
    if (argc < 0 || !argv)
        argc = 0;
    if (from_patch && rec->cls->c_noinlet) {
        error("%s: no inlet for message '%s'", class_name(rec->cls), sel->s_name);
        return;
    }
    const kel_messlist *row = class_row(rec->cls, sel);
    if (!row || !row->m_fun) {
        kel_symbol *&anything = host().sym_anything;
        if (!anything)
            anything = gensym("anything");
        row = class_row(rec->cls, anything);
    }
    if (!row || !row->m_fun) {
        error("%s: no method for message '%s'", class_name(rec->cls), sel->s_name);
        return;
    }
    if (row->m_type[0] == KEL_NOTHING) {
        // No arguments (next, bang, dump...): what the typed case below does
        // for an empty type list, without reading it.
        reinterpret_cast<void (*)(void *)>(row->m_fun)(obj);
        return;
    }
    int n;
    switch (types_kind(row->m_type, &n)) {
    case ROW_HOST:
        error("%s: message '%s' is for the host only", class_name(rec->cls), sel->s_name);
        return;
    case ROW_BAD:
        error("%s: message '%s' has argument types the host cannot call", class_name(rec->cls),
              sel->s_name);
        return;
    case ROW_ANY: {
        // The handler gets atoms of its own: it may change them, and the
        // sender's atoms may go away while it runs.
        atom_copy copy;
        if (!memory_guard(nullptr, [&] { copy.fill(argc, argv); })) {
            error("kel: out of memory for message '%s' to %s; not delivered", sel->s_name,
                  class_name(rec->cls));
            return;
        }
        reinterpret_cast<void (*)(void *, kel_symbol *, short, kel_atom *)>(row->m_fun)(
            obj, sel, copy.count, copy.atoms);
        return;
    }
    case ROW_TYPED: {
        arg_value v[max_typed_args];
        if (!args_convert(row->m_type, n, argc, argv, v)) {
            error("%s: bad arguments for message '%s'", class_name(rec->cls), sel->s_name);
            return;
        }
        call_with<void, max_typed_args>(row->m_fun, v, n, static_cast<void *>(obj));
        return;
    }
    }
}

void *class_instantiate(kel_class *cls, std::span<const kel_atom> args) {
    if (!cls)
        return nullptr;
    if (!cls->c_newfun)
        return newobject(cls);
    const char *cname = class_name(cls);
    if (args.size() > max_message_atoms) {
        error("kel: %s: %lu creation arguments, more than the %lu a box takes; no box made", cname,
              static_cast<unsigned long>(args.size()), static_cast<unsigned long>(max_message_atoms));
        return nullptr;
    }
    short argc = static_cast<short>(args.size());
    int n;
    object_scope scope(nullptr); // creation is a message level of its own
    switch (types_kind(cls->c_argtypes, &n)) {
    case ROW_ANY: {
        std::vector<kel_atom> copy(args.begin(), args.begin() + argc);
        return reinterpret_cast<void *(*)(kel_symbol *, short, kel_atom *)>(cls->c_newfun)(
            cls->c_sym, argc, copy.data());
    }
    case ROW_TYPED: {
        arg_value v[max_typed_args];
        if (!args_convert(cls->c_argtypes, n, argc, args.data(), v)) {
            error("%s: bad creation arguments", cname);
            return nullptr;
        }
        return call_with<void *, max_typed_args>(cls->c_newfun, v, n);
    }
    default:
        error("%s: creation argument types the host cannot call", cname);
        return nullptr;
    }
}

} // namespace kel
