// Tests of the ledger text format: lines of index atoms, comma, data atoms,
// semicolon, read from files and written back.
#include "file_fixture.h"
#include "module/store_fixture.h" // entry_most_atoms: the longest line an entry holds

#include <gtest/gtest.h>

#include <algorithm>

using filefix::file_atoms;
using filefix::put;
using filefix::temp_dir;
using filefix::text_atoms;

namespace {

// A box on a ledger named `ledger_name` (or unnamed when empty) that skips
// the file search at creation.
kel_object *make_box(const std::string &box, const std::string &ledger_name) {
    return harness::make(box, ledger_name.empty() ? "" : ledger_name + " 1");
}

// Reads `file` into the box's ledger and returns the console lines of the
// read (its bang included).
std::vector<std::string> read_into(kel_object *box, const std::string &file) {
    harness::take();
    harness::send(box, "read " + file);
    kel::pump();
    return harness::take();
}

// Writes the box's ledger as text to `file`.
void write_from(kel_object *box, const std::string &file) {
    harness::send(box, "write " + file);
    kel::pump();
}

struct parse_case {
    const char *text;
    std::vector<std::string> console; // lines printed by the parse
    const char *kept;                 // the entries afterwards, written as text
};

} // namespace

TEST(text_format, parse_table) {
    const std::vector<parse_case> cases = {
        {"", {"post: vark: finished, 0 lines"}, ""},
        {", a b ;", {"post: vark: finished, 1 lines"}, ", a b ;"},
        {"1 2 , a ;", {"post: vark: finished, 1 lines"}, "2 , a ;"},
        {"foo 3 , a ;", {"post: vark: finished, 1 lines"}, "3 foo , a ;"},
        {"foo bar , a ;", {"post: vark: finished, 1 lines"}, "bar , a ;"},
        {"5 , ;", {"post: vark: finished, 1 lines"}, "5 , ;"},
        {"1 , $1 a $2 ;", {"post: vark: finished, 1 lines"}, "1 , $1 a $2 ;"},
        {"1 , a ; 2", {"post: vark: finished, 1 lines"}, "1 , a ;"},
        {"1.5 , a ;", {"error: vark: notes: errors in text file in line 1"}, ""},
        {";", {"error: vark: notes: errors in text file in line 1"}, ""},
        {"1 , a , b ;", {"error: vark: notes: errors in text file in line 1"}, ""},
        {"$1 , a ;", {"error: vark: notes: errors in text file in line 1"}, ""},
        {"1 , a ; 2 , b", {"error: vark: notes: errors in text file in line 2"}, "1 , a ;"},
        {"1 , a ; 2 , b ; 3 ;", {"error: vark: notes: errors in text file in line 3"},
         "1 , a ; 2 , b ;"},
        {"1 , a ;\n2 , b\nc ;\n3 , 4.5 ;", {"post: vark: finished, 3 lines"},
         "1 , a ; 2 , b c ; 3 , 4.5 ;"},
    };
    temp_dir dir;
    // The same atoms from a text file and from a file in the binary form,
    // which the host reads into a message buffer.
    for (bool binary : {false, true}) {
        for (const parse_case &c : cases) {
            SCOPED_TRACE(std::string(binary ? "binary: " : "text: ") + c.text);
            kel_object *box = make_box("b", "notes");
            ASSERT_NE(box, nullptr);
            harness::send(box, "store 99 old"); // replaced by every read
            const std::string in = dir.at(binary ? "in.kelb" : "in.txt");
            if (binary) {
                const std::string text = c.text;
                kel_handle h = sysmem_newhandle((long)text.size());
                std::copy(text.begin(), text.end(), *h);
                void *bb = binbuf_new();
                ASSERT_EQ(binbuf_text(bb, h, (long)text.size()), 0);
                ASSERT_EQ(binbuf_write(bb, "in.kelb", kel::path_id_of(dir.path), 1), 0);
                freeobject(bb);
                sysmem_freehandle(h);
            } else {
                put(in, c.text);
            }
            auto events = read_into(box, in);
            std::vector<std::string> expected = c.console;
            expected.push_back("b.2: bang");
            EXPECT_EQ(events, expected);
            write_from(box, dir.at("out.txt"));
            EXPECT_EQ(file_atoms(dir.at("out.txt")), text_atoms(c.kept));
            kel::box_free(box);
        }
    }
}

TEST(text_format, error_line_names_the_ledger_not_the_file) {
    temp_dir dir;
    put(dir.at("scores.txt"), "1 , a ;\n1.5 , b ;\n");
    kel_object *unnamed = make_box("u", "");
    EXPECT_EQ(read_into(unnamed, dir.at("scores.txt")),
              (std::vector<std::string>{"error: vark: Untitled: errors in text file in line 2", "u.2: bang"}));
    kel_object *named = make_box("n", "notes");
    EXPECT_EQ(read_into(named, dir.at("scores.txt")),
              (std::vector<std::string>{"error: vark: notes: errors in text file in line 2", "n.2: bang"}));
    kel::box_free(unnamed);
    kel::box_free(named);
}

// Every kind of entry, from a text file and from messages with symbols that
// need quoting, comes back the same in the same order from both file forms.
TEST(text_format, round_trip_every_kind_of_entry_in_both_forms) {
    temp_dir dir;
    const std::string source = "1 , 10 20 ;\n"
                               "foo , a 2.5 ;\n"
                               "3 bar , x -7 ;\n"
                               ", no index ;\n"
                               "7 , ;\n"
                               "baz , ;\n"
                               ", ;\n"
                               "8 , $1 $2 x ;\n"
                               "-2147483648 , 2147483647 -0.125 ;\n"
                               "1 , again ;\n";
    put(dir.at("source.txt"), source);
    kel_object *box = make_box("b", "round");
    read_into(box, dir.at("source.txt"));
    // Symbols that the text form must quote or escape to keep them whole.
    const std::vector<std::vector<kel_atom>> tricky = {
        {kel::atom_sym("a b"), kel::atom_sym("1"), kel::atom_sym(";"), kel::atom_sym(",")},
        {kel::atom_sym("$1"), kel::atom_sym(""), kel::atom_sym("x\\y"), kel::atom_sym("\"q\"")},
    };
    std::vector<kel_atom> with_sym = {kel::atom_sym("odd index")};
    with_sym.insert(with_sym.end(), tricky[0].begin(), tricky[0].end());
    kel::box_send(box, gensym("store"), with_sym);
    std::vector<kel_atom> with_both = {kel::atom_sym("2.5"), kel::atom_int(40)};
    with_both.insert(with_both.end(), tricky[1].begin(), tricky[1].end());
    kel::box_send(box, gensym("nstore"), with_both);

    auto before = filefix::dump(box);
    ASSERT_FALSE(before.empty());
    write_from(box, dir.at("first.txt"));
    auto first = file_atoms(dir.at("first.txt"));
    // The text file's own lines come first, as they were read.
    std::vector<std::string> plain = text_atoms(source);
    ASSERT_GT(first.size(), plain.size());
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + (long)plain.size()), plain);

    struct form {
        const char *name;
        std::vector<std::string> setup; // messages before the write
        std::function<void()> answer;   // dialog answers, if any
        std::string message;
    };
    const std::string binary = dir.at("binary.kelb"), text = dir.at("text.txt");
    const std::string dialog_bin = dir.at("dialog.kelb"), dialog_text = dir.at("dialog.txt");
    std::vector<form> forms = {
        {"named text", {}, nullptr, "write " + text},
        {"named binary (override)", {"filetype kelb"}, nullptr, "write " + binary},
        {"dialog binary",
         {"filetype"},
         [&] { harness::rec().save_answers.push_back({dialog_bin, KEL_TYPE_KELB}); },
         "write"},
        {"dialog text",
         {"filetype"},
         [&] { harness::rec().save_answers.push_back({dialog_text, KEL_TYPE_TEXT}); },
         "write"},
    };
    for (const form &f : forms) {
        SCOPED_TRACE(f.name);
        for (const std::string &m : f.setup)
            harness::send(box, m);
        if (f.answer)
            f.answer();
        harness::send(box, f.message);
        kel::pump();
        harness::send(box, "filetype");
        harness::send(box, "clear");
        EXPECT_TRUE(filefix::dump(box).empty());
        // Read back through the same file the write named or chose.
        harness::send(box, "readagain");
        kel::pump();
        EXPECT_EQ(filefix::dump(box), before);
        write_from(box, dir.at("again.txt"));
        EXPECT_EQ(file_atoms(dir.at("again.txt")), first);
    }
    // The two binary writes really are in the binary form.
    EXPECT_NE(filefix::get(binary), filefix::get(text));
    EXPECT_NE(filefix::get(dialog_bin), filefix::get(dialog_text));
    EXPECT_EQ(filefix::get(dialog_text), filefix::get(text));
    kel::box_free(box);
}

// Lines longer than the parse's first buffer are read whole; a line longer
// than an entry can hold stops the parse at that line.
TEST(text_format, long_lines) {
    temp_dir dir;
    auto line_of = [](long index, long atoms) {
        std::string s = std::to_string(index) + " ,";
        for (long i = 0; i < atoms; i++)
            s += " " + std::to_string(i);
        return s + " ;\n";
    };
    const long outstanding = kel::memory_outstanding(), mismatches = kel::memory_size_mismatches();
    kel_object *box = make_box("b", "long");
    for (long n : {1500L, 1501L, 4000L, store_test::entry_most_atoms}) {
        SCOPED_TRACE(n);
        put(dir.at("long.txt"), line_of(1, 2) + line_of(2, n) + line_of(3, 1));
        EXPECT_EQ(read_into(box, dir.at("long.txt")),
                  (std::vector<std::string>{"post: vark: finished, 3 lines", "b.2: bang"}));
        harness::send(box, "nth 2 " + std::to_string(n)); // the last atom, counted from 1
        EXPECT_EQ(harness::take(), (std::vector<std::string>{"b.0: int " + std::to_string(n - 1)}));
    }
    const std::string most = std::to_string(store_test::entry_most_atoms);
    put(dir.at("long.txt"), line_of(1, 2) + line_of(2, store_test::entry_most_atoms + 1) + line_of(3, 1));
    EXPECT_EQ(read_into(box, dir.at("long.txt")),
              (std::vector<std::string>{"error: vark: long: errors in text file in line 2",
                                        "error: vark: long: line 2 holds " + std::to_string(store_test::entry_most_atoms + 1) +
                                            " data atoms, more than an entry holds (at most " + most + ")",
                                        "b.2: bang"}));
    // Counted to the line's end, also when it has none.
    put(dir.at("long.txt"), line_of(1, 2) + line_of(2, 1000000).substr(0, line_of(2, 1000000).size() - 2));
    EXPECT_EQ(read_into(box, dir.at("long.txt")),
              (std::vector<std::string>{"error: vark: long: errors in text file in line 2",
                                        "error: vark: long: line 2 holds 1000000 data atoms, more than an "
                                        "entry holds (at most " + most + ")",
                                        "b.2: bang"}));
    write_from(box, dir.at("out.txt"));
    EXPECT_EQ(file_atoms(dir.at("out.txt")), text_atoms(line_of(1, 2)));
    kel::box_free(box);
    // Every block, the grown line buffers included, went back at its size.
    EXPECT_EQ(kel::memory_outstanding(), outstanding);
    EXPECT_EQ(kel::memory_size_mismatches(), mismatches);
}

// A binary file with a line longer than an entry holds can't have come from
// a ledger: it is refused whole as damaged, and the entries stay. A line of
// the most an entry holds is read.
TEST(text_format, binary_line_longer_than_an_entry_is_a_damaged_file) {
    temp_dir dir;
    short path = kel::path_id_of(dir.path);
    // Line 1 holds one data atom, line 2 `atoms` of them.
    auto write_binary = [&](const std::string &name, long atoms) {
        void *bb = binbuf_new();
        kel_atom lead[] = {kel::atom_int(1), kel::atom_sym(","), kel::atom_int(5)};
        lead[1].a_type = KEL_COMMA;
        binbuf_insert(bb, nullptr, 3, lead);
        lead[0] = kel::atom_int(2);
        binbuf_append(bb, nullptr, 2, lead);
        std::vector<kel_atom> chunk;
        for (long done = 0; done < atoms; done += (long)chunk.size()) {
            chunk.assign((size_t)std::min(atoms - done, 30000L), kel::atom_int(7));
            binbuf_append(bb, nullptr, (short)chunk.size(), chunk.data());
        }
        binbuf_insert(bb, nullptr, 0, nullptr);
        EXPECT_EQ(binbuf_write(bb, name.c_str(), path, 1), 0);
        freeobject(bb);
    };
    kel_object *box = make_box("b", "binlong");
    harness::send(box, "store 9 keep");
    for (long n : {store_test::entry_most_atoms + 1, 1000000L}) {
        SCOPED_TRACE(n);
        write_binary("long.kelb", n);
        EXPECT_EQ(read_into(box, dir.at("long.kelb")),
                  (std::vector<std::string>{"error: vark: error reading long.kelb", "b.2: bang"}));
        EXPECT_EQ(filefix::dump(box), (std::vector<std::string>{"b.1: int 9", "b.0: symbol keep"}));
    }
    write_binary("most.kelb", store_test::entry_most_atoms);
    EXPECT_EQ(read_into(box, dir.at("most.kelb")),
              (std::vector<std::string>{"post: vark: finished, 2 lines", "b.2: bang"}));
    harness::send(box, "length");
    EXPECT_EQ(harness::take(), (std::vector<std::string>{"b.0: int 2"}));
    kel::box_free(box);
}

// The line counter does not wrap: more lines than a 16-bit number holds.
TEST(text_format, many_lines_are_counted_wide) {
    temp_dir dir;
    const long lines = 70000;
    std::string text;
    for (long i = 0; i < lines; i++)
        text += std::to_string(i) + " , x ;\n";
    put(dir.at("many.txt"), text);
    kel_object *box = make_box("b", "many");
    EXPECT_EQ(read_into(box, dir.at("many.txt")),
              (std::vector<std::string>{"post: vark: finished, 70000 lines", "b.2: bang"}));
    harness::send(box, "length");
    EXPECT_EQ(harness::take(), (std::vector<std::string>{"b.0: int 70000"}));
    put(dir.at("many.txt"), text + "1.5 , y ;\n");
    EXPECT_EQ(read_into(box, dir.at("many.txt")),
              (std::vector<std::string>{"error: vark: many: errors in text file in line 70001", "b.2: bang"}));
    harness::send(box, "length");
    EXPECT_EQ(harness::take(), (std::vector<std::string>{"b.0: int 70000"}));
    kel::box_free(box);
}
