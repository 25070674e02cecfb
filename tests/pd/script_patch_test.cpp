// script_patch_test.cpp -- the driver patches that the Pd tests make of
// kel trace scripts: the whole patch of a small script, what each command
// becomes, and the scripts that are not for Pd.
#include "case_names.h"
#include "pd/script_patch.h"

#include <gtest/gtest.h>

namespace {

using strings = std::vector<std::string>;

// Every kind of command once. The message box's line makes no object at
// its turn but still takes a tick; the box's outlet is the message box,
// its inlet the [list append] before it.
TEST(script_patch, a_small_script_makes_the_whole_patch) {
    // The first line, the blank one and the indented comment are skipped, so five lines are kept
    // (n = 5) beside one message box. The box takes objects 3 to 6, the delays start at 3 + 4 * 1
    // = 7, and the first object a line makes is 7 + 2 * 5 + 2 = 19. That is why the vark box is
    // 19, its receive is 20, and the message that quits Pd is 18.
    const std::string script = "# a comment\n"
                               "new a vark n 1\n"
                               "new m msg got $1, $2\n"
                               "\n"
                               "  # another\n"
                               "a store 1 x, 2 y; a 1\n"
                               "connect a 0 m 0\n"
                               "m; echo\n";
    script_patch p;
    std::string why;
    ASSERT_TRUE(script_patch_make(script, &p, &why)) << why;
    // Compared whole, so a change in layout, numbering or order of records shows here. Two blanks
    // after "100 35" are right: one ends the record's head, the other starts the command's text.
    // "\\,  2" has two as well, one from the escape and one from the script. In "connect 19 0 4 0"
    // the 4 is the message box's mark @S1@, resolved as 3 + 1.
    EXPECT_EQ(p.patch, "#N canvas 0 50 700 500 12;\n"
                       "#X obj 10 10 loadbang;\n"
                       "#X obj 10 40 r kel-echo;\n"
                       "#X obj 10 70 print echo;\n"
                       "#X obj 600 100 r kel-m;\n"
                       "#X obj 700 100 list append 0 0 0 0 0 0 0 0 0;\n"
                       "#X msg 900 100 got \\$1 \\,  \\$2;\n"
                       "#X obj 1100 100 print msg.m;\n"
                       "#X obj 100 35 delay 1;\n"
                       "#X msg 100 35  \\; pd-drv.pd obj 300 10 vark n 1 \\; pd-drv.pd obj 500 10 r kel-a"
                       " \\; pd-drv.pd connect 20 0 19 0;\n"
                       "#X obj 100 60 delay 1;\n"
                       "#X msg 100 60 ;\n"
                       "#X obj 100 85 delay 1;\n"
                       "#X msg 100 85  \\; kel-a store 1 x \\,  2 y \\; kel-a 1;\n"
                       "#X obj 100 110 delay 1;\n"
                       "#X msg 100 110  \\; pd-drv.pd connect 19 0 4 0;\n"
                       "#X obj 100 135 delay 1;\n"
                       "#X msg 100 135  \\; kel-m bang \\; kel-echo bang;\n"
                       "#X obj 100 160 delay 1;\n"
                       "#X msg 100 160 \\; pd quit;\n"
                       "#X connect 1 0 2 0;\n"
                       "#X connect 3 0 4 0;\n"
                       "#X connect 4 0 5 0;\n"
                       "#X connect 5 0 6 0;\n"
                       "#X connect 0 0 7 0;\n"
                       "#X connect 7 0 8 0;\n"
                       "#X connect 7 0 9 0;\n"
                       "#X connect 9 0 10 0;\n"
                       "#X connect 9 0 11 0;\n"
                       "#X connect 11 0 12 0;\n"
                       "#X connect 11 0 13 0;\n"
                       "#X connect 13 0 14 0;\n"
                       "#X connect 13 0 15 0;\n"
                       "#X connect 15 0 16 0;\n"
                       "#X connect 15 0 17 0;\n"
                       "#X connect 17 0 18 0;\n");
    EXPECT_EQ(p.boxes, strings{"a"});
    EXPECT_EQ(p.msgs, strings{"m"});
}

// One command and what its line's message holds, or the message box's text.
struct command_case {
    const char *name;
    const char *script;
    const char *line; // the message of the script's last line, after its "#X msg 100 Y "
};

// Object numbers in these rows shift with the number of kept lines and message boxes, so adding a
// line to a script changes them. With two lines and no message box the lines' objects start at 3 +
// 2 * 2 + 2 = 9: box a takes 9 and 10, box b 11 and 12. With two message boxes and four lines they
// start at 11 + 8 + 2 = 21, and the outlet of the second message box is 3 + 4 + 2 = 9. Each
// expected text ends with the ';' that closes the record.
const command_case command_cases[] = {
    {"a_message_without_atoms_is_a_bang", "new a vark\na\n", " \\; kel-a bang;"},
    {"blanks_round_a_message_stay", "new a vark\na   1 x  \n", " \\; kel-a 1 x  ;"},
    {"an_empty_echo_is_a_bang", "echo\n", " \\; kel-echo bang;"},
    {"echo_keeps_its_commas_escaped", "echo a, b\n", " \\; kel-echo a \\,  b;"},
    {"an_empty_command_is_skipped", "echo a;; echo b\n", " \\; kel-echo a \\; kel-echo b;"},
    {"a_line_of_semicolons_is_a_tick", ";;\n", ";"},
    {"later_vark_boxes_come_after_earlier",
     "new a vark\nnew b vark x\n",
     " \\; pd-drv.pd obj 300 60 vark x \\; pd-drv.pd obj 500 60 r kel-b \\; pd-drv.pd connect 12 0 11 0;"},
    {"disconnect_between_vark_boxes",
     "new a vark\nnew b vark\ndisconnect a 1 b 0\n",
     " \\; pd-drv.pd disconnect 11 1 13 0;"},
    {"connect_into_a_message_box", "new m msg x\nnew a vark\nconnect a 2 m 0\n",
     " \\; pd-drv.pd connect 15 2 4 0;"},
    {"connect_out_of_a_second_message_box", "new m msg x\nnew n msg y\nnew a vark\nconnect n 0 a 0\n",
     " \\; pd-drv.pd connect 9 0 21 0;"},
    {"a_box_named_after_a_word", "new echo2 vark\necho2 store 1 x\n", " \\; kel-echo2 store 1 x;"},
};

class script_commands : public testing::TestWithParam<command_case> {};

// The message of a patch's last script line (the one before the quitting
// pair), after its "#X msg 100 Y ".
std::string last_message(const std::string &patch) {
    // The newline ties the match to the start of a record, and the 100 keeps out the message
    // boxes, which stand at x 900.
    const std::string head = "\n#X msg 100 ";
    size_t quit = patch.rfind(head);
    // The last match is the quitting pair's message, so the search goes on from just before it. A
    // script with no kept line has only that one match and gives "(none)".
    size_t at = quit == std::string::npos ? quit : patch.rfind(head, quit - 1);
    if (at == std::string::npos)
        return "(none)";
    // Only the one blank after the y is passed; a blank that starts the message itself stays,
    // which is why most expected texts begin with one.
    at = patch.find(' ', at + head.size()) + 1; // past the y
    return patch.substr(at, patch.find('\n', at) - at);
}

TEST_P(script_commands, make_their_messages) {
    const command_case &c = GetParam();
    script_patch p;
    std::string why;
    ASSERT_TRUE(script_patch_make(c.script, &p, &why)) << why;
    EXPECT_EQ(last_message(p.patch), c.line) << p.patch;
}

INSTANTIATE_TEST_SUITE_P(cases, script_commands, testing::ValuesIn(command_cases), case_name());

// A message box's text as its #X msg line holds it.
TEST(script_patch, a_message_box_escapes_its_dollars_and_commas) {
    // The newline in front and ";\n" behind pin the record's whole text, so an extra or missing
    // blank fails. The comma becomes " \\, " and the script's own blank follows it, hence two
    // blanks before the third dollar.
    script_patch p;
    std::string why;
    ASSERT_TRUE(script_patch_make("new m msg store $1 $2, $3\n", &p, &why)) << why;
    EXPECT_NE(p.patch.find("\n#X msg 900 100 store \\$1 \\$2 \\,  \\$3;\n"), std::string::npos) << p.patch;
}

// Both kinds are named against the alphabet, so a list read from the reader's sorted maps would
// fail. The last line makes one box of each kind, and each name must reach its own list.
TEST(script_patch, names_come_in_the_order_made) {
    script_patch p;
    std::string why;
    ASSERT_TRUE(script_patch_make("new b vark\nnew z msg 1\nnew a vark; new y msg 2\n", &p, &why)) << why;
    // The parentheses keep the macro from taking the comma between the names as one between its
    // arguments.
    EXPECT_EQ(p.boxes, (strings{"b", "a"}));
    EXPECT_EQ(p.msgs, (strings{"z", "y"}));
}

struct refused_case {
    const char *name;
    const char *script;
    // The reason, then ": " and the whole script line, even when only one command of it was
    // refused.
    const char *why;
};

// Both kinds of box share one set of names, so a message box can't take a vark box's name. The
// short connect has four words; the reader pads its word list to five, so it counts the words of
// the command afresh to refuse it.
const refused_case refused_cases[] = {
    {"a_backslash", "new a vark\na 1 \\x\n", "not for Pd: a 1 \\x"},
    {"a_dollar_in_a_message", "new a vark\na 1 $1\n", "not for Pd: a 1 $1"},
    {"a_quote_in_a_message", "new a vark\na \"x y\"\n", "not for Pd: a \"x y\""},
    {"a_dollar_in_an_echo", "echo $1\n", "not for Pd: echo $1"},
    {"a_dollar_in_vark_arguments", "new a vark $1\n", "not for Pd: new a vark $1"},
    {"a_quote_in_a_message_box", "new m msg \"x\"\n", "not for Pd: new m msg \"x\""},
    {"another_class", "new a foo\n", "not for Pd: new a foo"},
    {"another_command", "new a vark\ndialog answer 1\n", "not for Pd: dialog answer 1"},
    {"an_unknown_box", "b 1\n", "not for Pd: b 1"},
    {"a_vark_box_made_twice", "new a vark\nnew a vark\n", "a box made twice: new a vark"},
    {"a_message_box_on_a_name_in_use", "new a vark\nnew a msg x\n", "a box made twice: new a msg x"},
    {"a_message_box_made_twice", "new m msg x\nnew m msg y\n", "a box made twice: new m msg y"},
    {"a_short_connect", "new a vark\nnew b vark\nconnect a 0 b\n", "not for Pd: connect a 0 b"},
    {"a_connect_to_an_unknown_box", "new a vark\nconnect a 0 z 0\n", "not for Pd: connect a 0 z 0"},
    {"a_later_command_of_the_line", "new a vark\na 1; window 1 close\n", "not for Pd: a 1; window 1 close"},
};

class script_refused : public testing::TestWithParam<refused_case> {};

TEST_P(script_refused, names_the_line) {
    const refused_case &c = GetParam();
    script_patch p;
    // A name left from earlier use must not outlive a failed call.
    p.boxes = {"stale"};
    std::string why;
    EXPECT_FALSE(script_patch_make(c.script, &p, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(p.patch, "");
    // In many rows a vark box was already added before the refused line, so this holds only
    // because the result is emptied again on refusal, not just at the start.
    EXPECT_EQ(p.boxes, strings{});
}

INSTANTIATE_TEST_SUITE_P(cases, script_refused, testing::ValuesIn(refused_cases), case_name());

} // namespace
