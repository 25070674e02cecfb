// Re-entry: a patch that reacts to an outlet changes or frees what the
// sending handler is using -- stores over the entry being sent, removes it,
// clears the ledger, refers the sending box away, frees boxes. None of it
// may read freed memory (run these under the sanitizers); what comes out is
// checked here.
#include "case_names.h"
#include "module/store_fixture.h"

#include <functional>
#include <memory>

using store_test::box_test;
using store_test::events;
using store_test::ledger_text;

namespace {

class reentry : public box_test {
  protected:
    // Runs `fn` on the first message out of (box, outlet) only.
    void react_once(kel_object *box, long outlet, std::function<void()> fn) {
        auto fired = std::make_shared<bool>(false);
        harness::react(box, outlet, [fired, fn] {
            if (!*fired) {
                *fired = true;
                fn();
            }
        });
    }
    // Runs `fn` on the n-th message (from 1) out of (box, outlet).
    void react_nth(kel_object *box, long outlet, int n, std::function<void()> fn) {
        auto seen = std::make_shared<int>(0);
        harness::react(box, outlet, [seen, n, fn] {
            if (++*seen == n)
                fn();
        });
    }
};

struct recall_reaction {
    const char *name;
    std::string reaction;
    events expected; // after the index line
};

class recall_reentry : public reentry, public testing::WithParamInterface<recall_reaction> {};

TEST_P(recall_reentry, recall_guards_its_data) {
    const recall_reaction &c = GetParam();
    kel_object *a = make("a", std::string("re_recall_") + c.name);
    kel_object *b = make("b", std::string("re_recall_") + c.name);
    run(a, {"list 5 1 2", "store 6 six"});
    react_once(a, 1, [&] { harness::send(b, c.reaction); });
    events out = run(a, {"5"});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "a.1: int 5");
    EXPECT_EQ(events(out.begin() + 1, out.end()), c.expected);
}

const recall_reaction recall_reactions[] = {
    {"store_over", "store 5 new", {"a.0: symbol new"}},
    {"merge", "merge 5 3", {"a.0: list 1 2 3"}},
    {"remove", "remove 5", {}},
    {"clear", "clear", {}},
    {"nothing_changed", "length", {"b.0: int 2", "a.0: list 1 2"}},
    {"sort", "sort 1", {"a.0: list 1 2"}},
};

INSTANTIATE_TEST_SUITE_P(cases, recall_reentry, testing::ValuesIn(recall_reactions),
                         case_name());

TEST_F(reentry, store_then_nested_recall_does_not_fool_the_guard) {
    kel_object *a = make("a", "re_nested_recall");
    kel_object *b = make("b", "re_nested_recall");
    run(a, {"list 5 1 2", "store 6 six"});
    react_once(a, 1, [&] {
        harness::send(b, "store 5 fresh");
        harness::send(b, "6"); // clears the changed flag again
    });
    EXPECT_EQ(run(a, {"5"}),
              (events{"a.1: int 5", "b.1: int 6", "b.0: symbol six", "a.0: symbol fresh"}));
}

TEST_F(reentry, recall_survives_refer_away_from_a_private_ledger) {
    kel_object *a = make("a");
    make("t", "re_refer_target");
    run(a, {"list 5 1 2"});
    react_once(a, 1, [&] { harness::send(a, "refer re_refer_target"); });
    // The private ledger lost its last box; it lives until the recall ends.
    EXPECT_EQ(run(a, {"5"}), (events{"a.1: int 5", "a.0: list 1 2"}));
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 0"});
}

TEST_F(reentry, a_name_freed_during_a_handler_is_free_at_once) {
    kel_object *a = make("a", "re_unbind");
    make("t", "re_unbind_target");
    run(a, {"list 5 1 2"});
    kel_object *c = nullptr;
    react_once(a, 1, [&] {
        harness::send(a, "refer re_unbind_target");
        c = make("c", "re_unbind 1"); // a fresh ledger, not the held one
        harness::send(c, "store 1 c");
    });
    EXPECT_EQ(run(a, {"5"}), (events{"a.1: int 5", "a.0: list 1 2"}));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(run(c, {"length"}), events{"c.0: int 1"});
    EXPECT_EQ(run(c, {"1"}), (events{"c.1: int 1", "c.0: symbol c"}));
}

TEST_F(reentry, freeing_the_sending_box_during_recall) {
    kel_object *a = make("a", "re_free_self");
    run(a, {"list 5 1 2"});
    react_once(a, 1, [&] { free_box(a); });
    // The box is detached: its data output delivers nothing.
    events out = run(a, {"5"});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "a.1: int 5");
    EXPECT_EQ(out.size(), 1u);
}

TEST_F(reentry, freeing_every_other_box_during_dump) {
    kel_object *a = make("a", "re_free_others");
    kel_object *b = make("b", "re_free_others");
    run(a, {"store 1 p", "store 2 q"});
    react_once(a, 1, [&] { free_box(b); });
    EXPECT_EQ(ledger_text(dump(a)), "1:p 2:q");
}

struct walk_reaction {
    const char *name;
    std::string message;
    std::string reaction;
    events expected;
};

class walk_reentry : public reentry, public testing::WithParamInterface<walk_reaction> {};

// Entries 1 p, 2 q, 3 r; the reaction runs on the first index output.
TEST_P(walk_reentry, sends_what_is_still_there) {
    const walk_reaction &c = GetParam();
    kel_object *a = make("a", std::string("re_walk_") + c.name);
    kel_object *b = make("b", std::string("re_walk_") + c.name);
    run(a, {"store 1 p", "store 2 q", "store 3 r"});
    react_once(a, 1, [&] { harness::send(b, c.reaction); });
    EXPECT_EQ(run(a, {c.message}), c.expected);
}

const walk_reaction walk_reactions[] = {
    {"next_store_over", "next", "store 1 P", {"a.1: int 1", "a.0: symbol P"}},
    {"next_merge", "next", "merge 1 z", {"a.1: int 1", "a.0: p z"}},
    {"next_remove", "next", "remove 1", {"a.1: int 1"}},
    {"next_clear", "next", "clear", {"a.1: int 1"}},
    {"next_remove_other", "next", "remove 3", {"a.1: int 1", "a.0: symbol p"}},
    {"next_continues", "next", "next", {"a.1: int 1", "b.1: int 2", "b.0: symbol q", "a.0: symbol p"}},
    {"prev_store_over", "prev", "store 3 R", {"a.1: int 3", "a.0: symbol R"}},
    {"prev_remove", "prev", "delete 3", {"a.1: int 3"}},
    {"prev_continues", "prev", "prev", {"a.1: int 3", "b.1: int 2", "b.0: symbol q", "a.0: symbol r"}},
    {"dump_store", "dump", "store 9 n",
     {"a.1: int 1", "a.1: int 2", "a.0: symbol q", "a.1: int 3", "a.0: symbol r", "a.3: bang"}},
    {"dump_remove_next", "dump", "remove 2", {"a.1: int 1", "a.1: int 3", "a.0: symbol r", "a.3: bang"}},
    {"dump_remove_self", "dump", "remove 1",
     {"a.1: int 1", "a.1: int 2", "a.0: symbol q", "a.1: int 3", "a.0: symbol r", "a.3: bang"}},
    {"dump_clear", "dump", "clear", {"a.1: int 1", "a.3: bang"}},
    {"dump_sort", "dump", "sort 1",
     {"a.1: int 1", "a.0: symbol p", "a.1: int 2", "a.0: symbol q", "a.1: int 3", "a.0: symbol r", "a.3: bang"}},
    {"sub_store_over", "sub 1 1 s", "store 1 P", {"a.1: int 1", "a.0: symbol P"}},
    {"sub_remove", "sub 1 1 s", "remove 1", {"a.1: int 1"}},
    {"sub_clear", "sub 1 1 s", "clear", {"a.1: int 1"}},
};

INSTANTIATE_TEST_SUITE_P(cases, walk_reentry, testing::ValuesIn(walk_reactions),
                         case_name());

TEST_F(reentry, min_with_the_ledger_cleared) {
    kel_object *a = make("a", "re_min");
    kel_object *b = make("b", "re_min");
    run(a, {"list 1 3", "list 2 1"});
    react_once(a, 1, [&] { harness::send(b, "clear"); });
    EXPECT_EQ(run(a, {"min"}), events{"a.1: int 2"});
    EXPECT_EQ(run(a, {"min", "max"}), events{"a.0: int 0"});
}

TEST_F(reentry, max_sends_the_value_taken_before_the_index) {
    kel_object *a = make("a", "re_max");
    kel_object *b = make("b", "re_max");
    run(a, {"list 1 3", "list 2 8", "list 3 5"});
    react_once(a, 1, [&] {
        harness::send(b, "store 2 0");
        harness::send(b, "clear");
    });
    EXPECT_EQ(run(a, {"max"}), (events{"a.1: int 2", "a.0: int 8"}));
}

struct refer_reaction {
    const char *name;
    std::string message;
    events expected;
};

class refer_reentry : public reentry, public testing::WithParamInterface<refer_reaction> {};

// The sending box is the only one on a private ledger holding 1 p, 2 q and
// refers away at its first index output, which frees that ledger's last
// binding; the handler goes on with the record it began with.
TEST_P(refer_reentry, the_old_ledger_outlives_the_handler) {
    const refer_reaction &c = GetParam();
    kel_object *a = make("a");
    make("t", std::string("re_refer_") + c.name);
    run(a, {"store 1 p", "list 2 4 8"});
    react_once(a, 1, [&] { harness::send(a, std::string("refer re_refer_") + c.name); });
    EXPECT_EQ(run(a, {c.message}), c.expected);
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 0"});
}

const refer_reaction refer_reactions[] = {
    {"next", "next", {"a.1: int 1", "a.0: symbol p"}},
    {"prev", "prev", {"a.1: int 2", "a.0: list 4 8"}},
    {"sub", "sub 2 1 5", {"a.1: int 2", "a.0: list 5 8"}},
    {"max", "max", {"a.1: int 2", "a.0: int 4"}},
    {"min", "min 2", {"a.1: int 2"}},
};

INSTANTIATE_TEST_SUITE_P(cases, refer_reentry, testing::ValuesIn(refer_reactions),
                         case_name());

TEST_F(reentry, dump_with_the_ledger_freed_under_it) {
    // The dumping box is referred away from its private ledger at the first
    // index; the walk goes on over the held ledger and ends with its bang.
    kel_object *a = make("a");
    make("t", "re_dump_target");
    run(a, {"store 1 p", "store 2 q"});
    react_once(a, 1, [&] { harness::send(a, "refer re_dump_target"); });
    EXPECT_EQ(run(a, {"dump"}),
              (events{"a.1: int 1", "a.0: symbol p", "a.1: int 2", "a.0: symbol q", "a.3: bang"}));
}

// While a's ledger sends, a reaction frees the other box on it and refers
// a away: the ledger, still held, has no box left and gives up its name,
// which a new box takes with a new ledger. When the old ledger goes at the
// end of the handler, the name must stay with the new one.
TEST_F(reentry, a_name_taken_during_a_handler_stays_with_the_new_ledger) {
    kel_object *a = make("a", "re_rebind 1");
    kel_object *b = make("b", "re_rebind 1");
    make("t", "re_rebind_other 1");
    run(a, {"store 1 old"});
    react_once(a, 1, [&] {
        free_box(b);
        harness::send(a, "refer re_rebind_other");
        kel_object *c = make("c", "re_rebind 1");
        harness::send(c, "store 1 new");
    });
    run(a, {"1"});
    kel_object *d = make("d", "re_rebind 1");
    EXPECT_EQ(run(d, {"1"}), (events{"d.1: int 1", "d.0: symbol new"}));
    EXPECT_EQ(run(d, {"length"}), events{"d.0: int 1"});
}

TEST_F(reentry, dump_freed_box_delivers_nothing_more) {
    kel_object *a = make("a", "re_dump_free");
    run(a, {"store 1 p", "store 2 q"});
    react_once(a, 1, [&] { free_box(a); });
    EXPECT_EQ(run(a, {"dump"}), events{"a.1: int 1"});
}

TEST_F(reentry, dump_inside_dump) {
    kel_object *a = make("a", "re_dump_nested");
    kel_object *b = make("b", "re_dump_nested");
    run(a, {"store 1 p", "store 2 q"});
    react_nth(a, 1, 2, [&] { harness::send(b, "dump"); });
    EXPECT_EQ(run(a, {"dump"}),
              (events{"a.1: int 1", "a.0: symbol p", "a.1: int 2", "b.1: int 1", "b.0: symbol p", "b.1: int 2",
                      "b.0: symbol q", "b.3: bang", "a.0: symbol q", "a.3: bang"}));
}

TEST_F(reentry, storing_at_every_step_of_a_dump) {
    // Each index output replaces entries still to come; the walk must never
    // hand on a replaced (freed) record.
    kel_object *a = make("a", "re_dump_churn");
    kel_object *b = make("b", "re_dump_churn");
    run(a, {"store 1 a", "store 2 b", "store 3 c", "store 4 d"});
    harness::react(a, 1, [&] {
        harness::send(b, "store 2 B");
        harness::send(b, "store 3 C");
        harness::send(b, "merge 4 e");
    });
    events out = run(a, {"dump"});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "a.1: int 1");
    EXPECT_EQ(out.back(), "a.3: bang");
    std::string merged;
    for (const std::string &e : out) {
        EXPECT_EQ(e.find("a.0:"), std::string::npos) << "every step saw a change: " << e;
        if (e.rfind("a.1: ", 0) == 0)
            merged += "_e";
    }
    harness::rec().reactions.clear();
    EXPECT_EQ(ledger_text(dump(a)), "1:a 2:B 3:C 4:d" + merged);
}

} // namespace
