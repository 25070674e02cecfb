// classes.cpp -- classes and their message tables, and the module's
// registration calls (setup, addint, addfloat, addbang, addmess,
// finder_addclass).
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
// Every message looks its row up by selector, and a class has dozens of
// rows, so a class made here remembers the rows it found: a small table of
// selector -> row number, direct-mapped by the symbol's address, with row 0
// for "no such row". Its rows change only through class_add_row, which
// forgets every memo; a memo of a row is also checked against the row
// before it is used, and none is used when c_messlist no longer points at
// the class's own rows (a module that put a table of its own there gets
// the plain search). Hand-filled tables are always searched.
#include "runtime/classes.h"

#include "kel_driver.h"
#include "runtime/host.h"
#include "runtime/memory.h"
#include "runtime/objects.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// A row found by selector: row 0 says the class has no row of it.
struct row_memo {
    kel_symbol *sel = nullptr;
    size_t row = 0;
};
constexpr size_t row_memo_slots = 64; // a power of two

struct class_rec {
    std::vector<kel_messlist> rows; // row 0, message rows, closing row
    row_memo memo[row_memo_slots];  // forgotten by every change of rows
};

size_t row_memo_slot(const kel_symbol *sel) {
    // Symbols are heap records: the low bits of their addresses are zero.
    return (reinterpret_cast<uintptr_t>(sel) >> 4) & (row_memo_slots - 1);
}

void row_memo_forget(class_rec *rec) {
    for (row_memo &m : rec->memo)
        m = row_memo{};
}

// The row of sel in a table, searched from row 1 until a null m_sym.
const kel_messlist *table_search(const kel_messlist *table, const kel_symbol *sel) {
    for (const kel_messlist *row = table + 1; row->m_sym; row++)
        if (row->m_sym == sel)
            return row;
    return nullptr;
}

} // namespace

struct kel::class_books {
    std::vector<kel_class *> made;
    std::map<std::string, kel_class *, std::less<>> by_name;
    kel_class *latest = nullptr; // the class the add calls enter rows into
};

namespace {

// The host's classes, made at first use.
kel::class_books &classes() {
    kel::host_state &h = kel::host();
    if (!h.classes)
        h.classes = new kel::class_books;
    return *h.classes;
}

class_rec *class_record(const kel_class *cls) { return static_cast<class_rec *>(cls->c_host); }

// Points the class, and every live object of it, at the table's storage.
void class_table_moved(kel_class *cls) {
    kel_messlist *table = class_record(cls)->rows.data();
    if (cls->c_messlist == table)
        return;
    cls->c_messlist = table;
    kel::object_tables_moved(cls, table);
}

// A class record with an empty table.
// Throws, leaving nothing made, when memory runs out.
kel_class *class_make(uint16_t size, kel_method newfun, kel_method freefun) {
    auto cls = std::make_unique<kel_class>();
    auto rec = std::make_unique<class_rec>();
    rec->rows.reserve(64);
    kel_messlist head{};
    head.m_class = cls.get();
    rec->rows.push_back(head);
    rec->rows.push_back(kel_messlist{}); // closing row
    std::vector<kel_class *> &made = classes().made;
    kel::vector_room(made, 1);
    cls->c_sym = kel::symbol_intern("");
    cls->c_freefun = freefun;
    cls->c_size = size;
    cls->c_newfun = newfun;
    cls->c_host = rec.get();
    cls->c_messlist = rec->rows.data();
    made.push_back(cls.get());
    rec.release();
    return cls.release();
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

} // namespace

namespace kel {

const char *class_name(const kel_class *cls) {
    return cls && cls->c_sym && cls->c_sym->s_name ? cls->c_sym->s_name : "";
}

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
    row.m_sym = symbol_intern(sel);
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
    row_memo_forget(rec);
    for (size_t i = 1; i + 1 < rec->rows.size(); i++) {
        if (rec->rows[i].m_sym == row.m_sym) {
            rec->rows[i] = row;
            return;
        }
    }
    rec->rows.insert(rec->rows.end() - 1, row);
    class_table_moved(cls);
}

const kel_messlist *class_row(const kel_class *cls, kel_symbol *sel) {
    if (!cls || !cls->c_messlist || !sel)
        return nullptr;
    class_rec *rec = class_record(cls);
    if (!rec || cls->c_messlist != rec->rows.data())
        return table_search(cls->c_messlist, sel);
    row_memo &m = rec->memo[row_memo_slot(sel)];
    if (m.sel == sel) {
        if (m.row == 0)
            return nullptr;
        // rows.size() - 1 is the closing row
        if (m.row + 1 < rec->rows.size() && rec->rows[m.row].m_sym == sel)
            return &rec->rows[m.row];
    }
    const kel_messlist *row = table_search(rec->rows.data(), sel);
    m.sel = sel;
    m.row = row ? size_t(row - rec->rows.data()) : 0;
    return row;
}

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

void class_adding_end() { classes().latest = nullptr; }

void class_set_name(kel_class *cls, const char *name) {
    if (!cls || !name)
        return;
    cls->c_sym = symbol_intern(name);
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
    auto &names = classes().by_name;
    auto it = names.find(name);
    return it == names.end() ? nullptr : it->second;
}

bool class_exists(std::string_view name) { return class_find(name) != nullptr; }

const std::vector<kel_class *> &classes_made() { return classes().made; }

void module_start(int (*entry)(void), std::string_view module_name) {
    memory_begin();
    class_adding_end(); // a module's add calls before its own setup go nowhere
    size_t before = classes_made().size();
    entry();
    class_adding_end();
    const std::vector<kel_class *> &made = classes_made();
    std::string name(module_name);
    for (size_t i = before; i < made.size(); i++) {
        if (made[i]->c_newfun && !*class_name(made[i]) && !class_find(name)) {
            class_set_name(made[i], name.c_str());
            break;
        }
    }
}

void classes_end(host_state &h) {
    if (!h.classes)
        return;
    for (kel_class *cls : h.classes->made) {
        delete class_record(cls);
        delete cls;
    }
    delete h.classes;
    h.classes = nullptr;
    h.binbuf_class = h.patcher_class = h.editor_class = nullptr;
    h.sym_anything = nullptr;
}

} // namespace kel

// ---- the module's calls ----------------------------------------------------------

extern "C" void setup(kel_class **cls, kel_method newfun, kel_method freefun, uint16_t size,
                      kel_method menufun, int type, ...) {
    int8_t types[KEL_ARG_SLOTS];
    va_list ap;
    va_start(ap, type);
    bool fits = types_collect(type, ap, types);
    va_end(ap);
    if (!fits)
        error("kel: setup: too many creation argument types");
    // Without memory for the class there is none: *cls is null and the
    // rows that follow go nowhere.
    kel_class *c = kel::memory_guard("setup", static_cast<kel_class *>(nullptr), [&] {
        kel_class *made = class_make(size, newfun, freefun);
        classes().latest = made;
        return made;
    });
    if (c) {
        c->c_menufun = menufun;
        std::memcpy(c->c_argtypes, types, sizeof types);
    } else {
        kel::memory_guard(nullptr, [] { classes().latest = nullptr; });
    }
    if (cls)
        *cls = c;
}

extern "C" void addint(kel_method fun) {
    const int8_t t[] = {KEL_INT};
    kel::memory_guard("addint", [&] { latest_add_row(fun, "int", t, 1); });
}

extern "C" void addfloat(kel_method fun) {
    const int8_t t[] = {KEL_FLOAT};
    kel::memory_guard("addfloat", [&] { latest_add_row(fun, "float", t, 1); });
}

extern "C" void addbang(kel_method fun) {
    kel::memory_guard("addbang", [&] { latest_add_row(fun, "bang", nullptr, 0); });
}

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
    kel::memory_guard("addmess", [&] { latest_add_row(fun, sel, t, n); });
}

// Names the latest class made by setup (when it has no name yet), so that
// boxes can be made of it by that name.
extern "C" void finder_addclass(const char *, const char *name) {
    kel::memory_guard("finder_addclass", [&] {
        kel_class *cls = classes().latest;
        if (!cls || !name)
            return;
        if (!*kel::class_name(cls))
            kel::class_set_name(cls, name);
    });
}
