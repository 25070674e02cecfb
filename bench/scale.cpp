// scale.cpp -- how the cost of one message grows with the ledger: building
// by `store` (integer and symbol indices), random recall, replacing
// stores, `goto`, `nth`, a `next` walk that removes each entry once sent,
// and `insert` at the front and in the middle, at 10 to 1,000,000 entries.
//
// Every figure reports "messages" per iteration, so the table divides its
// time into a cost per message and compares it with the same figure at
// 1,000 entries. The baselines are the same messages on a ledger that walks
// its list for every lookup (plain_walk, the store as it was before it had
// an index), the recall of the first entry, the fixed cost of a recall, and
// the floor of a recall at each size (a hash map's find and the copy of the
// atoms, each key waiting for the last answer). Random keys are uniform
// over the whole ledger. At a million entries the build and random recalls
// are also timed message by message, for the slowest one and the 99.9th
// percentile: a message that stalls is heard in a host that computes sound
// between messages; and the first store of a fresh process, in processes
// of its own, against its second and a later store.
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

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr long scale_sizes[] = {10, 1000, 10000, 100000, 1000000};
constexpr long scale_largest = 1000000;
// Random figures draw their keys uniformly from the whole ledger; this many
// are made ahead (a power of two), read in order, so the keys themselves
// cost a sequential read and nothing else.
constexpr size_t scale_key_count = size_t(1) << 20;

// Fixed pseudo-random numbers in 1..n, the same on every run and machine.
const std::vector<uint32_t> &scale_keys(long n) {
    static std::map<long, std::vector<uint32_t>> made;
    std::vector<uint32_t> &keys = made[n];
    if (keys.empty()) {
        keys.resize(scale_key_count);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint32_t &k : keys) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            k = uint32_t(1 + (state >> 33) % (uint64_t)n);
        }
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

// One message per iteration over random keys: `int k`, `symbol kK`,
// `goto k`, `nth k 3`, or `store k data` over an existing k. The message is
// written into one buffer per iteration (an atom or the data), as a patch's
// message box would hand it.
enum random_kind { RECALL_INT, RECALL_SYMBOL, GOTO, NTH, REPLACE, RECALL_FIRST };

struct random_message {
    kel_symbol *sel;
    std::vector<kel_atom> atoms;
};

random_message random_message_new(random_kind kind) {
    switch (kind) {
    case RECALL_SYMBOL:
        return {gensym("symbol"), {kel::atom_sym("k1")}};
    case GOTO:
        return {gensym("goto"), {kel::atom_int(1)}};
    case NTH:
        return {gensym("nth"), {kel::atom_int(1), kel::atom_int(3)}};
    case REPLACE:
        return {bench_sym.store, store_message(1, false)};
    default:
        return {bench_sym.int_, {kel::atom_int(1)}};
    }
}

// Makes m the message of kind for key k.
void random_message_set(random_message &m, random_kind kind, long k) {
    switch (kind) {
    case RECALL_SYMBOL:
        m.atoms[0].a_w.w_sym = scale_symbols()[(size_t)k];
        break;
    case REPLACE:
        m.atoms[0] = kel::atom_int(k);
        bench_entry_data(k, m.atoms.data() + 1);
        break;
    case RECALL_FIRST:
        break;
    default:
        m.atoms[0] = kel::atom_int(k);
        break;
    }
}

void random_messages(benchmark::State &state, random_kind kind, bool plain) {
    bool by_symbol = kind == RECALL_SYMBOL;
    kel_object *box = figure_ledger(state, by_symbol, plain);
    if (!box)
        return;
    const std::vector<uint32_t> &keys = scale_keys(state.range(0));
    random_message m = random_message_new(kind);
    size_t i = 0;
    for (auto _ : state) {
        random_message_set(m, kind, keys[i]);
        kel::box_send(box, m.sel, m.atoms);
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

// The floor of a recall at the same size: std::unordered_map find of the
// same keys over the ledger's own entry records, and the copy of the found
// entry's index and data atoms into a message buffer, as an outlet call
// copies them. Each key waits for the last answer (it is offset by a value
// read from the copied atoms, times a zero the compiler cannot see), as a
// patch's recall that waits for its answer does: a dependent chain, so
// neither side gains from lookups in flight together.
volatile long scale_zero = 0;

void recall_floor(benchmark::State &state) {
    kel_object *box = figure_ledger(state, false, false);
    if (!box)
        return;
    std::unordered_map<int32_t, const entry *> map;
    for (const entry *e : bench_entries(box))
        map.emplace(e->int_index, e);
    const std::vector<uint32_t> &keys = scale_keys(state.range(0));
    std::vector<kel_atom> buffer(1 + ENTRY_MAX_ATOMS);
    long zero = scale_zero, carry = 0;
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(int32_t(keys[i] + carry));
        if (it != map.end()) {
            const entry *e = it->second;
            buffer[0] = kel::atom_int(e->int_index);
            std::copy(entry_atoms(e), entry_atoms(e) + e->count, buffer.begin() + 1);
        }
        benchmark::DoNotOptimize(buffer.data());
        carry = buffer[0].a_w.w_long * zero;
        i = (i + 1) & (scale_key_count - 1);
    }
}

// ---- the slowest messages ----------------------------------------------------------

// Nanoseconds of each message of a run, with the page faults each took,
// and what the table wants of them, as counters: the slowest, the 99.9th
// percentile and the median; the slowest of those that took no page fault
// (a page fault is the system's time: on a machine whose memory is a
// virtual machine's, one alone may take hundreds of microseconds, see
// fault_floor); and how many took one.
struct latency_run {
    std::vector<uint32_t> ns;
    uint32_t slowest_unfaulted = 0;
    long faulted = 0;
};

long latency_faults() {
    struct rusage r;
    getrusage(RUSAGE_THREAD, &r);
    return r.ru_minflt + r.ru_majflt;
}

uint32_t latency_ns_since(std::chrono::steady_clock::time_point start) {
    auto d = std::chrono::steady_clock::now() - start;
    return uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Sends one message, timed; the fault count is read outside the timing.
void latency_send(latency_run &run, size_t k, kel_object *box, kel_symbol *sel, const std::vector<kel_atom> &m) {
    long faults = latency_faults();
    auto start = std::chrono::steady_clock::now();
    kel::box_send(box, sel, m);
    uint32_t ns = latency_ns_since(start);
    run.ns[k] = ns;
    if (latency_faults() != faults)
        run.faulted++;
    else if (ns > run.slowest_unfaulted)
        run.slowest_unfaulted = ns;
}

void latency_counters(benchmark::State &state, latency_run &run) {
    std::vector<uint32_t> &ns = run.ns;
    if (ns.empty())
        return;
    std::sort(ns.begin(), ns.end());
    state.counters["slowest_ns"] = ns.back();
    state.counters["p999_ns"] = ns[ns.size() * 999 / 1000];
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["slowest_unfaulted_ns"] = run.slowest_unfaulted;
    state.counters["faulted"] = (double)run.faulted;
}

// Every store of a build of n entries into an emptied ledger, timed one by
// one: the cost of growing the index and the list falls on single stores.
void latency_build(benchmark::State &state) {
    long n = state.range(0);
    kel_object *box = bench_box("latency-build-" + std::to_string(n));
    if (!box) {
        state.SkipWithError("cannot make a vark box");
        return;
    }
    latency_run run;
    std::vector<kel_atom> m = store_message(1, false);
    for (auto _ : state) {
        bench_send(box, bench_sym.clear);
        run = latency_run{};
        run.ns.assign(size_t(n), 0);
        auto all = std::chrono::steady_clock::now();
        for (long i = 1; i <= n; i++) {
            m[0] = kel::atom_int(i);
            bench_entry_data(i, m.data() + 1);
            latency_send(run, size_t(i - 1), box, bench_sym.store, m);
        }
        state.SetIterationTime(bench_seconds_since(all));
    }
    if (bench_length(box) != n)
        state.SkipWithError("store did not make one entry per index");
    kel::box_free(box);
    latency_counters(state, run);
    state.counters["entries"] = (double)n;
    state.counters["messages"] = (double)n;
}

// n recalls by uniformly random integer index on the shared ledger of n
// entries, timed one by one.
void latency_recall(benchmark::State &state) {
    long n = state.range(0);
    kel_object *box = figure_ledger(state, false, false);
    if (!box)
        return;
    const std::vector<uint32_t> &keys = scale_keys(n);
    latency_run run;
    std::vector<kel_atom> m = {kel::atom_int(1)};
    for (auto _ : state) {
        run = latency_run{};
        run.ns.assign(size_t(n), 0);
        auto all = std::chrono::steady_clock::now();
        for (long i = 0; i < n; i++) {
            m[0] = kel::atom_int(keys[size_t(i) & (scale_key_count - 1)]);
            latency_send(run, size_t(i), box, bench_sym.int_, m);
        }
        state.SetIterationTime(bench_seconds_since(all));
    }
    latency_counters(state, run);
    state.counters["messages"] = (double)n;
}

// The floor of the slowest message on this machine as it runs: the slowest
// of a million timed intervals with nothing in them (what preemption and
// interrupts add to any one message).
void timer_floor(benchmark::State &state) {
    const long n = 1000000;
    uint32_t slowest = 0;
    for (auto _ : state) {
        auto all = std::chrono::steady_clock::now();
        for (long i = 0; i < n; i++) {
            auto start = std::chrono::steady_clock::now();
            slowest = std::max(slowest, latency_ns_since(start));
        }
        state.SetIterationTime(bench_seconds_since(all));
    }
    state.counters["slowest_ns"] = slowest;
    state.counters["messages"] = (double)n;
}

// The floor of the slowest message: the slowest single page fault of
// touching 256 MiB of fresh memory, page by page (a build of a million
// entries touches about half as much).
void fault_floor(benchmark::State &state) {
    const size_t bytes = size_t(256) << 20, page = 4096;
    uint32_t slowest = 0;
    for (auto _ : state) {
        void *raw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) {
            state.SkipWithError("cannot map memory");
            return;
        }
        auto *p = static_cast<volatile char *>(raw);
        auto all = std::chrono::steady_clock::now();
        for (size_t at = 0; at < bytes; at += page) {
            auto start = std::chrono::steady_clock::now();
            p[at] = 1;
            slowest = std::max(slowest, latency_ns_since(start));
        }
        state.SetIterationTime(bench_seconds_since(all));
        munmap(raw, bytes);
    }
    state.counters["slowest_ns"] = slowest;
    state.counters["messages"] = double(bytes / page);
}

// ---- the first store of a process -----------------------------------------------

// A fresh process's first store must cost what a later one does: its first
// slab, index and list pages are the first the module touches. Each run is
// a new process (this program run as `vark_bench --first-store`, see
// bench_first_store_child) that loads the module and makes a box untimed,
// then times its stores one by one; the parent takes the first, the second
// and the hundredth store of every run (state.range(0) runs).
constexpr long first_store_count = 100;
constexpr size_t first_store_timed[] = {0, 1, first_store_count - 1}; // which stores are reported

} // namespace

// What the parent reads: for each of first_store_timed, the store's
// nanoseconds and whether it took a page fault, on one line.
int bench_first_store_child() {
    kel_object *box = bench_box("first-store");
    if (!box)
        return 1;
    std::vector<std::vector<kel_atom>> messages;
    for (long i = 1; i <= first_store_count; i++)
        messages.push_back(store_message(i, false));
    latency_run run;
    run.ns.assign(size_t(first_store_count), 0);
    std::vector<bool> faulted(static_cast<size_t>(first_store_count));
    for (size_t k = 0; k < messages.size(); k++) {
        long before = run.faulted;
        latency_send(run, k, box, bench_sym.store, messages[k]);
        faulted[k] = run.faulted != before;
    }
    if (bench_length(box) != first_store_count)
        return 1;
    for (size_t k : first_store_timed)
        std::printf("%u %d ", run.ns[k], faulted[k] ? 1 : 0);
    std::printf("\n");
    kel::box_free(box);
    return 0;
}

namespace {

// Runs this program in its first-store mode and reads its line into
// ns/faulted (one slot per first_store_timed); false when it failed.
bool first_store_spawn(uint32_t *ns, bool *faulted) {
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    char exe[] = "/proc/self/exe", mode[] = "--first-store";
    char *args[] = {exe, mode, nullptr};
    pid_t pid;
    int made = posix_spawn(&pid, exe, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char buf[256];
    for (ssize_t got; made == 0 && (got = read(out[0], buf, sizeof buf)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        line.append(buf, size_t(got));
    }
    close(out[0]);
    int status = 0;
    if (made != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    const char *at = line.c_str();
    for (size_t k = 0; k < std::size(first_store_timed); k++) {
        char *end;
        unsigned long v = std::strtoul(at, &end, 10);
        long f = std::strtol(end, &end, 10);
        if (end == at)
            return false;
        ns[k] = uint32_t(v);
        faulted[k] = f != 0;
        at = end;
    }
    return true;
}

// The counters of one reported store over the runs: "<name>_median_ns",
// "_slowest_ns", "_slowest_unfaulted_ns" and "_faulted" (how many runs it
// took a page fault in).
void first_store_counters(benchmark::State &state, const char *name, std::vector<uint32_t> ns,
                          const std::vector<bool> &faulted) {
    uint32_t unfaulted = 0;
    long faults = 0;
    for (size_t i = 0; i < ns.size(); i++) {
        if (faulted[i])
            faults++;
        else
            unfaulted = std::max(unfaulted, ns[i]);
    }
    std::sort(ns.begin(), ns.end());
    std::string key = name;
    state.counters[key + "_median_ns"] = ns[ns.size() / 2];
    state.counters[key + "_slowest_ns"] = ns.back();
    state.counters[key + "_slowest_unfaulted_ns"] = unfaulted;
    state.counters[key + "_faulted"] = (double)faults;
}

void first_store(benchmark::State &state) {
    constexpr size_t timed = std::size(first_store_timed);
    std::vector<uint32_t> ns[timed];
    std::vector<bool> faulted[timed];
    for (auto _ : state) {
        auto all = std::chrono::steady_clock::now();
        for (long r = 0; r < state.range(0); r++) {
            uint32_t run_ns[timed];
            bool run_faulted[timed];
            if (!first_store_spawn(run_ns, run_faulted)) {
                state.SkipWithError("the first-store process failed");
                return;
            }
            for (size_t k = 0; k < timed; k++) {
                ns[k].push_back(run_ns[k]);
                faulted[k].push_back(run_faulted[k]);
            }
        }
        state.SetIterationTime(bench_seconds_since(all));
    }
    first_store_counters(state, "first", ns[0], faulted[0]);
    first_store_counters(state, "second", ns[1], faulted[1]);
    first_store_counters(state, "later", ns[2], faulted[2]);
    state.counters["runs"] = (double)ns[0].size();
    state.counters["messages"] = (double)ns[0].size();
}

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
    register_scaled("scale_recall_floor", recall_floor, false);
    register_scaled("scale_store_replace", store_replace, false);
    register_scaled("scale_goto", goto_random, false);
    register_scaled("scale_nth", nth_random, false);
    register_scaled("scale_walk_remove", walk_remove, true, 10, scale_largest, 1);
    register_scaled("scale_insert_front", insert_front, true, 1000);
    register_scaled("scale_insert_middle", insert_middle, true, 1000);
    register_scaled("scale_insert_front.plain", insert_front_plain, true, 1000);
    register_scaled("scale_latency_build", latency_build, true, scale_largest, scale_largest, 1);
    register_scaled("scale_latency_recall", latency_recall, true, scale_largest, scale_largest, 1);
    register_scaled("scale_fault_floor", fault_floor, true, scale_largest, scale_largest, 1);
    register_scaled("scale_timer_floor", timer_floor, true, scale_largest, scale_largest, 1);
    benchmark::RegisterBenchmark("scale_first_store", first_store)
        ->Arg(15)
        ->Unit(benchmark::kNanosecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(1);
}
