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

#include "kel_own.h"

#include <algorithm>
#include <chrono>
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

} // namespace

int main(int argc, char **argv) {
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
    for (long rep = 0; rep < repeats; rep++) {
        auto t = std::chrono::steady_clock::now();
        for (const kel_atom &a : ints)
            kel::box_send(by_int, int_, {&a, 1});
        recall_int.push_back(seconds_since(t) * per_recall);
        t = std::chrono::steady_clock::now();
        for (const kel_atom &a : syms)
            kel::box_send(by_sym, symbol, {&a, 1});
        recall_sym.push_back(seconds_since(t) * per_recall);
        t = std::chrono::steady_clock::now();
        for (long p = 0; p < passes; p++) {
            kel::box_send(by_int, start, {});
            for (long i = 0; i < n; i++)
                kel::box_send(by_int, next, {});
        }
        next_walk.push_back(seconds_since(t) * per_entry);
        t = std::chrono::steady_clock::now();
        for (long p = 0; p < passes; p++)
            kel::box_send(by_int, dump, {});
        dump_walk.push_back(seconds_since(t) * per_entry);
    }
    std::printf("recall_int %.2f\nrecall_sym %.2f\nnext %.2f\ndump %.2f\n", median(recall_int),
                median(recall_sym), median(next_walk), median(dump_walk));
    kel::box_free(by_sym);
    kel::box_free(by_int);
    return 0;
}
