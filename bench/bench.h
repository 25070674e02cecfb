// bench.h -- what the benchmark files share: the sink, the ledgers under
// test, the entry data and the baselines' records.
//
// Every figure drives the vark module through the host runtime exactly as a
// patch would: messages go in through box_send, outlets go to a front end
// that does nothing. Each size is built once (from a text file the bench
// writes itself, falling back to stores) and shared by every benchmark; a
// benchmark that changes a ledger puts it back before it ends.
//
// The baselines work on the very entry records of a ledger: bench_entries
// copies the ledger's list into a std::vector of the same pointers, so a
// vector step and a list step touch the same memory.
#pragma once

#include "kel_own.h"
#include "store/entry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Data atoms of every benchmark entry.
constexpr long BENCH_DATA_ATOMS = 8;
// The sizes every size-dependent figure is taken at.
constexpr long BENCH_SIZES[] = {1000, 10000, 100000};
// The 1-based data element that holds a scrambled integer (sorting by it
// shuffles the ledger).
constexpr long BENCH_SCRAMBLED_ELEMENT = 4;

// Symbols the benchmark sends, made once.
struct bench_symbols {
    kel_symbol *int_, *store, *next, *dump, *length, *renumber, *insert, *del, *sort,
        *read, *write, *clear, *filetype;
};
extern bench_symbols bench_sym;

// Makes the symbols and the temporary folder. Call once after the module
// is loaded.
void bench_setup();
// Removes the temporary folder.
void bench_teardown();
// A file name in the temporary folder.
std::string bench_temp_file(const std::string &leaf);

// The data atoms of entry `index` (1-based): four integers, two floats and
// two symbols from a small set, element BENCH_SCRAMBLED_ELEMENT scrambled.
void bench_entry_data(long index, kel_atom *out);
// The message atoms of `store index data...` (or `insert`): the index, then
// the data.
std::vector<kel_atom> bench_entry_message(long index);
// The ledger text of entries 1..n as the line format writes it
// ("index , data ;"), made by the bench itself.
std::string bench_ledger_text(long n);

// Appends one atom as the line format writes it: integers and floats by
// std::to_chars (floats in their shortest form), symbols by their text.
void bench_text_atom(std::string &out, const kel_atom &a);

// Sends a message to a box; outlets go to the sink.
void bench_send(kel_object *box, kel_symbol *sel, const std::vector<kel_atom> &atoms = {});
// Sends and then runs the deferred work (read and write are deferred).
void bench_send_pumped(kel_object *box, kel_symbol *sel, const std::vector<kel_atom> &atoms = {});
// The ledger's `length`, read through a capturing front end; -1 when the
// box sends no integer.
long bench_length(kel_object *box);
// Console lines printed since the last call (captured while checking).
std::vector<std::string> bench_console_take();

// A new box of class vark with a private ledger; null when creation failed.
kel_object *bench_box(const std::string &name);

// The shared ledger of entries 1..n in index order; null when it could not
// be built (the reason is in *why).
kel_object *bench_ledger(long n, std::string *why);
// The shared ledger of state.range(0) entries for a figure, its size set as
// the "entries" counter; null, and the figure skipped, when it cannot be
// built.
kel_object *bench_figure_ledger(benchmark::State &state);
// How that ledger was built ("read" or "store") and the allocator's view of
// it, taken around the build.
struct bench_build_record {
    std::string method;
    long entries = 0;
    long getbytes_bytes = 0; // memory_outstanding growth
    long heap_bytes = 0;     // bytes in use in the C heap and host mappings, growth
    long heap_settled_bytes = 0; // the same once mappings being given back are back
};
const bench_build_record *bench_build_info(long n);

// A message for bench_time_between; a null selector stands for none.
struct bench_message {
    kel_symbol *sel = nullptr;
    std::vector<kel_atom> atoms;
};
// Each iteration sends `before`, then `timed` under the figure's manual
// timing, then `after`: the untimed messages put the ledger back.
void bench_time_between(benchmark::State &state, kel_object *box, const bench_message &before,
                        const bench_message &timed, const bench_message &after);
// Seconds since `start`, for figures that time themselves.
double bench_seconds_since(std::chrono::steady_clock::time_point start);

// The ledger's entry records, in list order (the baselines' input).
std::vector<entry *> bench_entries(kel_object *box);

// Bytes the C heap has in use now (all allocations, the allocator's own
// headers included), with what the host allocator maps beside it (its slab
// regions, large handle data).
long bench_heap_in_use();

// One figure: its name and its function, registered at every size.
struct bench_figure {
    const char *name;
    void (*run)(benchmark::State &);
};
// Registers the figures at every size of BENCH_SIZES, reporting in `unit`;
// `manual`: the figure times itself (SetIterationTime). `repetitions` other
// than 0 overrides --benchmark_repetitions (for figures that take seconds).
void bench_register_sized(std::initializer_list<bench_figure> figures, bool manual,
                          benchmark::TimeUnit unit, int repetitions = 0);

// Registration of each group, in the order they run.
void bench_register_recall();
void bench_register_walks();
void bench_register_sort();
void bench_register_files();
void bench_register_memory();
void bench_register_host();
void bench_register_scale();

// The program's first-store mode (`vark_bench --first-store`), run by the
// scale_first_store figure in fresh processes: with the module loaded,
// makes a box, times its first stores one by one and prints them. Returns
// the exit status.
int bench_first_store_child();
