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

#include "bench.h"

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
    state.counters["record_blocks_per_entry"] = records / n;
    state.counters["packed_size"] = (double)entry_size(BENCH_DATA_ATOMS);
    state.counters["built_by_read"] = rec->method == "read" ? 1 : 0;
}

void bench_register_memory() {
    benchmark::RegisterBenchmark("memory", memory_per_entry)->Iterations(1);
}
