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

} // namespace
