// recall.cpp -- recall by integer index (found and missing) and `store` of
// new entries, each against a plain vector loop over the same records.
//
// The vector baseline scans for the key from the front and stops at the
// first match, so finding entry k costs it k steps. Each figure reports
// those mean steps per operation ("steps"), which turns a time into a cost
// per step. The recall of the first entry is the fixed cost of a recall
// (the message and its two outputs), which the table takes off to give the
// cost per step. A ledger looks its entries up through its index, so its
// recall takes no steps and its cost per step stays near nothing; how a
// recall's cost grows with the ledger is in scale.cpp.

#include "bench.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

// Keys cycled through by the recall figures; a power of two so the cycle
// index is a mask.
constexpr size_t recall_key_count = 4096;

// Fixed pseudo-random keys in 1..n (a small linear congruential generator,
// so every run and every machine uses the same keys).
static std::vector<int32_t> recall_keys(long n) {
    std::vector<int32_t> keys(recall_key_count);
    uint64_t state = 88172645463325252ull;
    for (auto &k : keys) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        k = (int32_t)(1 + (long)((state >> 33) % (uint64_t)n));
    }
    return keys;
}

// The baseline's lookup: the first record whose integer index is `key`,
// testing the same fields as the ledger's lookup.
__attribute__((noinline)) static entry *vector_find_int(const std::vector<entry *> &v,
                                                        int32_t key) {
    for (entry *e : v)
        if ((e->flags & ENTRY_HAS_INT) && e->int_index == key)
            return e;
    return nullptr;
}

// The keys of a recall figure: random existing ones; 0, which no entry
// has, so the whole list is walked and nothing is sent; or 1, the first
// entry, whose recall is one step and so the fixed cost of a recall.
enum recall_kind { RECALL_HIT, RECALL_MISS, RECALL_FIRST };

static std::vector<int32_t> figure_keys(long n, recall_kind kind) {
    if (kind == RECALL_HIT)
        return recall_keys(n);
    return std::vector<int32_t>(recall_key_count, kind == RECALL_MISS ? 0 : 1);
}

// Mean steps of the first `iterations` keys of the cycle: recalling key k
// of a ledger in index order compares k entries, a missing key all n.
static double mean_steps(const std::vector<int32_t> &keys, long n, int64_t iterations) {
    double total = 0;
    for (int64_t i = 0; i < iterations; i++) {
        int32_t k = keys[(size_t)i & (recall_key_count - 1)];
        total += k ? k : static_cast<double>(n);
    }
    return iterations > 0 ? total / (double)iterations : 0;
}

// `int k` through the host, or (vector) the baseline's lookup over the same
// records, cycling through the same keys.
static void recall_figure(benchmark::State &state, recall_kind kind, bool vector) {
    kel_object *box = bench_figure_ledger(state);
    if (!box)
        return;
    long n = state.range(0);
    std::vector<int32_t> keys = figure_keys(n, kind);
    std::vector<kel_atom> atoms;
    for (int32_t k : keys)
        atoms.push_back(kel::atom_int(k));
    std::vector<entry *> v = bench_entries(box);
    size_t i = 0;
    if (vector) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(vector_find_int(v, keys[i]));
            i = (i + 1) & (recall_key_count - 1);
        }
    } else {
        for (auto _ : state) {
            kel::box_send(box, bench_sym.int_, {&atoms[i], 1});
            i = (i + 1) & (recall_key_count - 1);
        }
    }
    state.counters["steps"] = mean_steps(keys, n, state.iterations());
}

static void recall_hit(benchmark::State &state) { recall_figure(state, RECALL_HIT, false); }
static void recall_hit_vector(benchmark::State &state) { recall_figure(state, RECALL_HIT, true); }
static void recall_miss(benchmark::State &state) { recall_figure(state, RECALL_MISS, false); }
static void recall_miss_vector(benchmark::State &state) { recall_figure(state, RECALL_MISS, true); }
static void recall_first(benchmark::State &state) { recall_figure(state, RECALL_FIRST, false); }

// `store k data` for k = 1..n into an empty ledger; the vector baseline
// scans its whole list for every new index before it appends. The clear
// between rounds is not timed.
static void store_new(benchmark::State &state) {
    long n = state.range(0);
    kel_object *box = bench_box("store-" + std::to_string(n));
    if (!box) {
        state.SkipWithError("cannot make a vark box");
        return;
    }
    std::vector<std::vector<kel_atom>> messages;
    for (long i = 1; i <= n; i++)
        messages.push_back(bench_entry_message(i));
    for (auto _ : state) {
        bench_send(box, bench_sym.clear);
        auto start = std::chrono::steady_clock::now();
        for (const auto &m : messages)
            kel::box_send(box, bench_sym.store, m);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
    if (bench_length(box) != n)
        state.SkipWithError("store did not make one entry per index");
    kel::box_free(box);
    state.counters["entries"] = (double)n;
    state.counters["steps"] = (double)n * (double)(n - 1) / 2;
}

// The same stores into a vector of records: a miss scan of the same fields,
// then one allocation of the same size and a push_back.
static void store_new_vector(benchmark::State &state) {
    long n = state.range(0);
    std::vector<std::vector<kel_atom>> messages;
    for (long i = 1; i <= n; i++)
        messages.push_back(bench_entry_message(i));
    std::vector<entry *> v;
    v.reserve((size_t)n);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const auto &m : messages) {
            int32_t key = m[0].a_w.w_long;
            long count = (long)m.size() - 1;
            entry *e = vector_find_int(v, key);
            if (!e) {
                e = static_cast<entry *>(std::malloc((size_t)entry_size(count)));
                v.push_back(e);
            }
            entry_set_count(e, count);
            e->flags = ENTRY_HAS_INT;
            e->int_index = key;
            e->sym_index = nullptr;
            std::memcpy(entry_atoms(e), m.data() + 1, (size_t)count * sizeof(kel_atom));
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        for (entry *e : v)
            std::free(e);
        v.clear();
    }
    state.counters["entries"] = (double)n;
    state.counters["steps"] = (double)n * (double)(n - 1) / 2;
}

void bench_register_recall() {
    bench_register_sized({{"recall_hit", recall_hit},
                          {"recall_hit.vector", recall_hit_vector},
                          {"recall_miss", recall_miss},
                          {"recall_miss.vector", recall_miss_vector},
                          {"recall_first", recall_first}},
                         false, benchmark::kNanosecond);
    // The baseline's stores of 100,000 new entries take seconds: measured once.
    bench_register_sized({{"store", store_new}, {"store.vector", store_new_vector}}, true,
                         benchmark::kMillisecond, 1);
}
