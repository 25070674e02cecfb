// sort.cpp -- `sort` by index and by element, against std::stable_sort of
// the same records by the same fields.
//
// Sorting by the scrambled element shuffles a ledger in index order, and
// sorting by index ascending puts it back; each figure times one of the two
// and does the other outside the timing, so every timed sort starts from
// the same order and the ledger is entries 1..n again afterwards.

#include "bench.h"

#include <algorithm>
#include <chrono>

// `sort -1 -1`: ascending by index. `sort 1 E`: descending by element E.
static bench_message sort_by_index() {
    return {bench_sym.sort, {kel::atom_int(-1), kel::atom_int(-1)}};
}
static bench_message sort_by_element() {
    return {bench_sym.sort, {kel::atom_int(1), kel::atom_int(BENCH_SCRAMBLED_ELEMENT)}};
}

// True when the ledger's records stand in index order 1..n.
static bool in_index_order(kel_object *box) {
    std::vector<entry *> v = bench_entries(box);
    for (size_t i = 0; i < v.size(); i++)
        if (v[i]->int_index != (int32_t)(i + 1))
            return false;
    return true;
}

static void sort_figure(benchmark::State &state, bool by_index) {
    kel_object *box = bench_figure_ledger(state);
    if (!box)
        return;
    if (by_index)
        bench_time_between(state, box, sort_by_element(), sort_by_index(), {});
    else
        bench_time_between(state, box, {}, sort_by_element(), sort_by_index());
    if (!in_index_order(box))
        state.SkipWithError("sort by index did not give index order");
}

static void sort_index(benchmark::State &state) { sort_figure(state, true); }
static void sort_element(benchmark::State &state) { sort_figure(state, false); }

// The baselines' orders, on the same fields as the ledger's comparisons:
// symbol-indexed records first, then integer index ascending; and the
// element's integer value descending.
static bool before_by_index(const entry *a, const entry *b) {
    bool a_sym = a->flags & ENTRY_HAS_SYM, b_sym = b->flags & ENTRY_HAS_SYM;
    if (a_sym != b_sym)
        return a_sym;
    return a->int_index < b->int_index;
}
static bool before_by_element(const entry *a, const entry *b) {
    long k = BENCH_SCRAMBLED_ELEMENT - 1;
    const kel_atom *x = entry_atoms(a) + std::min<long>(k, a->count - 1);
    const kel_atom *y = entry_atoms(b) + std::min<long>(k, b->count - 1);
    if (x->a_type != KEL_INT || y->a_type != KEL_INT)
        return x->a_type == KEL_SYMBOL && y->a_type != KEL_SYMBOL;
    return x->a_w.w_long > y->a_w.w_long;
}

// std::stable_sort of the records by `order`, from the order `from` puts
// them in (none: the ledger's own).
static void sort_vector(benchmark::State &state, bool (*from)(const entry *, const entry *),
                        bool (*order)(const entry *, const entry *)) {
    kel_object *box = bench_figure_ledger(state);
    if (!box)
        return;
    std::vector<entry *> initial = bench_entries(box);
    if (from)
        std::stable_sort(initial.begin(), initial.end(), from);
    std::vector<entry *> v;
    for (auto _ : state) {
        v = initial;
        auto start = std::chrono::steady_clock::now();
        std::stable_sort(v.begin(), v.end(), order);
        state.SetIterationTime(bench_seconds_since(start));
        benchmark::DoNotOptimize(v.data());
    }
}

static void sort_index_vector(benchmark::State &state) {
    sort_vector(state, before_by_element, before_by_index);
}
static void sort_element_vector(benchmark::State &state) {
    sort_vector(state, nullptr, before_by_element);
}

void bench_register_sort() {
    bench_register_sized({{"sort_index", sort_index},
                          {"sort_index.vector", sort_index_vector},
                          {"sort_element", sort_element},
                          {"sort_element.vector", sort_element_vector}},
                         true, benchmark::kMicrosecond);
}
