// prompt_test.cpp -- kel at a terminal: Ctrl-C, Ctrl-D, questions, history,
// completion, and where the prompt goes.
//
// Each test runs against both builds of the program when both are there:
// with libedit and with plain line reading. Things only a line editor does
// (history recall, Tab) run against the libedit build alone.
#include "session.h"

#include <gtest/gtest.h>

namespace {

struct build {
    const char *name;
    const char *program;
    bool line_editing;
};

std::vector<build> builds() {
    std::vector<build> all;
#ifdef KEL_EDITING
    all.push_back({"libedit", KEL_PATH, true});
    all.push_back({"plain", KEL_PLAIN_PATH, false});
#else
    all.push_back({"plain", KEL_PATH, false});
#endif
    return all;
}

class prompt : public testing::TestWithParam<build> {
protected:
    scratch_dir dir;
    pty_session kel;

    // Starts kel at the prompt in the scratch folder, with HOME there too so
    // that no test writes the user's own history.
    void start(std::vector<std::string> args = {}, std::string stdout_file = {}) {
        start_in(kel, std::move(args), std::move(stdout_file));
    }
    void start_in(pty_session &s, std::vector<std::string> args = {}, std::string stdout_file = {}) {
        kel_options opts;
        opts.args = std::move(args);
        opts.cwd = dir.path;
        opts.env = {{"HOME", dir.path}, {"KEL_HISTORY", dir.path + "/history"},
                    {"VISUAL", ""}, {"EDITOR", ""}, {"TERM", "dumb"}};
        opts.stdout_file = std::move(stdout_file);
        ASSERT_TRUE(pty_start(s, GetParam().program, opts));
        // Keys typed before the prompt shows are echoed out of place.
        if (opts.args.empty() || opts.args.back() != "loop.kel") {
            ASSERT_TRUE(pty_expect(s, "kel> ")) << s.seen;
        }
    }

    // Types a line and waits for the next prompt.
    void line(const std::string &text) { line_in(kel, text); }
    static void line_in(pty_session &s, const std::string &text) {
        pty_send(s, text + "\r");
        ASSERT_TRUE(pty_expect(s, text)) << s.seen;
        ASSERT_TRUE(pty_expect(s, "kel> ")) << s.seen;
    }

    // A store that reads the file f, and reads it again after each read, for ever.
    void endless_reads() {
        dir.put("f", "1, 2;\n");
        line("new a vark; new m msg read f; connect a 2 m 0; connect m 0 a 0");
    }
};

void PrintTo(const build &b, std::ostream *os) { *os << b.name; }

std::string build_name(const testing::TestParamInfo<build> &info) { return info.param.name; }

// What only the line editor does.
class editing : public prompt {};

std::vector<build> editing_builds() {
    std::vector<build> all = builds();
    std::erase_if(all, [](const build &b) { return !b.line_editing; });
    return all;
}

TEST_P(prompt, ctrl_c_drops_the_typed_line_and_keeps_the_boxes) {
    start();
    line("new a vark; a 1 kept");
    pty_send(kel, "echo dropped");
    pty_send(kel, "\x03");
    ASSERT_TRUE(pty_expect(kel, "kel> ")) << kel.seen;
    pty_send(kel, "a 1\r");
    ASSERT_TRUE(pty_expect(kel, "a.0: symbol kept")) << kel.seen;
    pty_send(kel, "quit 3\r");
    EXPECT_EQ(pty_finish(kel), 3) << kel.seen;
    EXPECT_EQ(count_of(kel.seen, "echo: dropped"), 0u) << kel.seen;
    EXPECT_EQ(count_of(kel.seen, "interrupted"), 0u) << kel.seen;
}

TEST_P(prompt, ctrl_c_stops_a_patch_that_feeds_itself) {
    start();
    endless_reads();
    pty_send(kel, "a read f\r");
    ASSERT_TRUE(pty_expect(kel, "m.0: read f"));
    ASSERT_TRUE(pty_expect(kel, "m.0: read f")); // it goes on by itself
    pty_send(kel, "\x03");
    ASSERT_TRUE(pty_expect(kel, "error: kel: interrupted")) << kel.seen.substr(kel.mark);
    ASSERT_TRUE(pty_expect(kel, "kel> "));
    pty_settle(kel);
    EXPECT_EQ(count_of(kel.seen.substr(kel.mark), "read f"), 0u) << "the loop went on";
    pty_send(kel, "a length\r");
    ASSERT_TRUE(pty_expect(kel, "a.0: int 1")) << kel.seen.substr(kel.mark);
    pty_send(kel, "quit\r");
    EXPECT_EQ(pty_finish(kel), 0) << kel.seen.substr(kel.mark);
    // The loop's queued read went with the interrupt: it did not resume.
    EXPECT_EQ(count_of(kel.seen.substr(kel.mark), "read f"), 0u);
    EXPECT_EQ(count_of(kel.seen, "error: kel: interrupted"), 1u);
}

TEST_P(prompt, ctrl_c_stops_a_long_dump_between_entries) {
    constexpr int entries = 50000;
    std::string text;
    for (int i = 1; i <= entries; i++)
        text += std::to_string(i) + ", " + std::to_string(i * 2) + ";\n";
    dir.put("big", text);
    start();
    line("new a vark; a read big");
    pty_send(kel, "a dump\r");
    ASSERT_TRUE(pty_expect(kel, "a.0: int 20")) << kel.seen.substr(kel.mark);
    pty_send(kel, "\x03");
    ASSERT_TRUE(pty_expect(kel, "error: kel: interrupted")) << kel.seen.substr(kel.mark);
    ASSERT_TRUE(pty_expect(kel, "kel> "));
    pty_send(kel, "a length\r");
    ASSERT_TRUE(pty_expect(kel, "a.0: int " + std::to_string(entries)));
    pty_send(kel, "a " + std::to_string(entries) + "\r");
    ASSERT_TRUE(pty_expect(kel, "a.0: int " + std::to_string(entries * 2)));
    pty_send(kel, "quit\r");
    EXPECT_EQ(pty_finish(kel), 0);
    // The dump never reached its end, whose bang comes out of outlet 3.
    EXPECT_EQ(count_of(kel.seen, "a.3: bang"), 0u);
    EXPECT_EQ(count_of(kel.seen, "error: kel: interrupted"), 1u);
}

TEST_P(prompt, a_second_ctrl_c_within_a_second_ends_kel) {
    start();
    endless_reads();
    pty_send(kel, "a read f\r");
    ASSERT_TRUE(pty_expect(kel, "m.0: read f"));
    // Two signals that come together count as one: the second follows the
    // first's line.
    pty_send(kel, "\x03");
    ASSERT_TRUE(pty_expect(kel, "error: kel: interrupted"));
    pty_send(kel, "\x03");
    EXPECT_EQ(pty_finish(kel), 130);
}

TEST_P(prompt, ctrl_c_in_a_script_run_ends_kel_with_130) {
    dir.put("f", "1, 2;\n");
    dir.put("loop.kel", "new a vark; new m msg read f; connect a 2 m 0; connect m 0 a 0\n"
                        "a read f\n"
                        "echo never\n");
    start({"loop.kel"});
    ASSERT_TRUE(pty_expect(kel, "m.0: read f"));
    pty_send(kel, "\x03");
    EXPECT_EQ(pty_finish(kel), 130);
    EXPECT_EQ(count_of(kel.seen, "error: kel: interrupted"), 1u) << kel.seen.substr(kel.seen.size() - 200);
    EXPECT_EQ(count_of(kel.seen, "echo: never"), 0u);
}

TEST_P(prompt, ctrl_d_at_a_dialog_cancels_it_and_the_session_goes_on) {
    start();
    line("new a vark; a 1 x");
    pty_send(kel, "a read\r");
    ASSERT_TRUE(pty_expect(kel, "nothing to cancel? ")) << kel.seen;
    pty_send(kel, "\x04");
    // The trace line starts a line of its own.
    ASSERT_TRUE(pty_expect(kel, "\ndialog: open TEXT kelb -> cancel")) << kel.seen;
    ASSERT_TRUE(pty_expect(kel, "kel> "));
    pty_send(kel, "a 1\r");
    ASSERT_TRUE(pty_expect(kel, "a.0: symbol x")) << kel.seen;
    pty_send(kel, "quit\r");
    EXPECT_EQ(pty_finish(kel), 0);
}

// Only a dialog met by a line typed at the prompt is asked at the terminal:
// a script's, before -i's prompt or through `run` at it, is cancelled.
TEST_P(prompt, only_dialogs_of_typed_lines_are_asked) {
    dir.put("d.kel", "a read\n");
    start({"-e", "new a vark", "d.kel", "-i"});
    EXPECT_EQ(count_of(kel.seen, "dialog: open TEXT kelb -> cancel"), 1u) << kel.seen;
    line("run d.kel");
    EXPECT_EQ(count_of(kel.seen, "dialog: open TEXT kelb -> cancel"), 2u) << kel.seen;
    EXPECT_EQ(count_of(kel.seen, "nothing to cancel? "), 0u) << kel.seen;
    pty_send(kel, "a read\r");
    ASSERT_TRUE(pty_expect(kel, "nothing to cancel? ")) << kel.seen;
    pty_send(kel, "\x04");
    ASSERT_TRUE(pty_expect(kel, "kel> ")) << kel.seen;
    pty_send(kel, "quit\r");
    EXPECT_EQ(pty_finish(kel), 0);
}

// The answers a window question takes, and what each stands for.
struct question_case {
    const char *name;
    const char *typed;
    int answer;
    const char *after; // what `a 1` then sends
};

const question_case question_cases[] = {
    {"one_stores", "1\r", 1, "a.0: symbol typed"},
    {"y_stores", "y\r", 1, "a.0: symbol typed"},
    {"n_discards", "n\r", 2, "a.0: symbol x"},
    {"two_discards", "2\r", 2, "a.0: symbol x"},
    {"c_cancels", "c\r", 3, "a.0: symbol x"},
    {"other_is_asked_again", "maybe\rY\r", 1, "a.0: symbol typed"},
    {"ctrl_d_cancels", "\x04", 3, "a.0: symbol x"},
};

TEST_P(prompt, the_window_question_says_what_its_answers_mean) {
    for (const question_case &c : question_cases) {
        SCOPED_TRACE(c.name);
        pty_session s; // each case in a session of its own
        start_in(s);
        line_in(s, "new a vark; a 1 x; dblclick a");
        // Each line typed at its own prompt, as a person would.
        pty_send(s, "window 1 type <<E\r");
        ASSERT_TRUE(pty_expect(s, "... ")) << s.seen;
        pty_send(s, "1, typed;\r");
        ASSERT_TRUE(pty_expect(s, "... ")) << s.seen;
        pty_send(s, "E\r");
        ASSERT_TRUE(pty_expect(s, "kel> ")) << s.seen;
        pty_send(s, "window 1 close\r");
        ASSERT_TRUE(pty_expect(s, "1 store, 2 discard, 3 cancel? ")) << s.seen;
        // An answer that is none is asked again: the next waits for that.
        std::string_view typed = c.typed;
        for (size_t cut; (cut = typed.find('\r')) != std::string_view::npos && cut + 1 < typed.size();) {
            pty_send(s, typed.substr(0, cut + 1));
            ASSERT_TRUE(pty_expect(s, "1 store, 2 discard, 3 cancel? ")) << s.seen;
            typed.remove_prefix(cut + 1);
        }
        pty_send(s, typed);
        ASSERT_TRUE(pty_expect(s, "-> " + std::to_string(c.answer))) << s.seen;
        ASSERT_TRUE(pty_expect(s, "kel> "));
        pty_send(s, "a 1\r");
        ASSERT_TRUE(pty_expect(s, c.after)) << s.seen.substr(s.mark);
        pty_send(s, "quit\r");
        EXPECT_EQ(pty_finish(s), 0);
        EXPECT_EQ(count_of(s.seen, "window 1: closed"), c.answer == 3 ? 0u : 1u);
    }
}

TEST_P(prompt, history_is_kept_in_a_file) {
    start();
    line("echo one");
    line("# a comment is not kept");
    line("echo two");
    pty_send(kel, "quit\r");
    ASSERT_EQ(pty_finish(kel), 0);
    EXPECT_EQ(dir.read("history"), "echo one\necho two\nquit\n");
}

// Plain reading hands over every key typed; the file keeps printable text
// (a tab as the blank it stands for).
class plain_reading : public prompt {};

std::vector<build> plain_builds() {
    std::vector<build> all = builds();
    std::erase_if(all, [](const build &b) { return b.line_editing; });
    return all;
}

TEST_P(plain_reading, history_keeps_only_printable_text) {
    start();
    pty_send(kel, "echo he\tllo\x01\x1b\r");
    ASSERT_TRUE(pty_expect(kel, "kel> ")) << kel.seen;
    pty_send(kel, "quit\r");
    ASSERT_EQ(pty_finish(kel), 0);
    EXPECT_EQ(dir.read("history"), "echo he llo\nquit\n");
}

TEST_P(prompt, run_takes_a_script_at_the_prompt) {
    dir.put("setup.kel", "new a vark\na 1 ready\nnosuch\n");
    start();
    pty_send(kel, "run setup.kel\r");
    ASSERT_TRUE(pty_expect(kel, "error: kel: setup.kel:3: unknown command or box nosuch")) << kel.seen;
    ASSERT_TRUE(pty_expect(kel, "kel> ")) << kel.seen;
    pty_send(kel, "a 1\r");
    ASSERT_TRUE(pty_expect(kel, "a.0: symbol ready")) << kel.seen;
    pty_send(kel, "quit\r");
    EXPECT_EQ(pty_finish(kel), 1);
}

TEST_P(editing, the_next_session_recalls_the_history) {
    dir.put("history", "echo one\necho two\n");
    // Up twice is the second line back.
    start();
    pty_send(kel, "\x1b[A\x1b[A\r");
    ASSERT_TRUE(pty_expect(kel, "echo: one")) << kel.seen;
    pty_send(kel, "quit\r");
    EXPECT_EQ(pty_finish(kel), 0);
}

TEST_P(editing, tab_completes_words_boxes_and_files) {
    dir.put("numbers.txt", "1, one;\n");
    start();
    line("new abox vark; abox 1 x");
    pty_send(kel, "ec\t hi\r");
    ASSERT_TRUE(pty_expect(kel, "echo: hi")) << kel.seen;
    pty_send(kel, "ab\t 1\r");
    ASSERT_TRUE(pty_expect(kel, "abox.0: symbol x")) << kel.seen;
    pty_send(kel, "abox read num\t\r");
    ASSERT_TRUE(pty_expect(kel, "vark: finished, 1 lines")) << kel.seen;
    pty_send(kel, "free ab\t\r");
    pty_send(kel, "abox\r");
    ASSERT_TRUE(pty_expect(kel, "unknown command or box abox")) << kel.seen;
    pty_send(kel, "quit\r");
    EXPECT_EQ(pty_finish(kel), 1);
}

TEST_P(prompt, with_stdout_not_a_terminal_the_prompt_goes_to_stderr) {
    std::string trace = dir.path + "/trace";
    start({}, trace);
    line("new a vark; a 1 x; a 1");
    pty_send(kel, "quit\r");
    ASSERT_EQ(pty_finish(kel), 0);
    EXPECT_EQ(dir.read("trace"), "a.1: int 1\na.0: symbol x\n");
}

INSTANTIATE_TEST_SUITE_P(builds, prompt, testing::ValuesIn(builds()), build_name);
INSTANTIATE_TEST_SUITE_P(builds, editing, testing::ValuesIn(editing_builds()), build_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(editing);
INSTANTIATE_TEST_SUITE_P(builds, plain_reading, testing::ValuesIn(plain_builds()), build_name);

} // namespace
