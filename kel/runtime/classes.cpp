// classes.cpp -- classes, message tables, objects and message dispatch.
//
// A class made by setup (or class_new_internal) owns a class_rec behind
// c_host that holds its message table as a vector: row 0 points back at the
// class, the message rows follow, and a row with a null m_sym closes it.
// c_messlist points at the vector's storage; objects copy that pointer into
// o_messlist, so an object's class can be told by comparing it. Should the
// table grow after objects exist, the storage moves and every live object
// of the class gets the new pointer. A hand-filled class (c_host 0) is used
// as the module filled it.
//
// Dispatch finds the row by selector (rows from 1 on until a null m_sym,
// which works for hand-filled tables too), falls back to the "anything"
// row, converts the atoms by the row's type list and calls the handler
// through its exact function type: the typed calls are template
// instantiations over long, double and kel_symbol * for up to four
// arguments, so no handler is ever called through a mismatched type.
// Conversions: a required int takes an int or a float (truncated toward
// zero to 64 bits, then its low 32 bits as a signed number; not-a-number,
// the infinities and values beyond 64 bits give 0); a required float takes a float or an int; a symbol only a
// symbol; optional ones default to 0 or the empty symbol but must have the
// right kind when present; extra atoms are ignored.
//
// Objects: newobject gives a zeroed record of the class's size and a host
// record (internal.h) and enters it in the set of live objects, so that
// any pointer handed to the runtime can be checked before it is followed.
// freeobject detaches, then frees at once or, when a handler of the object
// is running, when the outermost such handler returns (object_scope).
// Lookups come in runs on one object (an outlet call, a message buffer
// filled atom by atom), so the last object found is remembered and answers
// without the hash lookup; releasing that object forgets it.
#include "runtime/internal.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_set>

namespace {

struct class_rec {
    std::vector<kel_messlist> rows; // row 0, message rows, closing row
};

struct class_books {
    std::vector<kel_class *> made;
    std::map<std::string, kel_class *, std::less<>> by_name;
    kel_class *latest = nullptr; // the class the add calls enter rows into
};

class_books &classes() {
    static auto *b = new class_books;
    return *b;
}

std::unordered_set<const void *> &live_objects() {
    static auto *live = new std::unordered_set<const void *>;
    return *live;
}

// The live object last found by object_record, and its record.
const void *last_object = nullptr;
kel::object_rec *last_record = nullptr;

uint64_t next_serial = 1;
int depth = 0;
bool overflow_reported = false;

// The widest typed row the runtime calls.
constexpr int max_typed_args = 4;

enum row_kind { ROW_TYPED, ROW_ANY, ROW_HOST, ROW_BAD };

// Classifies a type list; *count receives the typed arguments' number.
row_kind types_kind(const int8_t *types, int *count) {
    int n = 0;
    while (n < KEL_ARG_SLOTS && types[n] != KEL_NOTHING)
        n++;
    *count = n;
    if (n == KEL_ARG_SLOTS)
        return ROW_BAD; // not closed
    if (n >= 1 && types[0] == KEL_ANY)
        return n == 1 ? ROW_ANY : ROW_BAD;
    if (n >= 1 && types[0] == KEL_HOST_ONLY)
        return n == 1 ? ROW_HOST : ROW_BAD;
    if (n > max_typed_args)
        return ROW_BAD;
    for (int i = 0; i < n; i++) {
        switch (types[i]) {
        case KEL_INT: case KEL_FLOAT: case KEL_SYMBOL:
        case KEL_OPT_INT: case KEL_OPT_FLOAT: case KEL_OPT_SYMBOL:
            break;
        default:
            return ROW_BAD;
        }
    }
    return ROW_TYPED;
}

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
long float_to_long(double f) {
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
                v.l = float_to_long(argv[i].a_w.w_float);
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

class_rec *class_record(const kel_class *cls) { return static_cast<class_rec *>(cls->c_host); }

// Points the class, and every live object of it, at the table's storage.
void class_table_moved(kel_class *cls) {
    kel_messlist *table = class_record(cls)->rows.data();
    if (cls->c_messlist == table)
        return;
    cls->c_messlist = table;
    for (const void *p : live_objects()) {
        auto *o = static_cast<kel_object *>(const_cast<void *>(p));
        if (static_cast<kel::object_rec *>(o->o_host)->cls == cls)
            o->o_messlist = table;
    }
}

// A class record with an empty table.
kel_class *class_make(uint16_t size, kel_method newfun, kel_method freefun) {
    auto *cls = new kel_class{};
    auto *rec = new class_rec;
    rec->rows.reserve(64);
    kel_messlist head{};
    head.m_class = cls;
    rec->rows.push_back(head);
    rec->rows.push_back(kel_messlist{}); // closing row
    cls->c_sym = gensym("");
    cls->c_freefun = freefun;
    cls->c_size = size;
    cls->c_newfun = newfun;
    cls->c_host = rec;
    cls->c_messlist = rec->rows.data();
    classes().made.push_back(cls);
    return cls;
}

// Reads a type list of variadic ints closed by 0 into out (KEL_ARG_SLOTS).
// False when it does not fit.
bool types_collect(int first, va_list ap, int8_t *out) {
    std::memset(out, 0, KEL_ARG_SLOTS);
    int t = first;
    for (int n = 0; t != KEL_NOTHING; n++) {
        if (n >= KEL_ARG_SLOTS - 1) {
            // drain the rest so the caller's list is read to its end
            while (t != KEL_NOTHING)
                t = va_arg(ap, int);
            return false;
        }
        out[n] = int8_t(t);
        t = va_arg(ap, int);
    }
    return true;
}

// Enters a row given its types array (closed by 0) into the latest class.
void latest_add_row(kel_method fun, const char *sel, const int8_t *types, int n) {
    kel_class *cls = classes().latest;
    if (!cls) {
        error("kel: message '%s' added before any setup", sel);
        return;
    }
    kel::class_add_row(cls, sel, fun, types, size_t(n));
}

void object_finish(kel_object *obj);

} // namespace

namespace kel {

// ---- live objects and scopes ----------------------------------------------

object_rec *object_record(const void *obj) {
    if (obj && obj == last_object)
        return last_record;
    if (!obj || !live_objects().count(obj))
        return nullptr;
    last_object = obj;
    last_record = static_cast<object_rec *>(static_cast<const kel_object *>(obj)->o_host);
    return last_record;
}

bool object_alive(const void *obj) {
    object_rec *rec = object_record(obj);
    return rec && !rec->detached;
}

const char *class_name(const kel_class *cls) {
    return cls && cls->c_sym && cls->c_sym->s_name ? cls->c_sym->s_name : "";
}

object_scope::object_scope(void *o, bool counts_level)
    : object_scope(static_cast<kel_object *>(o), object_record(o), counts_level) {}

object_scope::object_scope(kel_object *o, object_rec *rec, bool counts_level)
    : obj(nullptr), counts(counts_level) {
    if (rec) {
        obj = o;
        rec->busy++;
    }
    if (!counts)
        return;
    if (depth == 0)
        overflow_reported = false;
    depth++;
}

object_scope::~object_scope() {
    if (counts)
        depth--;
    if (!obj)
        return;
    auto *rec = static_cast<object_rec *>(obj->o_host);
    if (--rec->busy == 0 && rec->detached && !rec->freeing)
        object_finish(obj);
}

int message_depth() { return depth; }

int message_depth_set(int d) {
    int before = depth;
    depth = d;
    return before;
}

bool message_overflowed() { return overflow_reported; }

bool message_overflow_first() {
    if (overflow_reported)
        return false;
    overflow_reported = true;
    return true;
}

// ---- classes ----------------------------------------------------------------

kel_class *class_new_internal(const char *name, uint16_t size, kel_method freefun, bool noinlet) {
    kel_class *cls = class_make(size, nullptr, freefun);
    cls->c_noinlet = noinlet ? 1 : 0;
    if (name && *name)
        class_set_name(cls, name);
    return cls;
}

void class_add_row(kel_class *cls, const char *sel, kel_method fun, const int8_t *types,
                   size_t ntypes) {
    if (!cls || !sel)
        return;
    class_rec *rec = class_record(cls);
    if (!rec) {
        error("kel: %s: cannot add message '%s' to a filled-in class", class_name(cls), sel);
        return;
    }
    kel_messlist row{};
    row.m_sym = gensym(sel);
    row.m_fun = fun;
    if (ntypes > size_t(KEL_ARG_SLOTS) - 1) {
        error("kel: %s: too many argument types for message '%s'", class_name(cls), sel);
        return;
    }
    if (ntypes > 0)
        std::copy(types, types + ntypes, row.m_type);
    int n;
    if (types_kind(row.m_type, &n) == ROW_BAD) {
        error("kel: %s: unusable argument types for message '%s'", class_name(cls), sel);
        return;
    }
    for (size_t i = 1; i + 1 < rec->rows.size(); i++) {
        if (rec->rows[i].m_sym == row.m_sym) {
            rec->rows[i] = row;
            return;
        }
    }
    rec->rows.insert(rec->rows.end() - 1, row);
    class_table_moved(cls);
}

void class_set_name(kel_class *cls, const char *name) {
    if (!cls || !name)
        return;
    cls->c_sym = gensym(name);
    if (!*name)
        return;
    auto &names = classes().by_name;
    auto it = names.find(std::string_view(name));
    if (it != names.end() && it->second != cls) {
        error("kel: a class %s exists already", name);
        return;
    }
    names[name] = cls;
}

kel_class *class_find(std::string_view name) {
    runtime_start();
    auto &names = classes().by_name;
    auto it = names.find(name);
    return it == names.end() ? nullptr : it->second;
}

bool class_exists(std::string_view name) { return class_find(name) != nullptr; }

const std::vector<kel_class *> &classes_made() { return classes().made; }

// Finds the row of sel in a class table from row 1 until a null m_sym.
static const kel_messlist *class_row(const kel_class *cls, kel_symbol *sel) {
    if (!cls || !cls->c_messlist || !sel)
        return nullptr;
    for (const kel_messlist *row = cls->c_messlist + 1; row->m_sym; row++)
        if (row->m_sym == sel)
            return row;
    return nullptr;
}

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
    object_rec *rec = object_record(obj);
    if (!rec || rec->detached)
        return;
    if (!sel)
        sel = gensym("");
    if (argc < 0 || !argv)
        argc = 0;
    const char *cname = class_name(rec->cls);
    if (from_patch && rec->cls->c_noinlet) {
        error("%s: no inlet for message '%s'", cname, sel->s_name);
        return;
    }
    static kel_symbol *const anything = gensym("anything");
    const kel_messlist *row = class_row(rec->cls, sel);
    if (!row || !row->m_fun)
        row = class_row(rec->cls, anything);
    if (!row || !row->m_fun) {
        error("%s: no method for message '%s'", cname, sel->s_name);
        return;
    }
    int n;
    switch (types_kind(row->m_type, &n)) {
    case ROW_HOST:
        error("%s: message '%s' is for the host only", cname, sel->s_name);
        return;
    case ROW_BAD:
        error("%s: message '%s' has argument types the host cannot call", cname, sel->s_name);
        return;
    case ROW_ANY: {
        // The handler gets atoms of its own: it may change them, and the
        // sender's atoms may go away while it runs.
        atom_copy copy(argc, argv);
        reinterpret_cast<void (*)(void *, kel_symbol *, short, kel_atom *)>(row->m_fun)(
            obj, sel, copy.count, copy.atoms);
        return;
    }
    case ROW_TYPED: {
        arg_value v[max_typed_args];
        if (!args_convert(row->m_type, n, argc, argv, v)) {
            error("%s: bad arguments for message '%s'", cname, sel->s_name);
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

// ---- start-up -----------------------------------------------------------------

static std::vector<startup_fn> &startup_list() {
    static auto *list = new std::vector<startup_fn>;
    return *list;
}
static bool started = false;

bool runtime_on_start(startup_fn fn) {
    if (started)
        fn();
    else
        startup_list().push_back(fn);
    return true;
}

void runtime_start() {
    if (started)
        return;
    started = true;
    for (startup_fn fn : startup_list())
        fn();
}

} // namespace kel

namespace {

// The end of freeobject: free routine, then release. The object is detached.
void object_finish(kel_object *obj) {
    auto *rec = static_cast<kel::object_rec *>(obj->o_host);
    rec->freeing = true;
    if (rec->cls->c_freefun)
        reinterpret_cast<void (*)(void *)>(rec->cls->c_freefun)(obj);
    // Whatever the free routine queued or linked on its own object goes too.
    kel::connections_drop(obj);
    kel::defer_drop(obj);
    for (kel::outlet_rec *o : rec->outlets) {
        kel::outlet_forget(o);
        delete o;
    }
    live_objects().erase(obj);
    if (last_object == obj) {
        last_object = nullptr;
        last_record = nullptr;
    }
    delete rec;
    std::free(obj);
}

} // namespace

// ---- the module's calls ----------------------------------------------------------

extern "C" void setup(kel_class **cls, kel_method newfun, kel_method freefun, uint16_t size,
                      kel_method menufun, int type, ...) {
    kel_class *c = class_make(size, newfun, freefun);
    c->c_menufun = menufun;
    va_list ap;
    va_start(ap, type);
    if (!types_collect(type, ap, c->c_argtypes))
        error("kel: setup: too many creation argument types");
    va_end(ap);
    classes().latest = c;
    if (cls)
        *cls = c;
}

extern "C" void addint(kel_method fun) {
    const int8_t t[] = {KEL_INT};
    latest_add_row(fun, "int", t, 1);
}

extern "C" void addfloat(kel_method fun) {
    const int8_t t[] = {KEL_FLOAT};
    latest_add_row(fun, "float", t, 1);
}

extern "C" void addbang(kel_method fun) { latest_add_row(fun, "bang", nullptr, 0); }

extern "C" void addmess(kel_method fun, const char *sel, int type, ...) {
    int8_t t[KEL_ARG_SLOTS];
    va_list ap;
    va_start(ap, type);
    bool fits = types_collect(type, ap, t);
    va_end(ap);
    if (!fits) {
        error("kel: too many argument types for message '%s'", sel ? sel : "");
        return;
    }
    int n = 0;
    while (t[n] != KEL_NOTHING)
        n++;
    latest_add_row(fun, sel, t, n);
}

// Names the latest class made by setup (when it has no name yet), so that
// boxes can be made of it by that name.
extern "C" void finder_addclass(const char *, const char *name) {
    kel_class *cls = classes().latest;
    if (!cls || !name)
        return;
    if (!*kel::class_name(cls))
        kel::class_set_name(cls, name);
}

extern "C" void *newobject(kel_class *cls) {
    if (!cls)
        return nullptr;
    size_t size = std::max<size_t>(cls->c_size, sizeof(kel_object));
    auto *obj = static_cast<kel_object *>(std::calloc(1, size));
    if (!obj)
        return nullptr;
    obj->o_messlist = cls->c_messlist;
    auto *rec = new kel::object_rec;
    rec->cls = cls;
    rec->serial = next_serial++;
    obj->o_host = rec;
    live_objects().insert(obj);
    return obj;
}

// Detaches the object, then runs its free routine and releases it, at once
// or when the outermost handler running on it returns. A pointer that is no
// live object is refused with an error line; an object already on its way
// is left alone.
extern "C" void freeobject(void *obj) {
    if (!obj)
        return;
    kel::object_rec *rec = kel::object_record(obj);
    if (!rec) {
        error("kel: freeobject: %p is not an object", obj);
        return;
    }
    if (rec->detached || rec->freeing)
        return;
    auto *o = static_cast<kel_object *>(obj);
    rec->detached = true;
    kel::connections_drop(o);
    kel::defer_drop(o);
    kel::patcher_forget_box(o);
    if (rec->busy == 0)
        object_finish(o);
}

// The runtime needs no warning: freeobject does all the forgetting.
extern "C" void notify_free(void *) {}

extern "C" void inspector_open(void *obj) {
    if (kel::object_alive(obj))
        kel::current_frontend().inspector(static_cast<kel_object *>(obj));
}
