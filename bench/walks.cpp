// walks.cpp -- the messages that visit every entry: `next` through the
// whole ledger, `dump`, `length`, `renumber`, and `insert` and `delete` at
// the front (each renumbers every entry after it).
//
// A walk is linear when its cost per entry stays put as the ledger grows;
// every figure here reports its entries so the table can divide. The
// baseline of `next` and `dump` is walk.vector: a std::vector walk over the
// same records that copies each entry's index atom and then its data atoms
// into a message buffer, as an outlet call copies what it hands on; that
// copying is what any walk must do, the rest is overhead.
//
// `insert` and `delete` change the ledger, so each timed one is undone by
// its opposite outside the timing, and the ledger stays entries 1..n.

#include "bench.h"

#include <algorithm>

// n `next` messages: each entry once, index and data to the sink.
static void walk_next(benchmark::State &state) {
    kel_object *box = bench_figure_ledger(state);
    if (!box)
        return;
    long n = state.range(0);
    bench_send(box, gensym("start"));
    for (auto _ : state)
        for (long i = 0; i < n; i++)
            kel::box_send(box, bench_sym.next, {});
}

// The baseline walk: every entry of the ledger's records, in list order,
// its index as an atom into the buffer and then its data atoms, the buffer
// made visible after each message so neither copy can be left out.
static void walk_vector(benchmark::State &state) {
    kel_object *box = bench_figure_ledger(state);
    if (!box)
        return;
    std::vector<entry *> v = bench_entries(box);
    long widest = 1;
    for (const entry *e : v)
        widest = std::max(widest, (long)e->count);
    std::vector<kel_atom> buffer((size_t)widest);
    for (auto _ : state) {
        for (const entry *e : v) {
            buffer[0] = (e->flags & ENTRY_HAS_SYM) && !(e->flags & ENTRY_HAS_INT)
                            ? atom_of_symbol(e->sym_index)
                            : atom_of_int(e->int_index);
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
            std::copy(entry_atoms(e), entry_atoms(e) + e->count, buffer.begin());
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
    }
}

// One message per iteration, one walk of the ledger.
static void walk_message(benchmark::State &state, kel_symbol *sel, std::vector<kel_atom> atoms) {
    kel_object *box = bench_figure_ledger(state);
    if (!box)
        return;
    for (auto _ : state)
        kel::box_send(box, sel, atoms);
}

static void walk_dump(benchmark::State &state) { walk_message(state, bench_sym.dump, {}); }
static void walk_length(benchmark::State &state) { walk_message(state, bench_sym.length, {}); }
// `renumber 1` over entries already numbered from 1: every index is
// rewritten, and the ledger is as it was.
static void walk_renumber(benchmark::State &state) {
    walk_message(state, bench_sym.renumber, {kel::atom_int(1)});
}

// `insert 1 data` makes a new first entry and renumbers every other one;
// `delete 1` takes the first entry out and moves every other index down.
// Each is timed with the other undoing it.
static void edit_front(benchmark::State &state, bool timed_insert) {
    kel_object *box = bench_figure_ledger(state);
    if (!box)
        return;
    bench_message insert{bench_sym.insert, bench_entry_message(1)};
    bench_message del{bench_sym.del, {kel::atom_int(1)}};
    if (timed_insert)
        bench_time_between(state, box, {}, insert, del);
    else
        bench_time_between(state, box, {}, del, insert);
    if (bench_length(box) != state.range(0))
        state.SkipWithError("insert and delete did not keep the ledger's length");
}

static void edit_insert_front(benchmark::State &state) { edit_front(state, true); }
static void edit_delete_front(benchmark::State &state) { edit_front(state, false); }

void bench_register_walks() {
    bench_register_sized({{"walk.vector", walk_vector},
                          {"walk_next", walk_next},
                          {"walk_dump", walk_dump},
                          {"walk_length", walk_length},
                          {"walk_renumber", walk_renumber}},
                         false, benchmark::kMicrosecond);
    bench_register_sized({{"insert_front", edit_insert_front}, {"delete_front", edit_delete_front}},
                         true, benchmark::kMicrosecond);
}
