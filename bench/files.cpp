// files.cpp -- `write` and `read` of a text file and of a binary file of n
// entries, against the floors of parsing and writing.
//
// The parse floor splits the very bytes that `read` reads and converts the
// numbers with std::from_chars, into a reused atom buffer; it makes no
// symbols, no entries and opens no file. The write floor puts the same
// records' atoms into a buffer with std::to_chars. Each floor runs once
// before it is timed, so its buffer is grown and paged in: a floor pays
// for none of that, whatever the size. Two more figures show
// the file system's share: reading the file whole, and writing the bytes
// through a temporary file, fsync and a rename as the host does.
//
// Each figure sends the message and then runs the deferred work, since the
// module reads and writes only when the host runs its deferred queue. A
// read replaces all entries; the `clear` before it is not timed, so the
// figure is the read and the parse alone.

#include "bench.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

static std::string text_file(long n) { return bench_temp_file("text-" + std::to_string(n) + ".txt"); }
static std::string binary_file(long n) {
    return bench_temp_file("binary-" + std::to_string(n) + ".kelb");
}

static long file_size(const std::string &file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    return ec ? -1 : (long)size;
}

static std::string file_bytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes the ledger with `write file`, the file type override set to
// `type` for the figure ("" leaves it clear).
static void write_figure(benchmark::State &state, const std::string &file, const char *type) {
    kel_object *box = bench_figure_ledger(state);
    if (!box)
        return;
    if (*type)
        bench_send(box, bench_sym.filetype, {kel::atom_sym(type)});
    std::vector<kel_atom> name = {kel::atom_sym(file)};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bench_send_pumped(box, bench_sym.write, name);
        state.SetIterationTime(bench_seconds_since(start));
    }
    bench_send(box, bench_sym.filetype);
    long size = file_size(file);
    state.counters["bytes"] = (double)size;
    if (size <= 0)
        state.SkipWithError("write made no file");
}

static void write_text(benchmark::State &state) { write_figure(state, text_file(state.range(0)), ""); }
static void write_binary(benchmark::State &state) {
    write_figure(state, binary_file(state.range(0)), "kelb");
}

// Reads `file` into a box of its own; when the file is not there (the
// module wrote none) the bench's own text takes its place, and the counter
// module_file says which it was.
static void read_figure(benchmark::State &state, const std::string &file, bool binary) {
    long n = state.range(0);
    state.counters["entries"] = (double)n;
    bool module_file = file_size(file) > 0;
    if (!module_file) {
        if (binary) {
            state.SkipWithError("no binary file: write made none");
            return;
        }
        std::ofstream out(file, std::ios::binary);
        out << bench_ledger_text(n);
    }
    state.counters["module_file"] = module_file ? 1 : 0;
    state.counters["bytes"] = (double)file_size(file);
    kel_object *box = bench_box(std::string(binary ? "read-binary-" : "read-text-") +
                                std::to_string(n));
    if (!box) {
        state.SkipWithError("cannot make a vark box");
        return;
    }
    std::vector<kel_atom> name = {kel::atom_sym(file)};
    for (auto _ : state) {
        bench_send(box, bench_sym.clear);
        auto start = std::chrono::steady_clock::now();
        bench_send_pumped(box, bench_sym.read, name);
        state.SetIterationTime(bench_seconds_since(start));
    }
    long got = bench_length(box);
    kel::box_free(box);
    if (got != n)
        state.SkipWithError(("read made " + std::to_string(got) + " entries").c_str());
}

static void read_text(benchmark::State &state) { read_figure(state, text_file(state.range(0)), false); }
static void read_binary(benchmark::State &state) {
    read_figure(state, binary_file(state.range(0)), true);
}

static bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The parse floor: atoms from text, numbers by std::from_chars, symbols
// left unmade.
static void floor_tokenize(std::string_view text, std::vector<kel_atom> &out) {
    out.clear();
    const char *p = text.data(), *end = p + text.size();
    while (p < end) {
        if (is_blank(*p)) {
            p++;
            continue;
        }
        kel_atom a;
        a.a_w.w_long = 0;
        if (*p == ';' || *p == ',') {
            a.a_type = *p == ';' ? KEL_SEMI : KEL_COMMA;
            p++;
        } else {
            const char *s = p;
            while (p < end && !is_blank(*p) && *p != ';' && *p != ',')
                p++;
            long v;
            float f;
            if (auto r = std::from_chars(s, p, v); r.ec == std::errc{} && r.ptr == p) {
                a.a_type = KEL_INT;
                a.a_w.w_long = (int32_t)v;
            } else if (auto q = std::from_chars(s, p, f); q.ec == std::errc{} && q.ptr == p) {
                a.a_type = KEL_FLOAT;
                a.a_w.w_float = f;
            } else {
                a.a_type = KEL_SYMBOL;
                a.a_w.w_sym = nullptr;
            }
        }
        out.push_back(a);
    }
}

static void parse_floor(benchmark::State &state) {
    long n = state.range(0);
    state.counters["entries"] = (double)n;
    std::string file = text_file(n);
    std::string text = file_size(file) > 0 ? file_bytes(file) : bench_ledger_text(n);
    std::vector<kel_atom> atoms;
    floor_tokenize(text, atoms); // a floor: its buffer grown and paged in before
    for (auto _ : state) {
        floor_tokenize(text, atoms);
        benchmark::DoNotOptimize(atoms.data());
    }
    state.counters["bytes"] = (double)text.size();
    state.counters["atoms"] = (double)atoms.size();
}

// The write floor: each record's index and atoms as text into one buffer.
static void write_floor_pass(const std::vector<entry *> &v, std::string &out) {
    out.clear();
    char buf[64];
    for (const entry *e : v) {
        out.append(buf, std::to_chars(buf, buf + sizeof(buf), (long)e->int_index).ptr);
        out += " , ";
        const kel_atom *atoms = entry_atoms(e);
        for (long i = 0; i < e->count; i++) {
            bench_text_atom(out, atoms[i]);
            out += ' ';
        }
        out += ";\n";
    }
}

static void write_floor(benchmark::State &state) {
    kel_object *box = bench_figure_ledger(state);
    if (!box)
        return;
    std::vector<entry *> v = bench_entries(box);
    std::string out;
    write_floor_pass(v, out); // a floor: its buffer grown and paged in before
    for (auto _ : state) {
        write_floor_pass(v, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = (double)out.size();
}

// The file system's share: the text file read whole, and its bytes written
// through a temporary file and a rename, the folder then flushed.
static void io_read(benchmark::State &state) {
    long n = state.range(0);
    state.counters["entries"] = (double)n;
    std::string file = text_file(n);
    if (file_size(file) <= 0) {
        state.SkipWithError("no text file");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(file_bytes(file).size());
}

static void io_write(benchmark::State &state) {
    long n = state.range(0);
    state.counters["entries"] = (double)n;
    std::string file = text_file(n);
    std::string bytes = file_size(file) > 0 ? file_bytes(file) : bench_ledger_text(n);
    std::string scratch = bench_temp_file("io-" + std::to_string(n) + ".txt");
    std::string temporary = scratch + ".tmp";
    std::string folder = std::filesystem::path(scratch).parent_path().string();
    for (auto _ : state) {
        std::FILE *f = std::fopen(temporary.c_str(), "wb");
        if (!f) {
            state.SkipWithError("cannot write in the temporary folder");
            return;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
        fsync(fileno(f));
        std::fclose(f);
        std::rename(temporary.c_str(), scratch.c_str());
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
}

// The file figures at a million entries, where one takes about a second:
// each runs once per repetition.
static void register_largest(std::initializer_list<bench_figure> figures, bool manual) {
    for (const bench_figure &f : figures) {
        auto *b = benchmark::RegisterBenchmark(f.name, f.run)
                      ->Unit(benchmark::kMillisecond)
                      ->Iterations(1)
                      ->Arg(1000000);
        if (manual)
            b->UseManualTime();
    }
}

void bench_register_files() {
    // Writes first: the reads and the floors use the files they make.
    std::initializer_list<bench_figure> timed = {{"write_text", write_text},
                                                 {"write_binary", write_binary},
                                                 {"read_text", read_text},
                                                 {"read_binary", read_binary}};
    std::initializer_list<bench_figure> floors = {{"parse.floor", parse_floor},
                                                  {"write.floor", write_floor},
                                                  {"io_read", io_read},
                                                  {"io_write", io_write}};
    bench_register_sized(timed, true, benchmark::kMillisecond);
    bench_register_sized(floors, false, benchmark::kMillisecond);
    register_largest(timed, true);
    register_largest(floors, false);
}
