// fixture.cpp -- the sink, the entry data and the shared ledgers.
//
// The front end in use while a figure is taken is the runtime's own default,
// which ignores every outlet message and console line: the sink. Checks (the
// length of a ledger, the console lines of a build) swap in a capturing
// front end for the moment they need it and put the sink back.
//
// Entry data is a fixed function of the entry's index, so the bench's own
// text writer, the module's writer and the baselines all see the same
// atoms. Floats are multiples of powers of two with few digits, so any
// writer gives them back exactly and none of them looks like an integer.

#include "bench.h"

#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"

#include <malloc.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

bench_symbols bench_sym;

static std::string temp_folder;

static const char *const symbol_pool[] = {"red",     "green",  "blue",  "cyan",
                                          "magenta", "yellow", "black", "white"};
constexpr long symbol_pool_size = (long)(sizeof(symbol_pool) / sizeof(symbol_pool[0]));
static kel_symbol *pool_symbols[symbol_pool_size];

// Records what a check needs: console lines and the last integer out of
// outlet 0.
struct capture_frontend : kel::frontend {
    std::vector<std::string> lines;
    long last_int = -1;
    bool got_int = false;
    void outlet_message(kel_object *, long outlet, kel_symbol *sel,
                        std::span<const kel_atom> atoms) override {
        if (outlet == 0 && sel == bench_sym.int_ && atoms.size() == 1 &&
            atoms[0].a_type == KEL_INT) {
            last_int = atoms[0].a_w.w_long;
            got_int = true;
        }
    }
    void console(bool is_error, std::string_view line) override {
        lines.push_back(std::string(is_error ? "error: " : "post: ") + std::string(line));
    }
};

static capture_frontend capture;
static kel::frontend sink;

void bench_setup() {
    bench_sym = {gensym("int"),    gensym("store"), gensym("next"),   gensym("dump"),
                 gensym("length"), gensym("renumber"), gensym("insert"), gensym("delete"),
                 gensym("sort"),   gensym("read"),  gensym("write"),  gensym("clear"),
                 gensym("filetype")};
    for (long i = 0; i < symbol_pool_size; i++)
        pool_symbols[i] = gensym(symbol_pool[i]);
    char pattern[] = "/tmp/vark-bench-XXXXXX";
    if (char *made = mkdtemp(pattern))
        temp_folder = made;
    else
        temp_folder = std::filesystem::temp_directory_path().string();
    kel::set_frontend(&sink);
}

void bench_teardown() {
    std::error_code ec;
    if (temp_folder.rfind("/tmp/vark-bench-", 0) == 0)
        std::filesystem::remove_all(temp_folder, ec);
}

std::string bench_temp_file(const std::string &leaf) { return temp_folder + "/" + leaf; }

// A fixed scramble of the index (Knuth's multiplicative hash).
static uint32_t scramble(long index) { return (uint32_t)((uint64_t)index * 2654435761u); }

void bench_entry_data(long index, kel_atom *out) {
    uint32_t h = scramble(index);
    out[0] = kel::atom_int(index % 1000);
    out[1] = kel::atom_float((double)(index % 1024) * 0.25 + 0.125);
    out[2].a_type = KEL_SYMBOL;
    out[2].a_w.w_sym = pool_symbols[index % symbol_pool_size];
    out[BENCH_SCRAMBLED_ELEMENT - 1] = kel::atom_int((long)(h % 1000000u));
    out[4] = kel::atom_int(-index);
    out[5] = kel::atom_float((double)(h % 256u) * 0.5 + 0.25);
    out[6].a_type = KEL_SYMBOL;
    out[6].a_w.w_sym = pool_symbols[(index / symbol_pool_size) % symbol_pool_size];
    out[7] = kel::atom_int(index * 3);
}

std::vector<kel_atom> bench_entry_message(long index) {
    std::vector<kel_atom> atoms(1 + BENCH_DATA_ATOMS);
    atoms[0] = kel::atom_int(index);
    bench_entry_data(index, atoms.data() + 1);
    return atoms;
}

void bench_text_atom(std::string &out, const kel_atom &a) {
    char buf[64];
    std::to_chars_result r{buf, std::errc{}};
    switch (a.a_type) {
    case KEL_INT:
        r = std::to_chars(buf, buf + sizeof(buf), (long)a.a_w.w_long);
        out.append(buf, r.ptr);
        break;
    case KEL_FLOAT:
        r = std::to_chars(buf, buf + sizeof(buf), a.a_w.w_float);
        out.append(buf, r.ptr);
        break;
    case KEL_SYMBOL:
        out += a.a_w.w_sym->s_name;
        break;
    default:
        break;
    }
}

std::string bench_ledger_text(long n) {
    std::string out;
    kel_atom data[BENCH_DATA_ATOMS];
    for (long i = 1; i <= n; i++) {
        bench_text_atom(out, kel::atom_int(i));
        out += " ,";
        bench_entry_data(i, data);
        for (const kel_atom &a : data) {
            out += ' ';
            bench_text_atom(out, a);
        }
        out += " ;\n";
    }
    return out;
}

void bench_send(kel_object *box, kel_symbol *sel, const std::vector<kel_atom> &atoms) {
    kel::box_send(box, sel, atoms);
}

void bench_send_pumped(kel_object *box, kel_symbol *sel, const std::vector<kel_atom> &atoms) {
    kel::box_send(box, sel, atoms);
    kel::pump();
}

long bench_length(kel_object *box) {
    capture.got_int = false;
    kel::set_frontend(&capture);
    kel::box_send(box, bench_sym.length, {});
    kel::set_frontend(&sink);
    return capture.got_int ? capture.last_int : -1;
}

std::vector<std::string> bench_console_take() {
    std::vector<std::string> out;
    out.swap(capture.lines);
    return out;
}

kel_object *bench_box(const std::string &name) { return kel::box_new(name, "vark", {}); }

long bench_heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return (long)(m.uordblks + m.hblkhd + kel::memory_mapped_bytes());
}

static std::map<long, kel_object *> ledgers;
static std::map<long, bench_build_record> builds;

// Fills an empty box with entries 1..n by reading a text file written by the
// bench; true when the ledger then holds n entries.
static bool fill_by_read(kel_object *box, long n) {
    std::string file = bench_temp_file("build-" + std::to_string(n) + ".txt");
    {
        std::ofstream out(file, std::ios::binary);
        out << bench_ledger_text(n);
    }
    kel::set_frontend(&capture);
    bench_send_pumped(box, bench_sym.read, {kel::atom_sym(file)});
    kel::set_frontend(&sink);
    std::filesystem::remove(file);
    return bench_length(box) == n;
}

// Fills the box with entries 1..n by `store`, one walk per entry.
static void fill_by_store(kel_object *box, long n) {
    bench_send(box, bench_sym.clear);
    for (long i = 1; i <= n; i++)
        bench_send(box, bench_sym.store, bench_entry_message(i));
}

kel_object *bench_ledger(long n, std::string *why) {
    auto found = ledgers.find(n);
    if (found != ledgers.end())
        return found->second;
    bench_build_record rec;
    rec.entries = n;
    long outstanding = kel::memory_outstanding();
    long heap = bench_heap_in_use();
    kel_object *box = bench_box("ledger-" + std::to_string(n));
    if (!box) {
        *why = "cannot make a vark box";
        return nullptr;
    }
    rec.method = "read";
    if (!fill_by_read(box, n)) {
        rec.method = "store";
        fill_by_store(box, n);
    }
    rec.getbytes_bytes = kel::memory_outstanding() - outstanding;
    rec.heap_bytes = bench_heap_in_use() - heap;
    // Large mappings given back (a read's file buffer, an index's old
    // places) go to the system a piece per allocation call: make the calls
    // a patch would make meanwhile, then measure again.
    for (int i = 0; i < 100000; i++) {
        size_t mapped = kel::memory_mapped_bytes();
        freebytes(getbytes(8), 8);
        if (kel::memory_mapped_bytes() >= mapped)
            break;
    }
    rec.heap_settled_bytes = bench_heap_in_use() - heap;
    if (bench_length(box) != n) {
        *why = "the ledger holds " + std::to_string(bench_length(box)) + " entries, not " +
               std::to_string(n);
        kel::box_free(box);
        return nullptr;
    }
    bench_console_take();
    ledgers[n] = box;
    builds[n] = rec;
    return box;
}

kel_object *bench_figure_ledger(benchmark::State &state) {
    std::string why;
    kel_object *box = bench_ledger(state.range(0), &why);
    if (!box)
        state.SkipWithError(why.c_str());
    state.counters["entries"] = (double)state.range(0);
    return box;
}

double bench_seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bench_time_between(benchmark::State &state, kel_object *box, const bench_message &before,
                        const bench_message &timed, const bench_message &after) {
    for (auto _ : state) {
        if (before.sel)
            kel::box_send(box, before.sel, before.atoms);
        auto start = std::chrono::steady_clock::now();
        kel::box_send(box, timed.sel, timed.atoms);
        state.SetIterationTime(bench_seconds_since(start));
        if (after.sel)
            kel::box_send(box, after.sel, after.atoms);
    }
}

const bench_build_record *bench_build_info(long n) {
    auto found = builds.find(n);
    return found == builds.end() ? nullptr : &found->second;
}

std::vector<entry *> bench_entries(kel_object *box) {
    // A vark box's record is the module's vark_object; its ledger's list
    // holds the entry records themselves.
    kel_linklist *list = reinterpret_cast<vark_object *>(box)->ledger->entries;
    std::vector<entry *> out;
    out.reserve((size_t)linklist_getsize(list));
    void *e = linklist_getindex(list, 0);
    while (e) {
        out.push_back(static_cast<entry *>(e));
        void *after = nullptr;
        linklist_next(list, e, &after);
        e = after;
    }
    return out;
}

void bench_register_sized(std::initializer_list<bench_figure> figures, bool manual,
                          benchmark::TimeUnit unit, int repetitions) {
    for (const bench_figure &f : figures) {
        auto *b = benchmark::RegisterBenchmark(f.name, f.run)->Unit(unit);
        if (manual)
            b->UseManualTime();
        if (repetitions)
            b->Repetitions(repetitions);
        for (long n : BENCH_SIZES)
            b->Arg(n);
    }
}
