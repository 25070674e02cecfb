// options_test.cpp -- kel's options and exit status as scripts and CI jobs
// see them: everything through pipes.
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

// Runs the kel program as a child process on command lines from two tables and compares its output
// and exit status with what each row expects. A parameterized test turns each row into one run in
// its own scratch folder, so no row depends on files left by another. The options table compares
// both output streams whole, after prompt and greeting are taken out of standard error; the editor
// table compares the end of the trace. A separate test covers a piped prompt session and its
// history file.
struct option_case {
    // Used unchanged as the gtest case name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    // Rows without `-i` or `-` may put text here to show that it is not read: `echo not read`
    // leaves no `echo:` line in the expected output.
    const char *input;  // standard input
    // Error lines belong here too, since kel writes them into the same trace; their place among
    // the other lines is therefore checked as well.
    const char *out;    // all of standard output
    int status;
    // Rows that leave this out require an empty standard error, so an unexpected message there
    // fails them.
    const char *err = ""; // standard error, without the prompt and line ends
};

// Files in the scratch folder: s.kel stores 1 x; q.kel quits with 3;
// bad.kel names no box in its line 2; self.kel runs itself; sub/in.txt
// holds one line for a read.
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
     1,
     "kel: -e:1: the first error line, which makes the status 1: vark: bad arguments for message 'goto'"},
    {"strict_passes_a_clean_run", {"--strict", "-e", "new a vark; a 1 x"}, "", "", 0},
    {"strict_names_the_first_failing_error_line",
     {"--strict", "-e", "new a vark", "-e", "a goto; a delete"},
     "",
     "error: vark: bad arguments for message 'goto'\nerror: vark: bad arguments for message 'delete'\n",
     1,
     "kel: -e:1: the first error line, which makes the status 1: vark: bad arguments for message 'goto'"},
    {"strict_after_a_host_error_names_no_object_line",
     {"--strict", "-e", "nosuch; new a vark; a goto"},
     "",
     "error: kel: -e:1: unknown command or box nosuch\nerror: vark: bad arguments for message 'goto'\n",
     1},
    {"strict_hints_at_a_typo",
     {"--strict", "-e", "new a vark; a 1 x; a lenght; a dupm; a lengt, lengthh"},
     "",
     "error: kel: -e:1: 'lenght' recalled nothing; did you mean 'length'?\n"
     "error: kel: -e:1: 'dupm' recalled nothing; did you mean 'dump'?\n"
     "error: kel: -e:1: 'lengt' recalled nothing; did you mean 'length'?\n"
     "error: kel: -e:1: 'lengthh' recalled nothing; did you mean 'length'?\n",
     1},
    {"typos_pass_without_strict", {"-e", "new a vark; a 1 x; a lenght; a dupm"}, "", "", 0},
    {"strict_takes_a_recall_that_sent_for_no_typo",
     {"--strict", "-e", "new a vark; a store lenght 5; a lenght; a far; a lengthiest"},
     "",
     "a.1: symbol lenght\na.0: int 5\n",
     0},
    {"bail_stops_at_the_first_error",
     {"--bail", "-e", "echo one; nosuch; echo two", "-e", "echo three"},
     "",
     "echo: one\nerror: kel: -e:1: unknown command or box nosuch\n",
     1},
    {"bail_with_strict_stops_at_an_object_error",
     {"--bail", "--strict", "-e", "new a vark; a goto; echo two"},
     "",
     "error: vark: bad arguments for message 'goto'\n",
     1,
     "kel: -e:1: the first error line, which makes the status 1: vark: bad arguments for message 'goto'"},
    {"bail_lets_object_errors_pass_without_strict",
     {"--bail", "-e", "new a vark; a goto; echo two"},
     "",
     "error: vark: bad arguments for message 'goto'\necho: two\n",
     0},
    {"run_runs_a_script_and_goes_on", {"-e", "new a vark; run s.kel; a 1"}, "",
     "a.1: int 1\na.0: symbol x\n", 0},
    {"run_errors_name_the_script_run", {"-e", "run bad.kel; echo after"}, "",
     "error: kel: bad.kel:2: unknown command or box nosuch\necho: after\n", 1},
    {"run_of_a_missing_file_names_the_line", {"-e", "echo x", "-e", "run nosuch.kel"}, "",
     "echo: x\nerror: kel: -e:1: can't read nosuch.kel: No such file or directory\n", 1},
    {"run_that_runs_itself_stops", {"-e", "run self.kel; echo after"}, "",
     "error: kel: self.kel:1: run self.kel: scripts run within each other more than 32 deep\necho: after\n",
     1},
    {"new_refuses_the_empty_name", {"-e", "new \"\" vark; boxes"}, "",
     "error: kel: -e:1: bad box name \"\": a box name may not be empty\n", 1},
    {"windows_says_when_none_is_open", {"-e", "windows; new a vark; a open", "-e", "windows"}, "",
     "window: none open\nwindow 1: open\nwindow 1: title Untitled\nwindow 1: text\nwindow: 1, title Untitled\n", 0},
    {"help_on_one_message", {"-e", "help vark nstore; new a vark; help a length"}, "",
     "vark nstore [ATOM ...]\n  N SYM DATA...: store DATA under both indices\n"
     "vark length\n  send the number of entries out of outlet 0\n", 0},
    {"help_on_a_message_the_class_lacks", {"-e", "help vark lenght"}, "",
     "error: kel: -e:1: class vark has no message lenght\n", 1},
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

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of option_case;
// otherwise the parameter is printed as raw bytes.
void PrintTo(const option_case &c, std::ostream *os) { *os << c.name; }

class options_table : public testing::TestWithParam<option_case> {};

TEST_P(options_table, runs_as_given) {
    const option_case &c = GetParam();
    scratch_dir dir;
    // The script uses box a without making it, so a row must run `new a vark` first. The row with
    // `quit 4` before s.kel makes no box, and its empty output shows that the script never ran.
    dir.put("s.kel", "a 1 x\n");
    dir.put("q.kel", "quit 3\n");
    dir.put("bad.kel", "# names no box\nnosuch\n");
    dir.put("self.kel", "run self.kel\n");
    // The folder is made before the file is put in it. The row with `path sub` reads in.txt by its
    // bare name, which works only if sub is searched, as the working folder is its parent.
    std::filesystem::create_directory(dir.path + "/sub");
    dir.put("sub/in.txt", "3, found;\n");
    kel_options opts;
    opts.args = c.args;
    opts.cwd = dir.path;
    // HOME names the scratch folder, so that the result does not depend on files in the home
    // folder of whoever runs the tests.
    opts.env = {{"HOME", dir.path}, {"KEL_HISTORY", ""}};
    run_result r = kel_run(KEL_PATH, opts, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // The prompt of -i is all that may go to standard error.
    std::string err = r.err;
    // Each pass erases one five-character prompt and searches again from the start, so the text
    // shrinks until none is left, even where prompts stand back to back.
    for (size_t at; (at = err.find("kel> ")) != std::string::npos;)
        err.erase(at, 5);
    // The blank after `kel` matters: messages start with `kel:` and must survive for the
    // comparison. This has to come before the line ends are removed, because the first one marks
    // where the greeting stops.
    if (err.rfind("kel ", 0) == 0)
        err.erase(0, err.find('\n') + 1); // the greeting
    // std::remove only moves the kept characters forward; erase then cuts off the leftover tail.
    // Several messages would run together here, so `err` in a row is written without separators.
    err.erase(std::remove(err.begin(), err.end(), '\n'), err.end());
    EXPECT_EQ(err, c.err);
}

std::string option_name(const testing::TestParamInfo<option_case> &info) { return info.param.name; }

// Each row becomes a test of its own, such as cases/options_table.runs_as_given/e_runs_one_line,
// which can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(cases, options_table, testing::ValuesIn(option_cases), option_name);

TEST(prompt_stream, a_piped_session_writes_only_trace_lines_to_standard_output) {
    scratch_dir dir;
    kel_options opts;
    opts.args = {"-i"};
    opts.cwd = dir.path;
    // The history path is a real file name in the scratch folder, so the check below can tell
    // whether the session created it.
    opts.env = {{"HOME", dir.path}, {"KEL_HISTORY", dir.path + "/history"}};
    run_result r = kel_run(KEL_PATH, opts, "echo hi\n");
    EXPECT_EQ(r.out, "echo: hi\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/history")) << "piped lines kept as history";
    // Only a part of the greeting is looked for, because the prompt goes to standard error as
    // well.
    EXPECT_NE(r.err.find("type help for the commands"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0);
}

// Which editor `window N edit` runs, from the environment.
struct editor_case {
    const char *name;
    // Whole commands with their arguments, but without the file to edit, which kel has to supply.
    const char *visual, *editor; // empty: unset
    const char *out_tail;        // the last line of the trace
    int status;
    // Searched for anywhere in the trace, since the recall that follows a failed edit still prints
    // after it.
    const char *why;             // an error line the trace holds, or null
};

// The stored symbol x shows which editor ran: VISUAL turns it into v, EDITOR into e, and x remains
// when no edit took place. Each `-e` argument counts its lines from 1, so errors from the second
// one still say `-e:1`.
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

// Stores x under 1, opens the text window, edits it, saves it back and recalls 1, so the last
// trace line shows what the editor left. A failed edit sets the status to 1 but does not stop the
// later `-e` lines.
TEST_P(editor_choice, runs_the_right_editor) {
    const editor_case &c = GetParam();
    scratch_dir dir;
    kel_options opts;
    opts.args = {"-e", "new a vark; a 1 x; dblclick a", "-e", "window 1 edit", "-e",
                 "window 1 save; a 1"};
    opts.cwd = dir.path;
    opts.env = {{"VISUAL", c.visual}, {"EDITOR", c.editor}};
    run_result r = kel_run(KEL_PATH, opts, "");
    // This must stop the test on failure: with a trace shorter than the tail the subtraction below
    // would wrap around and substr would throw. For `a.0: symbol v` and its line end, at least 14
    // characters are needed.
    ASSERT_GE(r.out.size(), std::string_view(c.out_tail).size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::string_view(c.out_tail).size()), c.out_tail) << r.out;
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.why) {
        EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
    }
    // Without `-i` there is no prompt or greeting to strip, so standard error is compared as it
    // is.
    EXPECT_EQ(r.err, "");
}

std::string editor_name(const testing::TestParamInfo<editor_case> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(cases, editor_choice, testing::ValuesIn(editor_cases), editor_name);

} // namespace
