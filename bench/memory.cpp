// memory.cpp -- what an entry costs in memory, for a ledger of 100,000
// eight-atom entries, against its packed size.
//
// The figures are taken by the build of the shared ledger (fixture.cpp),
// around it: the growth of the bytes got from the host allocator and not
// given back (the entry records), and the growth of the C heap's bytes in
// use, which also holds the host list's own storage and the allocator's
// headers. The records' own share of the heap is what the host allocator
// says each record's block takes (its slab slot, or its C heap block), so
// what is left of the heap growth is the host's (its list and its
// bookkeeping). The packed size is the entry header and its atoms, nothing
// else.
//
// memory_entry/k is the whole cost of an entry of k data atoms in a ledger
// of a million built by `store`, in its parts: the record's block (its slab
// slot with its share of the slab's books), the host list (its leaves and
// its element map, which a used ledger has) and the index.

#include "bench.h"
#include "object/ledger.h"
#include "object/vark.h"

constexpr long memory_entries = 100000;

static void memory_per_entry(benchmark::State &state) {
    std::string why;
    kel_object *box = bench_ledger(memory_entries, &why);
    if (!box) {
        state.SkipWithError(why.c_str());
        return;
    }
    const bench_build_record *rec = bench_build_info(memory_entries);
    double records = 0;
    for (entry *e : bench_entries(box))
        records += kel::memory_block_bytes(e);
    for (auto _ : state)
        benchmark::DoNotOptimize(rec);
    double n = (double)rec->entries;
    state.counters["entries"] = n;
    state.counters["getbytes_per_entry"] = (double)rec->getbytes_bytes / n;
    state.counters["heap_per_entry"] = (double)rec->heap_bytes / n;
    state.counters["heap_settled_per_entry"] = (double)rec->heap_settled_bytes / n;
    state.counters["record_blocks_per_entry"] = records / n;
    state.counters["packed_size"] = (double)entry_size(BENCH_DATA_ATOMS);
    state.counters["built_by_read"] = rec->method == "read" ? 1 : 0;
}

constexpr long memory_entry_count = 1000000;

static void memory_per_entry_at_a_million(benchmark::State &state) {
    long atoms = state.range(0);
    kel_object *box = bench_box("memory-entry-" + std::to_string(atoms));
    if (!box) {
        state.SkipWithError("cannot make a vark box");
        return;
    }
    std::vector<kel_atom> m(size_t(1 + atoms));
    kel_atom data[BENCH_DATA_ATOMS];
    for (long i = 1; i <= memory_entry_count; i++) {
        m[0] = kel::atom_int(i);
        bench_entry_data(i, data);
        for (long k = 0; k < atoms; k++)
            m[size_t(1 + k)] = data[k % BENCH_DATA_ATOMS];
        kel::box_send(box, bench_sym.store, m);
    }
    ledger *l = reinterpret_cast<vark_object *>(box)->ledger;
    linklist_objptr2index(l->entries, linklist_getindex(l->entries, 0)); // the element map, as a used ledger has it
    double records = 0;
    for (entry *e : bench_entries(box))
        records += kel::memory_block_bytes(e);
    const ledger_index &ix = l->index;
    double index = 9.0 * double(ix.ints.now.capacity + ix.ints.old.capacity + ix.symbols.now.capacity +
                                ix.symbols.old.capacity);
    double list = double(kel::linklist_bytes(l->entries));
    for (auto _ : state)
        benchmark::DoNotOptimize(records);
    double n = double(memory_entry_count);
    state.counters["entries"] = n;
    state.counters["record_per_entry"] = records / n;
    state.counters["list_per_entry"] = list / n;
    state.counters["index_per_entry"] = index / n;
    state.counters["total_per_entry"] = (records + list + index) / n;
    state.counters["packed_size"] = double(entry_size(atoms));
    kel::box_free(box);
}

void bench_register_memory() {
    benchmark::RegisterBenchmark("memory", memory_per_entry)->Iterations(1);
    benchmark::RegisterBenchmark("memory_entry", memory_per_entry_at_a_million)->Iterations(1)->Arg(1)->Arg(4)->Arg(16);
}
