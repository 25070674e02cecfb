// host.cpp -- the host runtime's own figures: the ordered list at 1,000 to
// 1,000,000 elements (each operation per call, and the list's own bytes per
// element), what a small block costs, and the fixed cost of a message and
// of an outlet call.
//
// The list's elements are addresses in one array, in list order, so a step
// costs what the list costs and not a cache miss on an element. Lookups by
// element and by position go to places drawn at random beforehand.
//
// The message figures use a class of the bench's own, `bench_node`: one
// outlet, and a row `go N` that makes N outlet calls of one integer (or of
// eight atoms with `go8`), so the cost of one call is the figure over N.

#include "bench.h"

#include <random>

namespace {

constexpr long host_sizes[] = {1000, 10000, 100000, 1000000};

// A list of n elements (addresses into `cells`) built by append.
struct bench_list {
    std::vector<uint64_t> cells;
    kel_linklist *list = nullptr;
    explicit bench_list(long n) : cells(size_t(n)) {
        list = linklist_new();
        for (uint64_t &c : cells)
            linklist_append(list, &c);
    }
    ~bench_list() { linklist_chuck(list); }
    bench_list(const bench_list &) = delete;
    bench_list &operator=(const bench_list &) = delete;
    void *at(size_t i) { return &cells[i]; }
};

std::vector<size_t> random_places(size_t n, size_t count) {
    std::mt19937_64 rng(5);
    std::vector<size_t> out(count);
    for (size_t &p : out)
        p = size_t(rng() % n);
    return out;
}

void list_append(benchmark::State &state) {
    long n = state.range(0);
    for (auto _ : state) {
        bench_list l(n);
        benchmark::DoNotOptimize(l.list);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// linklist_next from the first element to the last.
void list_next(benchmark::State &state) {
    long n = state.range(0);
    bench_list l(n);
    for (auto _ : state) {
        void *e = l.at(0), *out = nullptr;
        while (linklist_next(l.list, e, &out) >= 0)
            e = out;
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void list_objptr2index(benchmark::State &state) {
    long n = state.range(0);
    bench_list l(n);
    std::vector<size_t> places = random_places(size_t(n), 4096);
    linklist_objptr2index(l.list, l.at(0)); // the map is made here, not timed
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(linklist_objptr2index(l.list, l.at(places[i])));
        i = (i + 1) % places.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void list_getindex(benchmark::State &state) {
    long n = state.range(0);
    bench_list l(n);
    std::vector<size_t> places = random_places(size_t(n), 4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(linklist_getindex(l.list, long(places[i])));
        i = (i + 1) % places.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// An insertion at a random place and a removal at another: the length
// stays, and every element stands once (the one taken out is the next one
// put in).
void list_insert_chuck(benchmark::State &state) {
    long n = state.range(0);
    bench_list l(n);
    std::vector<size_t> places = random_places(size_t(n), 4096);
    linklist_objptr2index(l.list, l.at(0));
    uint64_t spare_cell = 0;
    void *spare = &spare_cell;
    size_t i = 0;
    for (auto _ : state) {
        linklist_insertindex(l.list, spare, long(places[i]));
        long out = long(places[(i + 1) % places.size()]);
        spare = linklist_getindex(l.list, out);
        linklist_chuckindex(l.list, out);
        i = (i + 2) % places.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// The walk that removes: next, then the element just passed goes.
void list_next_chuck(benchmark::State &state) {
    long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto *l = new bench_list(n);
        linklist_objptr2index(l->list, l->at(0));
        state.ResumeTiming();
        void *e = l->at(0), *out = nullptr;
        for (;;) {
            long pos = linklist_next(l->list, e, &out);
            linklist_chuckindex(l->list, linklist_objptr2index(l->list, e));
            if (pos < 0)
                break;
            e = out;
        }
        state.PauseTiming();
        delete l;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The list's own bytes per element, built by append, then after every
// element has been looked up once (the map made).
void list_memory(benchmark::State &state) {
    long n = state.range(0);
    bench_list l(n);
    double unmapped = double(kel::linklist_bytes(l.list)) / double(n);
    linklist_objptr2index(l.list, l.at(0));
    double mapped = double(kel::linklist_bytes(l.list)) / double(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(l.list);
    state.counters["bytes_per_element"] = mapped;
    state.counters["bytes_per_element_unmapped"] = unmapped;
}

// What a block of the allocator costs in slab memory against its size, for
// the sizes of entries of 1, 4 and 16 atoms, at a million blocks.
void getbytes_cost(benchmark::State &state) {
    long atoms = state.range(0);
    auto size = uint16_t(entry_size(atoms));
    const long n = 1000000;
    std::vector<void *> blocks(static_cast<size_t>(n));
    long slabs = kel::memory_slab_count();
    for (void *&p : blocks)
        p = getbytes(size);
    double bytes = double(kel::memory_slab_count() - slabs) * 65536.0;
    for (auto _ : state)
        benchmark::DoNotOptimize(blocks.data());
    for (void *p : blocks)
        freebytes(p, size);
    state.counters["block_size"] = size;
    state.counters["bytes_per_block"] = bytes / double(n);
    state.counters["ratio"] = bytes / double(n) / size;
}

// ---- messages and outlet calls ----------------------------------------------

struct bench_node {
    kel_object header;
    void *outlet;
};

kel_class *bench_node_class;
kel_symbol *sym_go, *sym_go8, *sym_bang;

void *bench_node_new() {
    auto *x = static_cast<bench_node *>(newobject(bench_node_class));
    x->outlet = outlet_new(x, nullptr);
    return x;
}

void bench_node_go(bench_node *x, long n) {
    for (long i = 0; i < n; i++)
        outlet_int(x->outlet, i);
}

void bench_node_go8(bench_node *x, long n) {
    kel_atom atoms[8];
    for (int i = 0; i < 8; i++)
        atoms[i] = kel::atom_int(i);
    for (long i = 0; i < n; i++)
        outlet_list(x->outlet, nullptr, 8, atoms);
}

void bench_node_bang(bench_node *) {}
void bench_node_int(bench_node *, long) {}

void bench_node_setup() {
    if (!bench_node_class) {
        setup(&bench_node_class, reinterpret_cast<kel_method>(bench_node_new), nullptr,
              uint16_t(sizeof(bench_node)), nullptr, 0);
        addmess(reinterpret_cast<kel_method>(bench_node_go), "go", KEL_INT, 0);
        addmess(reinterpret_cast<kel_method>(bench_node_go8), "go8", KEL_INT, 0);
        addbang(reinterpret_cast<kel_method>(bench_node_bang));
        addint(reinterpret_cast<kel_method>(bench_node_int));
        finder_addclass("bench", "bench_node");
        sym_go = gensym("go");
        sym_go8 = gensym("go8");
        sym_bang = gensym("bang");
    }
}

kel_object *bench_node_box() { return kel::box_new("", "bench_node", {}); }

constexpr long calls_per_message = 1000;

// `links` targets connected to the outlet; each iteration one message of
// calls_per_message outlet calls.
void outlet_calls(benchmark::State &state, kel_symbol *sel, long links) {
    kel_object *from = bench_node_box();
    std::vector<kel_object *> targets;
    for (long i = 0; i < links; i++) {
        targets.push_back(bench_node_box());
        kel::box_connect(from, 0, targets.back(), 0);
    }
    kel_atom n = kel::atom_int(calls_per_message);
    for (auto _ : state)
        kel::box_send(from, sel, {&n, 1});
    state.SetItemsProcessed(state.iterations() * calls_per_message);
    kel::box_free(from);
    for (kel_object *t : targets)
        kel::box_free(t);
}

void outlet_int_unlinked(benchmark::State &state) { outlet_calls(state, sym_go, 0); }
void outlet_list8_unlinked(benchmark::State &state) { outlet_calls(state, sym_go8, 0); }
void outlet_int_linked(benchmark::State &state) { outlet_calls(state, sym_go, 1); }

// One top-level message to a box whose handler does nothing.
void message_bang(benchmark::State &state) {
    kel_object *box = bench_node_box();
    for (auto _ : state)
        kel::box_send(box, sym_bang, {});
    kel::box_free(box);
}

} // namespace

void bench_register_host() {
    struct {
        const char *name;
        void (*run)(benchmark::State &);
    } sized[] = {{"list_append", list_append},
                 {"list_next", list_next},
                 {"list_objptr2index", list_objptr2index},
                 {"list_getindex", list_getindex},
                 {"list_insert_chuck", list_insert_chuck},
                 {"list_next_chuck", list_next_chuck}};
    for (auto &f : sized) {
        auto *b = benchmark::RegisterBenchmark(f.name, f.run);
        for (long n : host_sizes)
            b->Arg(n);
    }
    auto *m = benchmark::RegisterBenchmark("list_memory", list_memory)->Iterations(1);
    for (long n : host_sizes)
        m->Arg(n);
    bench_node_setup();
    benchmark::RegisterBenchmark("getbytes_cost", getbytes_cost)->Iterations(1)->Arg(1)->Arg(4)->Arg(16);
    benchmark::RegisterBenchmark("outlet_int_unlinked", outlet_int_unlinked);
    benchmark::RegisterBenchmark("outlet_list8_unlinked", outlet_list8_unlinked);
    benchmark::RegisterBenchmark("outlet_int_linked", outlet_int_linked);
    benchmark::RegisterBenchmark("message_bang", message_bang);
}
