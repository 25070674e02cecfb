// scale.cpp -- how the cost of one message grows with the ledger: building
// by `store` (integer and symbol indices), random recall, replacing
// stores, `goto`, `nth`, a `next` walk that removes each entry once sent,
// and `insert` at the front and in the middle, at 10 to 1,000,000 entries.
//
// Every figure reports "messages" per iteration, so the table divides its
// time into a cost per message and compares it with the same figure at
// 1,000 entries. The baselines are the same messages on a ledger that walks
// its list for every lookup (plain_walk, the store as it was before it had
// an index), and the recall of the first entry, the fixed cost of a recall.
// The plain walk's build by `store` at 100,000 entries would take minutes,
// so there it is sampled: stores of new indices into a plain ledger of
// 50,000 entries, the mean size during such a build.
//
// The ledgers of each size are built once by `store` (an integer one and a
// symbol one) and shared; figures that change them put them back, and the
// walk that removes works on a ledger of its own, rebuilt outside the
// timing.

#include "bench.h"
#include "object/ledger.h"
#include "object/vark.h"

#include <map>
#include <string>

namespace {

constexpr long scale_sizes[] = {10, 1000, 10000, 100000, 1000000};
constexpr long scale_largest = 1000000;
constexpr size_t scale_key_count = 4096; // keys cycled through by random figures

// Fixed pseudo-random numbers in 1..n, the same on every run and machine.
std::vector<long> scale_keys(long n) {
    std::vector<long> keys(scale_key_count);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (long &k : keys) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        k = 1 + (long)((state >> 33) % (uint64_t)n);
    }
    return keys;
}

// The symbol index of entry i ("k1", "k2", ...), made once for all sizes.
std::vector<kel_symbol *> &scale_symbols() {
    static std::vector<kel_symbol *> syms;
    if (syms.empty()) {
        syms.push_back(nullptr);
        for (long i = 1; i <= scale_largest + 1; i++)
            syms.push_back(gensym(("k" + std::to_string(i)).c_str()));
    }
    return syms;
}

// `store i data` or `store ki data`.
std::vector<kel_atom> store_message(long i, bool by_symbol) {
    std::vector<kel_atom> m = bench_entry_message(i);
    if (by_symbol) {
        m[0].a_type = KEL_SYMBOL;
        m[0].a_w.w_sym = scale_symbols()[(size_t)i];
    }
    return m;
}

// The store messages of entries 1..n, made once per size and kind.
const std::vector<std::vector<kel_atom>> &store_messages(long n, bool by_symbol) {
    static std::map<std::pair<long, bool>, std::vector<std::vector<kel_atom>>> made;
    auto &v = made[{n, by_symbol}];
    if (v.empty())
        for (long i = 1; i <= n; i++)
            v.push_back(store_message(i, by_symbol));
    return v;
}

void send_all(kel_object *box, const std::vector<std::vector<kel_atom>> &messages) {
    for (const auto &m : messages)
        kel::box_send(box, bench_sym.store, m);
}

ledger *ledger_of(kel_object *box) { return reinterpret_cast<vark_object *>(box)->ledger; }

// The shared ledger of n entries built by `store` (integer or symbol
// indices), indexed or walking.
kel_object *scale_ledger(long n, bool by_symbol, bool plain) {
    static std::map<std::tuple<long, bool, bool>, kel_object *> ledgers;
    kel_object *&box = ledgers[{n, by_symbol, plain}];
    if (!box) {
        box = bench_box("scale-" + std::to_string(n) + (by_symbol ? "s" : "i") + (plain ? "p" : ""));
        if (!box)
            return nullptr;
        // Built through the index either way: the walking one walks from here on.
        send_all(box, store_messages(n, by_symbol));
        if (plain)
            ledger_of(box)->plain_walk = 1;
    }
    return box;
}

// Bytes per entry of the index of a ledger of n entries.
double index_bytes_per_entry(kel_object *box, long n) {
    const ledger_index &ix = ledger_of(box)->index;
    double places = (double)ix.ints.now.capacity + ix.ints.old.capacity + ix.symbols.now.capacity +
                    ix.symbols.old.capacity;
    return places * 9.0 / (double)n;
}

// Bytes per entry of the ledger's entry list as a used ledger has it: with
// its map from element to place, which the list makes at the first lookup
// by element (any remove, next or substitute makes it).
double list_bytes_per_entry(kel_object *box, long n) {
    kel_linklist *list = ledger_of(box)->entries;
    linklist_objptr2index(list, linklist_getindex(list, 0));
    return (double)kel::linklist_bytes(list) / (double)n;
}

kel_object *figure_ledger(benchmark::State &state, bool by_symbol, bool plain) {
    kel_object *box = scale_ledger(state.range(0), by_symbol, plain);
    if (!box)
        state.SkipWithError("cannot make a vark box");
    state.counters["entries"] = (double)state.range(0);
    state.counters["messages"] = 1;
    return box;
}

// Building n entries by `store` into an emptied ledger: the clear is not
// timed. The built ledger is kept as the shared one of its size.
void build(benchmark::State &state, bool by_symbol, bool plain) {
    long n = state.range(0);
    kel_object *box = scale_ledger(n, by_symbol, plain);
    if (!box) {
        state.SkipWithError("cannot make a vark box");
        return;
    }
    const auto &messages = store_messages(n, by_symbol);
    for (auto _ : state) {
        bench_send(box, bench_sym.clear);
        auto start = std::chrono::steady_clock::now();
        send_all(box, messages);
        state.SetIterationTime(bench_seconds_since(start));
    }
    if (bench_length(box) != n)
        state.SkipWithError("store did not make one entry per index");
    state.counters["entries"] = (double)n;
    state.counters["messages"] = (double)n;
    if (!plain) {
        state.counters["index_bytes_per_entry"] = index_bytes_per_entry(box, n);
        state.counters["list_bytes_per_entry"] = list_bytes_per_entry(box, n);
    }
}

void build_int(benchmark::State &state) { build(state, false, false); }
void build_symbol(benchmark::State &state) { build(state, true, false); }
void build_int_plain(benchmark::State &state) { build(state, false, true); }

// The plain walk's build at a size too large to build whole: new indices
// stored into a plain ledger of half the size, then taken out (untimed).
void build_int_plain_sampled(benchmark::State &state) {
    long n = state.range(0);
    kel_object *box = scale_ledger(n / 2, false, true);
    if (!box) {
        state.SkipWithError("cannot make a vark box");
        return;
    }
    std::vector<kel_atom> m = store_message(n + 1, false);
    std::vector<kel_atom> out = {kel::atom_int(n + 1)};
    kel_symbol *remove = gensym("remove");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        kel::box_send(box, bench_sym.store, m);
        state.SetIterationTime(bench_seconds_since(start));
        kel::box_send(box, remove, out);
    }
    state.counters["entries"] = (double)n;
    state.counters["messages"] = 1;
}

// One message per iteration over fixed random keys: `int k`, `symbol kK`,
// `goto k`, `nth k 3`, or `store k data` over an existing k.
enum random_kind { RECALL_INT, RECALL_SYMBOL, GOTO, NTH, REPLACE, RECALL_FIRST };

void random_messages(benchmark::State &state, random_kind kind, bool plain) {
    bool by_symbol = kind == RECALL_SYMBOL;
    kel_object *box = figure_ledger(state, by_symbol, plain);
    if (!box)
        return;
    long n = state.range(0);
    std::vector<long> keys = kind == RECALL_FIRST ? std::vector<long>(scale_key_count, 1) : scale_keys(n);
    std::vector<std::vector<kel_atom>> messages;
    kel_symbol *sel = bench_sym.int_;
    for (long k : keys) {
        switch (kind) {
        case RECALL_SYMBOL:
            sel = gensym("symbol");
            messages.push_back({kel::atom_sym(scale_symbols()[(size_t)k]->s_name)});
            break;
        case GOTO:
            sel = gensym("goto");
            messages.push_back({kel::atom_int(k)});
            break;
        case NTH:
            sel = gensym("nth");
            messages.push_back({kel::atom_int(k), kel::atom_int(3)});
            break;
        case REPLACE:
            sel = bench_sym.store;
            messages.push_back(store_message(k, false));
            break;
        default:
            messages.push_back({kel::atom_int(k)});
            break;
        }
    }
    size_t i = 0;
    for (auto _ : state) {
        kel::box_send(box, sel, messages[i]);
        i = (i + 1) & (scale_key_count - 1);
    }
}

void recall_int(benchmark::State &state) { random_messages(state, RECALL_INT, false); }
void recall_int_plain(benchmark::State &state) { random_messages(state, RECALL_INT, true); }
void recall_symbol(benchmark::State &state) { random_messages(state, RECALL_SYMBOL, false); }
void recall_first(benchmark::State &state) { random_messages(state, RECALL_FIRST, false); }
void goto_random(benchmark::State &state) { random_messages(state, GOTO, false); }
void nth_random(benchmark::State &state) { random_messages(state, NTH, false); }
void store_replace(benchmark::State &state) { random_messages(state, REPLACE, false); }

// `next`, then `remove` of the entry it sent, until the ledger is empty; a
// step is the pair. The ledger is built anew outside the timing. A walk
// that has taken walk_budget_seconds stops there, and its steps so far are
// what it reports ("stopped" says how many entries were left).
constexpr double walk_budget_seconds = 20;

void walk_remove(benchmark::State &state) {
    long n = state.range(0);
    kel_object *box = bench_box("scale-walk-" + std::to_string(n));
    if (!box) {
        state.SkipWithError("cannot make a vark box");
        return;
    }
    const auto &messages = store_messages(n, false);
    std::vector<std::vector<kel_atom>> removes;
    for (long i = 1; i <= n; i++)
        removes.push_back({kel::atom_int(i)});
    kel_symbol *remove = gensym("remove");
    long steps = 0;
    long left = 0;
    for (auto _ : state) {
        bench_send(box, bench_sym.clear);
        send_all(box, messages);
        bench_send(box, gensym("start"));
        auto start = std::chrono::steady_clock::now();
        long i = 0;
        for (; i < n; i++) {
            kel::box_send(box, bench_sym.next, {});
            kel::box_send(box, remove, removes[(size_t)i]);
            if ((i & 15) == 15 && bench_seconds_since(start) > walk_budget_seconds)
                break;
        }
        state.SetIterationTime(bench_seconds_since(start));
        steps += i < n ? i + 1 : n;
        left = bench_length(box);
    }
    kel::box_free(box);
    state.counters["entries"] = (double)n;
    state.counters["messages"] = state.iterations() ? (double)steps / (double)state.iterations() : 0;
    state.counters["stopped"] = (double)left;
}

// `insert k data` at the front (k = 1) or in the middle, undone by
// `delete k` outside the timing; both renumber every entry after k.
void insert_at(benchmark::State &state, bool middle, bool plain) {
    kel_object *box = figure_ledger(state, false, plain);
    if (!box)
        return;
    long k = middle ? state.range(0) / 2 : 1;
    bench_message insert{bench_sym.insert, store_message(k, false)};
    bench_message del{bench_sym.del, {kel::atom_int(k)}};
    bench_time_between(state, box, {}, insert, del);
    if (bench_length(box) != state.range(0))
        state.SkipWithError("insert and delete did not keep the ledger's length");
}

void insert_front(benchmark::State &state) { insert_at(state, false, false); }
void insert_middle(benchmark::State &state) { insert_at(state, true, false); }
void insert_front_plain(benchmark::State &state) { insert_at(state, false, true); }

// Registers a figure at the sizes from `smallest` to `largest`.
void register_scaled(const char *name, void (*run)(benchmark::State &), bool manual, long smallest = 10,
                     long largest = scale_largest, int repetitions = 0) {
    auto *b = benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kNanosecond);
    if (manual)
        b->UseManualTime();
    if (repetitions)
        b->Repetitions(repetitions);
    for (long n : scale_sizes)
        if (n >= smallest && n <= largest)
            b->Arg(n);
}

} // namespace

void bench_register_scale() {
    register_scaled("scale_build_int", build_int, true);
    register_scaled("scale_build_symbol", build_symbol, true);
    register_scaled("scale_build_int.plain", build_int_plain, true, 10, 10000);
    register_scaled("scale_build_int.plain", build_int_plain_sampled, true, 100000, 100000);
    register_scaled("scale_recall_int", recall_int, false);
    register_scaled("scale_recall_int.plain", recall_int_plain, false);
    register_scaled("scale_recall_symbol", recall_symbol, false);
    register_scaled("scale_recall_first", recall_first, false, 1000, 1000);
    register_scaled("scale_store_replace", store_replace, false);
    register_scaled("scale_goto", goto_random, false);
    register_scaled("scale_nth", nth_random, false);
    register_scaled("scale_walk_remove", walk_remove, true, 10, scale_largest, 1);
    register_scaled("scale_insert_front", insert_front, true, 1000);
    register_scaled("scale_insert_middle", insert_middle, true, 1000);
    register_scaled("scale_insert_front.plain", insert_front_plain, true, 1000);
}
