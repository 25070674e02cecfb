// vark_main.cpp -- the module entry: the vark class, its message table, the
// shared symbols and the private ledger class.
//
// `main` is the one function the module exports. It runs once, before any
// box exists, and writes every module-wide variable; afterwards they are
// only read. The message table is kept as a table of rows here and entered
// in order, so the order of registration can be read off the source.
//
// The ledger class is filled in by hand rather than through `setup`: it has
// no creation routine, no inlet and no finder entry, and the editor's four
// host-only messages are its whole table. Its instances are told from other
// objects by their message table (is_ledger).
#include "editor/editor_handlers.h"
#include "files/file_handlers.h"
#include "module/box_handlers.h"
#include "object/handler_scope.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/store_handlers.h"

#include <cstdio>

kel_class *vark_class;
kel_class ledger_class;
kel_messlist ledger_messlist[6];
kel_symbol *sym_list;
kel_symbol *sym_symbol;
kel_symbol *sym_store;
kel_symbol *sym_nstore;
kel_symbol *sym_sub;
kel_symbol *sym_hash_t;
kel_symbol *sym_empty;

// The ledger class's free-list slot points here; nothing ever writes it.
static long ledger_freelist_word = 0;

namespace {

// One row of the vark message table: rows take at most two argument codes,
// the third slot stays 0 and closes the list.
struct vark_row {
    kel_method fun;
    const char *sel;
    int8_t types[3];
};

template <typename F> kel_method as_method(F *f) { return reinterpret_cast<kel_method>(f); }

// A table row's handler F, entered through a handler_scope in the builds
// with checks: the ledger its message reached is checked as the outermost
// handler returns. Elsewhere the row holds F itself.
template <auto F> struct checked_row;
template <typename R, typename T, typename... A, R (*F)(T *, A...)> struct checked_row<F> {
    static R call(T *object, A... args) {
        handler_scope<T> running(object);
        return F(object, args...);
    }
};
template <auto F> kel_method row_method() {
    if constexpr (vark_checks)
        return as_method(&checked_row<F>::call);
    else
        return as_method(F);
}

} // namespace

// Rows 4 to 45 of the message table, in the order of registration (rows 1
// to 3 go in with addint, addfloat and addbang).
static const vark_row vark_rows[] = {
    {row_method<vark_list>(), "list", {KEL_ANY}},
    {row_method<vark_symbol>(), "symbol", {KEL_SYMBOL}},
    {row_method<vark_read>(), "read", {KEL_OPT_SYMBOL}},
    {row_method<vark_write>(), "write", {KEL_OPT_SYMBOL}},
    {row_method<vark_writeagain>(), "writeagain", {}},
    {row_method<vark_readagain>(), "readagain", {}},
    {row_method<vark_insert>(), "insert", {KEL_ANY}},
    {row_method<vark_delete>(), "delete", {KEL_ANY}},
    {row_method<vark_remove>(), "remove", {KEL_ANY}},
    {row_method<vark_assoc>(), "assoc", {KEL_SYMBOL, KEL_INT}},
    {row_method<vark_deassoc>(), "deassoc", {KEL_SYMBOL, KEL_INT}},
    {row_method<vark_next>(), "next", {}},
    {row_method<vark_store>(), "store", {KEL_ANY}},
    {row_method<vark_nstore>(), "nstore", {KEL_ANY}},
    {row_method<vark_clear>(), "clear", {}},
    {row_method<vark_dump>(), "dump", {}},
    {row_method<vark_goto>(), "goto", {KEL_ANY}},
    {row_method<vark_merge>(), "merge", {KEL_ANY}},
    {row_method<vark_dblclick>(), "dblclick", {KEL_HOST_ONLY}},
    {row_method<vark_nth>(), "nth", {KEL_ANY}},
    {row_method<vark_length>(), "length", {}},
    {row_method<vark_end>(), "end", {}},
    {row_method<vark_prev>(), "prev", {}},
    {row_method<vark_start>(), "start", {}},
    {row_method<vark_refer>(), "refer", {KEL_SYMBOL}},
    {row_method<vark_save>(), "save", {KEL_HOST_ONLY}},
    {as_method(inspector_open), "info", {KEL_HOST_ONLY}},
    {row_method<vark_flags>(), "flags", {KEL_INT, KEL_INT}},
    {row_method<vark_sub>(), "sub", {KEL_ANY}},
    {row_method<vark_sub>(), "nsub", {KEL_ANY}},
    {row_method<vark_subsym>(), "subsym", {KEL_SYMBOL, KEL_SYMBOL}},
    {row_method<vark_sort>(), "sort", {KEL_INT, KEL_OPT_INT}},
    {row_method<vark_swap>(), "swap", {KEL_ANY}},
    {row_method<vark_min>(), "min", {KEL_OPT_INT}},
    {row_method<vark_max>(), "max", {KEL_OPT_INT}},
    {row_method<vark_renumber>(), "renumber", {KEL_OPT_INT}},
    {row_method<vark_anything>(), "anything", {KEL_ANY}},
    {row_method<vark_assist>(), "assist", {KEL_HOST_ONLY}},
    {row_method<vark_pstate>(), "pstate", {KEL_HOST_ONLY}},
    {row_method<vark_open>(), "open", {}},
    {row_method<vark_wclose>(), "wclose", {}},
    {row_method<vark_filetype>(), "filetype", {KEL_OPT_SYMBOL}},
};

// The editor's messages to a ledger, in the order of its table.
static const struct {
    kel_method fun;
    const char *sel;
} ledger_rows[] = {
    {row_method<ledger_edclose>(), "edclose"},
    {row_method<ledger_okclose>(), "okclose"},
    {row_method<ledger_edsave>(), "edsave"},
    {row_method<ledger_edeval>(), "edeval"},
};

static_assert(sizeof(ledger_messlist) / sizeof(ledger_messlist[0]) ==
                  sizeof(ledger_rows) / sizeof(ledger_rows[0]) + 2,
              "the ledger table holds row 0, the editor rows and a closing row");
static_assert(sizeof(vark_rows) / sizeof(vark_rows[0]) + 3 == 45, "the vark table has 45 rows");

// Fills the ledger class record and its table by hand. Needs sym_empty.
static void ledger_class_build(void) {
    ledger_class = kel_class{};
    ledger_class.c_sym = sym_empty;
    ledger_class.c_freelist = &ledger_freelist_word;
    ledger_class.c_freefun = as_method(ledger_free);
    ledger_class.c_size = sizeof(ledger);
    ledger_class.c_tiny = 0;
    ledger_class.c_noinlet = 1;
    ledger_class.c_messlist = ledger_messlist;

    ledger_messlist[0] = kel_messlist{};
    ledger_messlist[0].m_class = &ledger_class;
    long row = 1;
    for (const auto &r : ledger_rows) {
        kel_messlist &m = ledger_messlist[row++];
        m = kel_messlist{};
        m.m_sym = gensym(r.sel);
        m.m_fun = r.fun;
        m.m_type[0] = KEL_HOST_ONLY;
        m.m_type[1] = KEL_NOTHING;
    }
    ledger_messlist[row] = kel_messlist{};
    ledger_messlist[row].m_sym = nullptr;
}

// The module entry: registers everything, once, before any box exists.
// Returns 0; the host's registration calls are taken to succeed.
extern "C" __attribute__((visibility("default"))) int main() {
    setup(&vark_class, as_method(vark_new), as_method(vark_free), sizeof(vark_object), nullptr,
          KEL_OPT_SYMBOL, KEL_OPT_INT, 0);
    addint(row_method<vark_int>());
    addfloat(row_method<vark_float>());
    addbang(row_method<vark_next>());
    for (const auto &r : vark_rows)
        addmess(r.fun, r.sel, r.types[0], r.types[1], r.types[2]);

    sym_list = gensym("list");
    sym_symbol = gensym("symbol");
    sym_empty = gensym("");
    sym_hash_t = gensym("#T");
    sym_store = gensym("store");
    sym_nstore = gensym("nstore");
    sym_sub = gensym("sub");

    finder_addclass("Data", "vark");
    ledger_class_build();
    return 0;
}

// Help texts of the inlet (kind 1, any number) and of outlets 0 to 3; any
// other outlet leaves the host's buffer as it was. `text` holds
// KEL_ASSIST_CHARS bytes.
void vark_assist(vark_object *, void *, long kind, long number, char *text) {
    static const char *const outlet_help[] = {
        "Data Contents",
        "Number or Symbol Associated With Data",
        "bang When Finished Reading Data File",
        "bang When Finished With Dump Output",
    };
    const long outlets = sizeof(outlet_help) / sizeof(outlet_help[0]);
    const char *help = nullptr;
    if (kind == 1)
        help = "Single Item Outputs Data, Multiple Items Store Data";
    else if (number >= 0 && number < outlets)
        help = outlet_help[number];
    if (help)
        std::snprintf(text, KEL_ASSIST_CHARS, "%s", help);
}
