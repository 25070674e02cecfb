// main.cpp -- vark_inprocess: what the messages of the Pd benchmark cost
// with no Pd around them, for bench/pd.py to set beside its Pd figures.
//
//     vark_inprocess FOLDER N RECALLS PASSES REPEATS
//
// Two boxes read FOLDER/v_int.txt and FOLDER/v_sym.txt, the very files the
// Pd run reads, and are sent the messages the glue makes of the Pd
// patch's: `int K` and `symbol kK` for RECALLS keys drawn uniformly from
// 1..N, and PASSES walks of `start` then N times `next`, and PASSES
// `dump`s. Outlets go to the runtime's own front end, which does nothing,
// so a figure is the runtime's and the module's cost alone: what the glue
// adds in Pd is the difference. The allocator keeps its default settings,
// as it does inside Pd.
//
// Each figure is taken REPEATS times, the operations taking turns, and one
// line a figure gives the median in ns per operation (per entry for `next`
// and `dump`): "NAME NS". A failed set-up prints an error line on stderr
// and exits with status 1.
//
//     vark_inprocess --memory FILE N
//
// reads FILE (N entries) into one box and says where the memory it took
// went, per entry, one "NAME BYTES" line a part: the process's resident
// growth; the allocator's slabs (the entry records); the C heap in use
// (the list's leaves, small tables) and freed but kept by it; the
// mappings of the runtime's large tables (index, the list's element map);
// and the mappings freed but not yet given back, which the allocator
// returns a piece at a time at its next calls (the file's buffer). The
// resident figure is what the Pd benchmark measures inside Pd, where the
// same runtime reads the same file.

#include "kel_own.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// What the console said during the set-up, for its error message.
struct quiet_frontend : kel::frontend {
    std::string said;
    long length = -1;
    void console(bool, std::string_view line) override {
        said.append(line);
        said += '\n';
    }
    void outlet_message(kel_object *, long outlet, kel_symbol *sel,
                        std::span<const kel_atom> atoms) override {
        if (outlet == 0 && sel == gensym("int") && atoms.size() == 1 &&
            atoms[0].a_type == KEL_INT)
            length = long(atoms[0].a_w.w_long);
    }
};

quiet_frontend quiet;
kel::frontend sink;

// A box of the named ledger filled from the file; null (and why) when it
// does not then hold n entries.
kel_object *filled_box(const std::string &ledger, const std::string &file, long n,
                       std::string *why) {
    kel::set_frontend(&quiet);
    kel_atom name = kel::atom_sym(ledger);
    kel_object *box = kel::box_new("", "vark", {&name, 1});
    if (box) {
        kel_atom path = kel::atom_sym(file);
        kel::box_send(box, gensym("read"), {&path, 1});
        kel::pump();
        quiet.length = -1;
        kel::box_send(box, gensym("length"), {});
    }
    kel::set_frontend(&sink);
    if (!box || quiet.length != n) {
        *why = "cannot fill a box from " + file + " (length " + std::to_string(quiet.length) +
               "): " + quiet.said;
        return nullptr;
    }
    return box;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

long positive(const char *text) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    return (end && *end == '\0' && v > 0) ? v : 0;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// What the process holds, in bytes.
struct holdings {
    double resident, slabs, regions, mapped, heap_used, heap_free;
};

holdings holdings_now() {
    struct mallinfo2 m = mallinfo2();
    return {double(resident_kib()) * 1024.0,
            double(kel::memory_slab_count()) * 65536.0,
            double(kel::memory_region_count()) * double(2 << 20),
            double(kel::memory_mapped_bytes()),
            double(m.uordblks + m.hblkhd),
            double(m.fordblks)};
}

int memory_parts(const std::string &file, long n) {
    kel::frontend *fe = &quiet;
    kel::set_frontend(fe);
    kel_atom name = kel::atom_sym("mem");
    kel_object *box = kel::box_new("", "vark", {&name, 1});
    if (!box) {
        std::fprintf(stderr, "vark_inprocess: no box: %s\n", quiet.said.c_str());
        return 1;
    }
    holdings before = holdings_now();
    kel_atom path = kel::atom_sym(file);
    kel::box_send(box, gensym("read"), {&path, 1});
    kel::pump();
    holdings after = holdings_now();
    // Allocator calls give queued mappings back, a piece each.
    size_t mapped = kel::memory_mapped_bytes();
    for (int i = 0; i < 100000; i++) {
        freebytes(getbytes(16), 16);
        size_t now = kel::memory_mapped_bytes();
        if (now == mapped && i > 16)
            break;
        mapped = now;
    }
    double pending = after.mapped - double(kel::memory_mapped_bytes());
    double per = 1.0 / double(n);
    double tables = (after.mapped - before.mapped) - (after.regions - before.regions) - pending;
    std::printf("resident %.1f\nslabs %.1f\nheap_in_use %.1f\nheap_free_kept %.1f\n"
                "tables %.1f\nunmap_pending %.1f\n",
                (after.resident - before.resident) * per, (after.slabs - before.slabs) * per,
                (after.heap_used - before.heap_used) * per,
                (after.heap_free - before.heap_free) * per, tables * per, pending * per);
    kel::set_frontend(&sink);
    kel::box_free(box);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::string(argv[1]) == "--memory") {
        long entries = argc == 4 ? positive(argv[3]) : 0;
        if (!entries) {
            std::fprintf(stderr, "usage: vark_inprocess --memory FILE N\n");
            return 2;
        }
        std::string why;
        if (!kel::load_module(VARK_MODULE_PATH, &why)) {
            std::fprintf(stderr, "vark_inprocess: cannot load the vark module: %s\n", why.c_str());
            return 1;
        }
        return memory_parts(argv[2], entries);
    }
    long n = argc == 6 ? positive(argv[2]) : 0, recalls = argc == 6 ? positive(argv[3]) : 0;
    long passes = argc == 6 ? positive(argv[4]) : 0, repeats = argc == 6 ? positive(argv[5]) : 0;
    if (!n || !recalls || !passes || !repeats) {
        std::fprintf(stderr, "usage: vark_inprocess FOLDER N RECALLS PASSES REPEATS\n");
        return 2;
    }
    std::string folder = argv[1], why;
    if (!kel::load_module(VARK_MODULE_PATH, &why)) {
        std::fprintf(stderr, "vark_inprocess: cannot load the vark module: %s\n", why.c_str());
        return 1;
    }
    kel_object *by_int = filled_box("bench_int", folder + "/v_int.txt", n, &why);
    kel_object *by_sym = by_int ? filled_box("bench_sym", folder + "/v_sym.txt", n, &why) : nullptr;
    if (!by_sym) {
        std::fprintf(stderr, "vark_inprocess: %s\n", why.c_str());
        return 1;
    }

    // The keys, made before any timing as Pd's loop makes them outside
    // what is set against this.
    std::mt19937_64 rng(7);
    std::vector<kel_atom> ints(static_cast<size_t>(recalls)), syms(static_cast<size_t>(recalls));
    for (long i = 0; i < recalls; i++) {
        long k = long(rng() % uint64_t(n)) + 1;
        ints[size_t(i)] = kel::atom_int(k);
        syms[size_t(i)] = kel::atom_sym("k" + std::to_string(k));
    }
    kel_symbol *int_ = gensym("int"), *symbol = gensym("symbol"), *start = gensym("start"),
               *next = gensym("next"), *dump = gensym("dump");
    std::vector<double> recall_int, recall_sym, next_walk, dump_walk;
    double per_entry = 1e9 / double(n * passes), per_recall = 1e9 / double(recalls);
    // One turn of every figure; `counted`: its times are kept.
    auto turn = [&](bool counted) {
        auto t = std::chrono::steady_clock::now();
        auto keep = [&](std::vector<double> &into, double scale) {
            if (counted)
                into.push_back(seconds_since(t) * scale);
            t = std::chrono::steady_clock::now();
        };
        for (const kel_atom &a : ints)
            kel::box_send(by_int, int_, {&a, 1});
        keep(recall_int, per_recall);
        for (const kel_atom &a : syms)
            kel::box_send(by_sym, symbol, {&a, 1});
        keep(recall_sym, per_recall);
        for (long p = 0; p < passes; p++) {
            kel::box_send(by_int, start, {});
            for (long i = 0; i < n; i++)
                kel::box_send(by_int, next, {});
        }
        keep(next_walk, per_entry);
        for (long p = 0; p < passes; p++)
            kel::box_send(by_int, dump, {});
        keep(dump_walk, per_entry);
    };
    // Untimed turns first, for at least a fifth of a second: a core that
    // was idle runs slow for a while, and a small ledger's turn takes a
    // few milliseconds.
    auto warm = std::chrono::steady_clock::now();
    do
        turn(false);
    while (seconds_since(warm) < 0.2);
    for (long rep = 0; rep < repeats; rep++)
        turn(true);
    std::printf("recall_int %.2f\nrecall_sym %.2f\nnext %.2f\ndump %.2f\n", median(recall_int),
                median(recall_sym), median(next_walk), median(dump_walk));
    kel::box_free(by_sym);
    kel::box_free(by_int);
    return 0;
}
