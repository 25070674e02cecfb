// Walking: the two shared cursors (next, bang, prev, start, end, goto),
// nth, dump and length.
#include "case_names.h"
#include "module/store_fixture.h"

using store_test::box_test;
using store_test::events;

namespace {

// Entries P, Q, R are stored as 1 p, 2 q, 3 r; a walk case lists the
// messages and the data sent (outlet 0 only, to keep the rows short).
struct walk_case {
    // Joined to "walk_" for the ledger name, so it must also differ from the names used by the
    // tests further down, such as "walk_one" or "walk_nth".
    const char *name;
    std::vector<std::string> messages;
    // Data words as data_of returns them. Output that is not a single symbol from outlet 0 appears
    // whole behind a "?".
    std::vector<std::string> sent;
};

class walk_cursor : public box_test, public testing::WithParamInterface<walk_case> {};

// Keeps the data lines ("a.0: symbol p" -> "p").
std::vector<std::string> data_of(const events &out) {
    // Index lines are dropped, but any other unexpected line is kept with a "?" in front, so an
    // error or a bang makes the row fail instead of vanishing. Data of two atoms shows up this way
    // too, as "?a.0: q z".
    std::vector<std::string> d;
    for (const std::string &e : out)
        if (e.rfind("a.0: symbol ", 0) == 0)
            d.push_back(e.substr(std::string("a.0: symbol ").size()));
        else if (e.rfind("a.1: ", 0) != 0)
            d.push_back("?" + e);
    return d;
}

TEST_P(walk_cursor, sends_in_order) {
    const walk_case &c = GetParam();
    kel_object *a = make("a", std::string("walk_") + c.name);
    // Sent in a run of its own, before the row's messages, so that only the walk itself is
    // compared.
    run(a, {"store 1 p", "store 2 q", "store 3 r"});
    EXPECT_EQ(data_of(run(a, c.messages)), c.sent);
}

const walk_case walk_cases[] = {
    {"next_wraps", {"next", "next", "next", "next"}, {"p", "q", "r", "p"}},
    {"bang_is_next", {"bang", "bang", "next", "bang"}, {"p", "q", "r", "p"}},
    {"prev_wraps", {"prev", "prev", "prev", "prev"}, {"r", "q", "p", "r"}},
    {"next_then_prev", {"next", "prev"}, {"p", "r"}},
    // the backward cursor names the entry that was last when next ran
    {"next_store_prev", {"next", "store 4 s", "prev"}, {"p", "r"}},
    {"next_next_prev_next", {"next", "next", "prev", "next"}, {"p", "q", "p", "q"}},
    // the wrapping branch sets the other cursor too, not only a fresh one
    {"next_wrap_resets_prev", {"prev", "next", "prev"}, {"r", "p", "r"}},
    {"prev_wrap_resets_next", {"next", "prev", "prev", "prev", "prev", "next"}, {"p", "r", "q", "p", "r", "p"}},
    {"prev_moves_next_after_it", {"prev", "prev", "next"}, {"r", "q", "r"}},
    {"start_next", {"start", "next"}, {"p"}},
    {"start_prev", {"start", "prev"}, {"p"}},
    {"end_next", {"end", "next"}, {"r"}},
    {"end_prev_prev", {"end", "prev", "prev"}, {"r", "q"}},
    {"goto_next_next", {"goto 2", "next", "next"}, {"q", "r"}},
    {"goto_prev_prev", {"goto 2", "prev", "prev"}, {"q", "p"}},
    {"goto_missing_keeps", {"next", "goto 9", "next"}, {"p", "q"}},
    {"goto_sends_nothing", {"goto 3", "start", "end"}, {}},
    {"remove_cursor_entry", {"next", "remove 2", "next"}, {"p", "r"}},
    {"remove_prev_cursor_entry", {"end", "prev", "remove 2", "prev"}, {"r", "p"}},
    {"replace_cursor_entry", {"next", "store 2 Q", "next"}, {"p", "Q"}},
    {"merge_cursor_entry", {"next", "merge 2 z", "next"}, {"p", "?a.0: q z"}},
    {"insert_keeps_record", {"next", "insert 2 n", "next", "next"}, {"p", "q", "r"}},
    {"clear_resets", {"next", "clear", "store 9 s", "next"}, {"p", "s"}},
    {"sort_keeps_record", {"next", "sort 1", "next", "next"}, {"p", "q", "p"}},
};

INSTANTIATE_TEST_SUITE_P(cases, walk_cursor, testing::ValuesIn(walk_cases),
                         case_name());

class walk : public box_test {};

TEST_F(walk, empty_ledger) {
    kel_object *a = make("a", "walk_empty");
    // With no entry to stand on, the cursor messages must neither send nor report anything. dump
    // still closes with its bang, and length answers 0.
    EXPECT_EQ(run(a, {"next", "bang", "prev", "start", "end", "next", "prev"}), events{});
    EXPECT_EQ(run(a, {"dump"}), events{"a.3: bang"});
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 0"});
}

TEST_F(walk, one_entry_every_time) {
    kel_object *a = make("a", "walk_one");
    run(a, {"store 4 p"});
    const events once{"a.1: int 4", "a.0: symbol p"};
    // Each message is a separate run, but the cursors live on between runs. A lone entry is its
    // own neighbour, so both directions wrap back to it every time.
    for (const char *m : {"next", "next", "prev", "prev", "next"})
        EXPECT_EQ(run(a, {m}), once) << m;
}

TEST_F(walk, index_goes_before_data_and_entries_without_index_send_zero) {
    kel_object *a = make("a", "walk_order");
    run(a, {"store foo 1 2", "nstore 5 bar x"});
    // The second entry has both indices and sends only the integer, so bar does not appear.
    EXPECT_EQ(run(a, {"next", "next"}),
              (events{"a.1: symbol foo", "a.0: list 1 2", "a.1: int 5", "a.0: symbol x"}));
}

// A step finds the entry on the other side of the one it sends by its
// position: in a ledger long enough for its list to hold the entries in
// several pieces, after k steps either way the other cursor names the entry
// beside the one sent, wherever it stands, the ends included.
TEST_F(walk, the_other_cursor_names_the_neighbour_anywhere_in_a_long_ledger) {
    kel_object *a = make("a", "walk_long");
    const int n = 300;
    std::vector<std::string> stores;
    for (int i = 1; i <= n; i++)
        stores.push_back("store " + std::to_string(i) + " e" + std::to_string(i));
    run(a, stores);
    auto last_sent = [](const events &out) {
        for (auto it = out.rbegin(); it != out.rend(); ++it)
            if (it->rfind("a.0: symbol ", 0) == 0)
                return it->substr(std::string("a.0: symbol ").size());
        return std::string("nothing");
    };
    for (int k = 1; k <= n; k++) {
        // k steps forward from the first entry send entry k; prev then sends
        // entry k - 1, or the last from the first
        std::vector<std::string> forward{"start"};
        forward.insert(forward.end(), size_t(k), "next");
        run(a, forward);
        EXPECT_EQ(last_sent(run(a, {"prev"})), "e" + std::to_string(k > 1 ? k - 1 : n)) << k;
        // k steps back from the last send entry n - k + 1; next then sends
        // the entry after it, or the first from the last
        std::vector<std::string> back{"end"};
        back.insert(back.end(), size_t(k), "prev");
        run(a, back);
        EXPECT_EQ(last_sent(run(a, {"next"})), "e" + std::to_string(k > 1 ? n - k + 2 : 1)) << k;
    }
}

TEST_F(walk, goto_bad_arguments) {
    kel_object *a = make("a", "walk_goto_bad");
    run(a, {"store 1 p", "store 2 q"});
    for (const char *m : {"goto 2.5", "goto"})
        EXPECT_EQ(run(a, {m}), events{"error: vark: bad arguments for message 'goto'"}) << m;
    // Cursors unchanged: the walk starts at the first entry.
    EXPECT_EQ(run(a, {"next"}), (events{"a.1: int 1", "a.0: symbol p"}));
    run(a, {"store foo f", "goto foo"});
    // goto takes a symbol index as well, and prev then sends foo itself, not the entry before it.
    EXPECT_EQ(run(a, {"prev"}), (events{"a.1: symbol foo", "a.0: symbol f"}));
}

TEST_F(walk, nth_sends_one_atom) {
    kel_object *a = make("a", "walk_nth");
    run(a, {"list 1 10 20 30", "store foo a 2.5 c"});
    // Positions count data atoms from 1, and the index is never sent. A position outside the data
    // (4, 0 or -1) or an unknown index gives silence, while a missing or float position is an
    // error, even 2.0. Atoms after the position are ignored, as "nth 1 1 99" shows.
    const std::pair<const char *, events> cases[] = {
        {"nth 1 2", {"a.0: int 20"}},
        {"nth 1 3", {"a.0: int 30"}},
        {"nth 1 1 99", {"a.0: int 10"}},
        {"nth 1 4", {}},
        {"nth 1 0", {}},
        {"nth 1 -1", {}},
        {"nth 7 1", {}},
        {"nth foo 1", {"a.0: symbol a"}},
        {"nth foo 2", {"a.0: float 2.5"}},
        {"nth 1", {"error: vark: bad arguments for message 'nth'"}},
        {"nth 1 2.0", {"error: vark: bad arguments for message 'nth'"}},
        {"nth 1.5 2", {"error: vark: bad arguments for message 'nth'"}},
    };
    for (const auto &[m, expected] : cases)
        EXPECT_EQ(run(a, {m}), expected) << m;
}

TEST_F(walk, dump_sends_everything_then_bangs) {
    kel_object *a = make("a", "walk_dump");
    run(a, {"list 1 10 20", "store foo bar", "insert 9"});
    // The entry made by insert has no data, yet it takes part like the others: dump sends its
    // index and a bare "list", and length counts it.
    EXPECT_EQ(run(a, {"dump"}), (events{"a.1: int 1", "a.0: list 10 20", "a.1: symbol foo", "a.0: symbol bar",
                                        "a.1: int 9", "a.0: list", "a.3: bang"}));
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 3"});
}

TEST_F(walk, dollar_data_sends_nothing_from_outlet_0) {
    // A lone dollar atom only comes from a text file; build one through the
    // host's tokenizer and store it as a message's data.
    kel_object *a = make("a", "walk_dollar");
    std::vector<kel_atom> atoms{kel::atom_int(1)};
    // Filled in field by field: the type marks it as a dollar atom and the number 1 makes it $1.
    kel_atom d{};
    d.a_type = KEL_DOLLAR;
    d.a_w.w_long = 1;
    atoms.push_back(d);
    kel::box_send(a, gensym("list"), atoms);
    harness::take();
    // The index has already gone out by the time the data proves to be unsendable, so it appears
    // alone. nth sends no index, so it gives nothing at all.
    EXPECT_EQ(run(a, {"1"}), events{"a.1: int 1"});
    EXPECT_EQ(run(a, {"nth 1 1"}), events{});
}

} // namespace
