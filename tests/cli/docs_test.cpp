// docs_test.cpp -- the examples of docs/formats.md are what kel writes.
//
// The page is meant for someone writing a reader elsewhere, so its worked
// examples must stay true: each is taken from the page and compared with
// the file kel writes for the same content.
#include "session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string page() {
    std::ifstream in(DOCS_DIR "/formats.md");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The indented block that follows the line holding `lead`, without its
// indentation; empty when there is none.
std::vector<std::string> block_after(const std::string &text, std::string_view lead) {
    std::vector<std::string> lines;
    size_t at = text.find(lead);
    if (at == std::string::npos)
        return lines;
    std::istringstream in(text.substr(text.find('\n', at) + 1));
    std::string line;
    bool started = false;
    while (std::getline(in, line)) {
        if (line.rfind("    ", 0) == 0) {
            lines.push_back(line.substr(4));
            started = true;
        } else if (started || !line.empty()) {
            break;
        }
    }
    return lines;
}

TEST(docs, the_patcher_file_example_is_what_save_writes) {
    std::vector<std::string> block = block_after(page(), "A saved patcher, for example:");
    ASSERT_FALSE(block.empty());
    std::string want;
    for (const std::string &line : block)
        want += line + "\n";
    scratch_dir dir;
    kel_options opts;
    opts.cwd = dir.path;
    opts.args = {"-e", "new a vark scores; a flags 1 0; a 1 10 20; a store hello \"a b\"; "
                       "new m msg 1; connect a 0 m; save p.pat"};
    run_result r = kel_run(KEL_PATH, opts, "");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("p.pat"), want);
}

TEST(docs, the_binary_example_is_what_write_writes) {
    std::vector<std::string> block = block_after(page(), "Example: the one entry `5, x 2.5;` is");
    ASSERT_FALSE(block.empty());
    // Each line: hex byte pairs, then two blanks and what they are.
    std::string want;
    for (const std::string &line : block) {
        std::istringstream words(line.substr(0, line.find("  ")));
        std::string byte;
        while (words >> byte)
            want += static_cast<char>(std::stoi(byte, nullptr, 16));
    }
    scratch_dir dir;
    kel_options opts;
    opts.cwd = dir.path;
    opts.args = {"-e", "new b vark; b 5 x 2.5; b filetype kelb; b write e.bin"};
    run_result r = kel_run(KEL_PATH, opts, "");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("e.bin"), want);
}

// kel run in a scratch folder on the -e lines given.
run_result kel_in(const scratch_dir &dir, std::vector<std::string> lines) {
    kel_options opts;
    opts.cwd = dir.path;
    for (std::string &line : lines) {
        opts.args.push_back("-e");
        opts.args.push_back(std::move(line));
    }
    return kel_run(KEL_PATH, opts, "");
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

TEST(docs, the_float_example_is_what_a_read_and_write_give) {
    std::string text = page();
    std::vector<std::string> in = block_after(text, "written back, the line");
    std::vector<std::string> out = block_after(text, "comes out as");
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    scratch_dir dir;
    dir.put("in.txt", joined(in));
    run_result r = kel_in(dir, {"new a vark; a read in.txt", "a write out.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("out.txt"), joined(out));
}

// A patcher's records and what a load of them says: an empty record is
// passed over; a connection that cannot be made is named with its line and
// the load goes on, as a success.
TEST(docs, a_load_skips_empty_records_and_goes_on_after_a_bad_connection) {
    scratch_dir dir;
    dir.put("p.pat", "#N vark;\n;\n;\n#N msg 1;\n#H connect 0 0 1 0;\n"
                     "#H connect 0 0 1 0;\n#H connect 0 9 1 0;\n");
    run_result r = kel_in(dir, {"load p.pat; boxes"});
    EXPECT_EQ(r.out, "error: kel: -e:1: p.pat: line 6: can't connect box 0 outlet 0 to box 1 inlet 0\n"
                     "error: kel: -e:1: p.pat: line 7: can't connect box 0 outlet 9 to box 1 inlet 0\n"
                     "box: (vark) vark\nbox: (msg) msg 1\nconnect: (vark) 0 (msg) 0\n");
    EXPECT_EQ(r.status, 0);
}

// The binary form as the page gives it, for a few symbols and semicolons.
std::string binary_records(const std::vector<std::vector<std::string>> &records) {
    std::string atoms;
    uint32_t count = 0;
    auto u32 = [](std::string *out, uint32_t v) {
        for (int i = 0; i < 4; i++)
            *out += static_cast<char>(v >> (8 * i) & 0xff);
    };
    for (const auto &record : records) {
        for (const std::string &sym : record) {
            atoms += '\x03';
            u32(&atoms, static_cast<uint32_t>(sym.size()));
            atoms += sym;
            count++;
        }
        atoms += '\x0a';
        count++;
    }
    std::string file("kelb\0\r\n\x1a\x01\0\0\0", 12);
    u32(&file, count);
    return file + atoms;
}

TEST(docs, a_binary_patcher_names_the_record_number) {
    scratch_dir dir;
    dir.put("p.bin", binary_records({{"#N", "vark"}, {}, {"#N", "msg"}, {"#Q"}}));
    run_result r = kel_in(dir, {"load p.bin; boxes"});
    EXPECT_EQ(r.out, "error: kel: -e:1: p.bin: line 4: unknown record #Q\n"
                     "box: (vark) vark\nbox: (msg) msg\n");
    EXPECT_EQ(r.status, 1);
}

// Entries without data are saved as records that do not store them again.
TEST(docs, entries_without_data_do_not_come_back) {
    scratch_dir dir;
    dir.put("in.txt", "x, ;\n7 y, ;\n3, ;\n5, five;\n");
    run_result r = kel_in(dir, {"new a vark; a flags 1 0; a read in.txt", "save p.pat; close",
                                "load p.pat", "a dump"});
    EXPECT_EQ(dir.read("p.pat"), "#H name a;\n#N vark;\n#T flags 1 0;\n#T store x;\n"
                                 "#T nstore y 7;\n#T 3;\n#T 5 five;\n");
    EXPECT_NE(r.out.find("error: vark: bad arguments for message 'store'\n"
                         "error: vark: bad arguments for message 'nstore'\n"
                         "a.1: int 5\na.0: symbol five\na.3: bang\n"),
              std::string::npos)
        << r.out;
}

} // namespace
