// main.cpp -- the benchmark program: loads the vark module through the host
// runtime, registers every figure in a fixed order and runs them.
//
// Google Benchmark's own flags pass through (--benchmark_filter,
// --benchmark_format=json, ...); bench/run uses them to make its table.
// `vark_bench --first-store` is the mode the first-store figure runs this
// program in, once per fresh process.

#include "bench.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    // The allocator's books serve the tests' size checks and cost a table
    // slot a block; a host's allocator has none, so they are off here and
    // the memory figure is the module's own cost.
    kel::memory_set_checking(false);
    std::string why;
    if (!kel::load_module(VARK_MODULE_PATH, &why)) {
        std::fprintf(stderr, "vark_bench: cannot load the vark module: %s\n", why.c_str());
        return 1;
    }
    bench_setup();
    if (argc == 2 && std::strcmp(argv[1], "--first-store") == 0) {
        int status = bench_first_store_child();
        bench_teardown();
        return status;
    }
    bench_register_memory();
    bench_register_recall();
    bench_register_walks();
    bench_register_sort();
    bench_register_files();
    bench_register_host();
    bench_register_scale();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_teardown();
    return 0;
}
