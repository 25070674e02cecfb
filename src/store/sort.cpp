// sort.cpp -- ordering the ledger (sort) and picking extremes (min, max).
//
// The host's list sort hands a comparison only the two entries, so the
// running sort's direction and element travel in module-wide variables set
// just before the sort; a sort runs to completion inside one handler and
// sends nothing, so two never overlap. min and max walk the list with
// linklist_funall, whose context carries their element and candidate.
//
// The value order: every symbol is lower than every number; numbers compare
// by value (as doubles once a float is involved; NaN is neither lower nor
// higher than anything); symbols compare by text, byte by byte unsigned.
//
// min and max look only at numbers: an entry whose atom at the element is
// not a number (a symbol, a dollar, a NaN float) is passed over, also as the
// first candidate. min picks the first entry holding the smallest number,
// max the first holding the largest.
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"
#include "store/index.h"
#include "store/output.h"
#include "store/send.h"
#include "store/store_handlers.h"

#include <cmath>
#include <cstring>

static int32_t sort_direction;
static int32_t sort_element;

// True for integer and float atoms.
static bool atom_is_number(const kel_atom *a) { return a->a_type == KEL_INT || a->a_type == KEL_FLOAT; }

// The value of a number atom as a double (exact for both kinds).
static double atom_number(const kel_atom *a) {
    return a->a_type == KEL_INT ? static_cast<double>(a->a_w.w_long) : static_cast<double>(a->a_w.w_float);
}

// True when number a is lower than number b. Two integers compare as
// integers, anything with a float as doubles (NaN: never lower).
static bool number_lower(const kel_atom *a, const kel_atom *b) {
    if (a->a_type == KEL_INT && b->a_type == KEL_INT)
        return a->a_w.w_long < b->a_w.w_long;
    return atom_number(a) < atom_number(b);
}

// Symbols by text, byte by byte unsigned; a symbol equals only itself.
static bool symbol_lower(const kel_symbol *a, const kel_symbol *b) {
    return a != b && std::strcmp(a->s_name, b->s_name) < 0;
}

// The value order over integers, floats and symbols; the caller guarantees
// both atoms are of these types.
static bool value_lower(const kel_atom *a, const kel_atom *b) {
    bool a_sym = a->a_type == KEL_SYMBOL, b_sym = b->a_type == KEL_SYMBOL;
    if (a_sym != b_sym)
        return a_sym;
    if (a_sym)
        return symbol_lower(a->a_w.w_sym, b->a_w.w_sym);
    return number_lower(a, b);
}

// By index: symbol-indexed entries (also those with both indices) by their
// symbols, below every other entry, which go by int_index.
static long compare_by_index(void *pa, void *pb) {
    const entry *a = static_cast<const entry *>(pa), *b = static_cast<const entry *>(pb);
    bool a_sym = a->flags & ENTRY_HAS_SYM, b_sym = b->flags & ENTRY_HAS_SYM;
    bool a_higher;
    if (a_sym != b_sym)
        a_higher = b_sym;
    else if (a_sym)
        a_higher = symbol_lower(b->sym_index, a->sym_index);
    else
        a_higher = a->int_index > b->int_index;
    return sort_direction >= 0 ? a_higher : !a_higher;
}

// True for the atoms the value order ranks: numbers and symbols.
static bool atom_is_value(const kel_atom *a) { return atom_is_number(a) || a->a_type == KEL_SYMBOL; }

// The element of the running sort: atom sort_element, or the last atom of
// a shorter entry; null for an entry without data atoms.
static const kel_atom *sort_key(const entry *e) {
    if (e->count <= 0)
        return nullptr;
    long k = sort_element < e->count ? sort_element : e->count - 1;
    return &entry_atoms(e)[k];
}

// By element, one order in both directions: entries go by the value order
// of their elements, an entry without data atoms lowest of all; an entry
// whose element can't be ranked (a dollar) goes behind every other entry,
// whichever side of the comparison it stands on. Such an element standing
// first is reported, and the answer 0 puts it behind; two of them stay
// behind the rest in either order.
static long compare_by_element(void *pa, void *pb) {
    const entry *a = static_cast<const entry *>(pa), *b = static_cast<const entry *>(pb);
    const kel_atom *ka = sort_key(a), *kb = sort_key(b);
    if (ka && !atom_is_value(ka)) {
        error("vark: sort: unknown data type, %ld %ld", reinterpret_cast<long>(a), reinterpret_cast<long>(b));
        return 0;
    }
    if (kb && !atom_is_value(kb))
        return 1; // a ranks, b does not: a ahead
    bool a_lower;
    if (ka && kb)
        a_lower = value_lower(ka, kb);
    else
        a_lower = !ka && kb; // only a has no data: lower; neither: equal
    return sort_direction >= 0 ? !a_lower : a_lower;
}

// `sort DIRECTION [ELEMENT]`: reorders the entries, by index for a negative
// element, else by data atom ELEMENT (0 and 1: the first). A negative
// direction puts the lowest first. Sends nothing, counts no change.
void vark_sort(vark_object *x, long direction, long element) {
    sort_direction = direction < 0 ? -1 : 1;
    sort_element = element < 0 ? -1 : element == 0 ? 0 : static_cast<int32_t>(element - 1);
    linklist_sort(x->ledger->entries, sort_element < 0 ? compare_by_index : compare_by_element);
    ledger_index_reordered(x->ledger);
}

// A candidate of min or max: the entry and its number at the element.
struct extreme_walk {
    entry *candidate;
    bool want_max;
    int32_t element; // 1-based
};

// The atom of e at `element` (1-based), when it is a number (not NaN);
// null otherwise, also for a position outside the entry.
static const kel_atom *extreme_key(const entry *e, int32_t element) {
    if (element < 1 || element > e->count)
        return nullptr;
    const kel_atom *a = &entry_atoms(e)[element - 1];
    if (!atom_is_number(a) || (a->a_type == KEL_FLOAT && std::isnan(a->a_w.w_float)))
        return nullptr;
    return a;
}

// Walk step of min and max: the first entry with the strictly smallest
// (largest) number becomes the candidate.
static void extreme_step(void *pe, void *context) {
    entry *e = static_cast<entry *>(pe);
    extreme_walk *w = static_cast<extreme_walk *>(context);
    const kel_atom *a = extreme_key(e, w->element);
    if (!a)
        return;
    if (!w->candidate) {
        w->candidate = e;
        return;
    }
    const kel_atom *c = extreme_key(w->candidate, w->element);
    if (w->want_max ? number_lower(c, a) : number_lower(a, c))
        w->candidate = e;
}

// The 1-based element of min and max: 0 stands for the first.
static int32_t extreme_element(long element) { return element == 0 ? 1 : static_cast<int32_t>(element); }

// The candidate of min (want_max false) or max over x's ledger.
static entry *ledger_extreme(vark_object *x, long element, bool want_max) {
    extreme_walk w = {nullptr, want_max, extreme_element(element)};
    linklist_funall(x->ledger->entries, extreme_step, &w);
    return w.candidate;
}

// `min [ELEMENT]`: the index of the first entry holding the smallest number
// at ELEMENT (0: the first atom); nothing when no entry holds a number there.
void vark_min(vark_object *x, long element) {
    entry *e = ledger_extreme(x, element, false);
    if (!e)
        return;
    entry_send(x, x->ledger, e, SEND_INDEX_ONLY, nullptr);
}

// `max [ELEMENT]`: the index and the value of the first entry holding the
// largest number at ELEMENT; the integer 0 when no entry holds one.
void vark_max(vark_object *x, long element) {
    entry *e = ledger_extreme(x, element, true);
    if (!e) {
        outlet_int(x->data_outlet, 0);
        return;
    }
    // The reaction to the index may free the entry: take the value first.
    kel_atom value = entry_atoms(e)[extreme_element(element) - 1];
    entry_send(x, x->ledger, e, SEND_VALUE, &value);
}
