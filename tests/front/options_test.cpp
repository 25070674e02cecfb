// options_test.cpp -- kel's options and exit status as scripts and CI jobs
// see them: everything through pipes.
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

// One run of kel under pipes and everything it must yield. The table is walked by options_table,
// which makes a fresh scratch folder for each entry, so entries share nothing and can be added in
// any order.
struct option_case {
    // Becomes the last part of the test's name through option_name, so it has to be unique in the
    // table and hold only letters, digits and underscores, as googletest demands.
    const char *name;
    std::vector<std::string> args;
    const char *input;  // standard input
    // Compared whole, not searched. Error lines belong here too: kel's errors are expected on
    // standard output, in order with the rest of the trace.
    const char *out;    // all of standard output
    int status;
};

// Files in the scratch folder: s.kel stores 1 x; q.kel quits with 3;
// sub/in.txt holds one line for a read.
const option_case option_cases[] = {
    {"e_runs_one_line", {"-e", "new a vark; a 1 x; a 1"}, "", "a.1: int 1\na.0: symbol x\n", 0},
    {"e_and_scripts_run_in_order",
     {"-e", "new a vark", "s.kel", "-e", "a 1"},
     "echo not read",
     "a.1: int 1\na.0: symbol x\n",
     0},
    {"e_errors_name_their_line", {"-e", "nosuch"}, "", "error: kel: -e:1: unknown command or box nosuch\n", 1},
    {"i_reads_the_prompt_after", {"-e", "new a vark", "-i"}, "a 1 y; a 1\n", "a.1: int 1\na.0: symbol y\n", 0},
    {"quit_n_is_the_status", {"-e", "echo a; quit 7; echo b"}, "", "echo: a\n", 7},
    {"quit_n_beats_a_failure", {"-e", "nosuch; quit 0"}, "", "error: kel: -e:1: unknown command or box nosuch\n", 0},
    {"quit_255_is_the_largest", {"-e", "quit 256"}, "", "error: kel: -e:1: usage: quit [N]\n", 1},
    {"quit_in_a_script_skips_the_rest", {"-e", "quit 4", "s.kel"}, "", "", 4},
    {"quit_255_is_taken", {"-e", "quit 255"}, "", "", 255},
    {"quit_negative_is_refused", {"-e", "quit -1"}, "", "error: kel: -e:1: usage: quit [N]\n", 1},
    {"quit_word_is_refused", {"-e", "quit x"}, "", "error: kel: -e:1: usage: quit [N]\n", 1},
    {"quit_float_is_refused", {"-e", "quit 2.5"}, "", "error: kel: -e:1: usage: quit [N]\n", 1},
    {"a_script_that_quits_ends_the_run", {"q.kel", "nosuch.kel"}, "", "", 3},
    {"hash_tab_is_a_comment", {"-"}, "#\tnot a command\necho after\n", "echo: after\n", 0},
    {"only_the_first_hashbang_is_skipped",
     {"-"},
     "#!/usr/bin/env kel\n#!again\necho after\n",
     "error: kel: (stdin):2: unknown command or box #!again\necho: after\n",
     1},
    {"an_empty_piece_between_commas_sends_nothing",
     {"-e", "new a vark; a store 1 x, , store 2 y; a length"},
     "",
     "a.0: int 2\n",
     0},
    {"object_errors_pass_by_default",
     {"-e", "new a vark; a goto"},
     "",
     "error: vark: bad arguments for message 'goto'\n",
     0},
    {"strict_fails_on_object_errors",
     {"--strict", "-e", "new a vark; a goto; echo on"},
     "",
     "error: vark: bad arguments for message 'goto'\necho: on\n",
     1},
    {"strict_passes_a_clean_run", {"--strict", "-e", "new a vark; a 1 x"}, "", "", 0},
    {"p_names_a_missing_folder",
     {"-p", "nosuch", "-e", "echo goes on"},
     "",
     "error: kel: no folder nosuch: No such file or directory\necho: goes on\n",
     1},
    {"p_names_a_file_that_is_no_folder", {"-p", "s.kel"}, "", "error: kel: not a folder: s.kel\n", 1},
    {"path_names_a_missing_folder",
     {"-e", "path nosuch/deeper"},
     "",
     "error: kel: -e:1: no folder nosuch/deeper: No such file or directory\n",
     1},
    {"path_takes_a_folder", {"-e", "path sub; new a vark; a read in.txt", "-e", "a 3"}, "",
     "post: vark: finished, 1 lines\na.2: bang\na.1: int 3\na.0: symbol found\n", 0},
};

// googletest finds this by its name and argument type; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const option_case &c, std::ostream *os) { *os << c.name; }

class options_table : public testing::TestWithParam<option_case> {};

TEST_P(options_table, runs_as_given) {
    const option_case &c = GetParam();
    scratch_dir dir;
    // The script uses box a without making it, so a case that runs it must make a first, as `-e
    // "new a vark"` does.
    dir.put("s.kel", "a 1 x\n");
    dir.put("q.kel", "quit 3\n");
    // Has to come before the put into sub: put only opens a file, makes no folders and reports no
    // failure.
    std::filesystem::create_directory(dir.path + "/sub");
    dir.put("sub/in.txt", "3, found;\n");
    kel_options opts;
    opts.args = c.args;
    opts.cwd = dir.path;
    // An empty value makes exec_kel unset KEL_HISTORY, so a setting inherited from the caller
    // cannot reach kel.
    opts.env = {{"HOME", dir.path}, {"KEL_HISTORY", ""}};
    run_result r = kel_run(KEL_PATH, opts, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // The prompt of -i is all that may go to standard error.
    std::string err = r.err;
    // Takes out each prompt, 5 characters long, wherever it stands; every pass shortens the text,
    // so the loop ends.
    for (size_t at; (at = err.find("kel> ")) != std::string::npos;)
        err.erase(at, 5);
    // Without a newline find gives npos, and npos + 1 wraps to 0: nothing is erased, and the check
    // below fails on the leftover text.
    if (err.rfind("kel ", 0) == 0)
        err.erase(0, err.find('\n') + 1); // the greeting
    // Blank lines are tolerated, but any other character left over fails the case.
    err.erase(std::remove(err.begin(), err.end(), '\n'), err.end());
    EXPECT_EQ(err, "");
}

std::string option_name(const testing::TestParamInfo<option_case> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(cases, options_table, testing::ValuesIn(option_cases), option_name);

TEST(prompt_stream, a_piped_session_writes_only_trace_lines_to_standard_output) {
    scratch_dir dir;
    kel_options opts;
    opts.args = {"-i"};
    opts.cwd = dir.path;
    // Unlike in the table, history is given a real path here, so that the check for the file below
    // can tell that none was written.
    opts.env = {{"HOME", dir.path}, {"KEL_HISTORY", dir.path + "/history"}};
    // There is no quit in the input: the session ends at end of file, and that must count as
    // success.
    run_result r = kel_run(KEL_PATH, opts, "echo hi\n");
    EXPECT_EQ(r.out, "echo: hi\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/history")) << "piped lines kept as history";
    EXPECT_NE(r.err.find("type help for the commands"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0);
}

// Which editor `window N edit` runs, from the environment.
struct editor_case {
    const char *name;
    const char *visual, *editor; // empty: unset
    // Only the end of the output is compared, because an error line may come before it.
    const char *out_tail;        // the last line of the trace
    int status;
    const char *why;             // an error line the trace holds, or null
};

// The replacement letter tells which editor ran: with both variables set, x turning into v means
// VISUAL was taken, while e would mean EDITOR.
const editor_case editor_cases[] = {
    {"visual_first", "sed -i s/x/v/", "sed -i s/x/e/", "a.0: symbol v\n", 0, nullptr},
    {"editor_without_visual", "", "sed -i s/x/e/", "a.0: symbol e\n", 0, nullptr},
    {"neither_and_no_terminal_refuses", "", "", "a.0: symbol x\n", 1,
     "error: kel: -e:1: no editor: set VISUAL or EDITOR\n"},
    {"a_failing_editor_keeps_the_text", "false", "", "a.0: symbol x\n", 1,
     "error: kel: -e:1: editor false failed with exit status 1\n"},
};

void PrintTo(const editor_case &c, std::ostream *os) { *os << c.name; }

class editor_choice : public testing::TestWithParam<editor_case> {};

TEST_P(editor_choice, runs_the_right_editor) {
    const editor_case &c = GetParam();
    scratch_dir dir;
    kel_options opts;
    // Three separate -e lines, since a failed edit must not keep the save and the final `a 1` from
    // running: the failing cases still expect `a.0: symbol x` at the end. Line numbers start over
    // with each -e, hence -e:1 in the errors of the second.
    opts.args = {"-e", "new a vark; a 1 x; dblclick a", "-e", "window 1 edit", "-e",
                 "window 1 save; a 1"};
    opts.cwd = dir.path;
    opts.env = {{"VISUAL", c.visual}, {"EDITOR", c.editor}};
    run_result r = kel_run(KEL_PATH, opts, "");
    // Must be an ASSERT: with output shorter than the tail, the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(r.out.size(), std::string_view(c.out_tail).size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::string_view(c.out_tail).size()), c.out_tail) << r.out;
    EXPECT_EQ(r.status, c.status) << r.out;
    // A null why means no particular error line is looked for; passing null to find would be
    // undefined.
    if (c.why) {
        EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.err, "");
}

std::string editor_name(const testing::TestParamInfo<editor_case> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(cases, editor_choice, testing::ValuesIn(editor_cases), editor_name);

} // namespace
