// The module entry and the objects: help texts, the message table, shared
// and private ledgers, freeing, names in use, refer.
#include "case_names.h"
#include "module/store_fixture.h"

using store_test::box_test;
using store_test::events;

namespace {

class objects : public box_test {};

TEST_F(objects, a_box_has_four_outlets) {
    kel_object *a = make("a", "ob_outlets");
    EXPECT_EQ(kel::box_outlet_count(a), 4);
}

TEST_F(objects, assist_texts) {
    kel_object *a = make("a", "ob_assist");
    const std::tuple<long, long, const char *> cases[] = {
        {1, 0, "Single Item Outputs Data, Multiple Items Store Data"},
        {1, 7, "Single Item Outputs Data, Multiple Items Store Data"},
        {2, 0, "Data Contents"},
        {2, 1, "Number or Symbol Associated With Data"},
        {2, 2, "bang When Finished Reading Data File"},
        {2, 3, "bang When Finished With Dump Output"},
        {0, 3, "bang When Finished With Dump Output"},
        {2, 4, ""},
        {2, 40, ""},
    };
    for (const auto &[kind, number, text] : cases) {
        std::string got;
        ASSERT_TRUE(kel::box_assist(a, kind, number, &got));
        EXPECT_EQ(got, text) << kind << " " << number;
    }
}

TEST_F(objects, info_opens_the_inspector_on_the_box) {
    kel_object *a = make("a", "ob_info");
    harness::take();
    EXPECT_TRUE(kel::box_info(a));
    EXPECT_EQ(harness::take(), events{"inspector: a vark"});
}

TEST_F(objects, sub_and_nsub_share_one_handler_told_apart_by_selector) {
    kel_object *a = make("a", "ob_sub");
    run(a, {"list 1 10 20"});
    EXPECT_EQ(run(a, {"nsub 1 1 5"}), events{});
    EXPECT_EQ(run(a, {"sub 1 2 6"}), (events{"a.1: int 1", "a.0: list 5 6"}));
    EXPECT_EQ(run(a, {"sub"}), events{"error: vark: bad arguments for message 'sub'"});
    EXPECT_EQ(run(a, {"nsub"}), events{"error: vark: bad arguments for message 'nsub'"});
}

TEST_F(objects, boxes_with_one_name_share_a_ledger) {
    kel_object *a = make("a", "ob_share");
    kel_object *b = make("b", "ob_share 1");
    run(a, {"store 1 x"});
    EXPECT_EQ(run(b, {"1"}), (events{"b.1: int 1", "b.0: symbol x"}));
    run(b, {"store 2 y"});
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 2"});
    // The cursors are the ledger's: a walk through a continues through b.
    EXPECT_EQ(run(a, {"next"}), (events{"a.1: int 1", "a.0: symbol x"}));
    EXPECT_EQ(run(b, {"next"}), (events{"b.1: int 2", "b.0: symbol y"}));
}

TEST_F(objects, unnamed_boxes_have_ledgers_of_their_own) {
    kel_object *a = make("a");
    kel_object *b = make("b");
    run(a, {"store 1 x"});
    EXPECT_EQ(run(b, {"1"}), events{});
    EXPECT_EQ(run(b, {"length"}), events{"b.0: int 0"});
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 1"});
}

TEST_F(objects, freeing_one_box_keeps_the_ledger_freeing_the_last_unbinds_the_name) {
    kel_object *a = make("a", "ob_free");
    kel_object *b = make("b", "ob_free");
    run(a, {"store 1 x"});
    free_box(a);
    EXPECT_EQ(run(b, {"1"}), (events{"b.1: int 1", "b.0: symbol x"}));
    free_box(b);
    kel_object *c = make("c", "ob_free");
    EXPECT_EQ(run(c, {"length"}), events{"c.0: int 0"});
}

TEST_F(objects, name_bound_to_something_else_is_in_use) {
    make("a", "ob_in_use");
    // Every new box becomes the thing of "#T": that name is bound to a box.
    harness::take();
    kel_object *bad = harness::make("bad", "#T");
    EXPECT_EQ(bad, nullptr);
    events out = harness::take();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "error: vark: name #T in use");
    // The binding stayed: it still names a box, so a second try fails too.
    EXPECT_EQ(harness::make("bad", "#T"), nullptr);
}

TEST_F(objects, hash_t_is_in_use_also_while_it_names_nothing) {
    // A loader lets "#T" go before each box; a ledger bound to that name
    // would lose its binding to the very box that made it.
    gensym("#T")->s_thing = nullptr;
    harness::take();
    EXPECT_EQ(harness::make("bad", "#T"), nullptr);
    events out = harness::take();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "error: vark: name #T in use");
    EXPECT_EQ(gensym("#T")->s_thing, nullptr);
}

TEST_F(objects, a_freed_box_leaves_no_pointer_in_hash_t) {
    // Every new box becomes the thing of "#T"; once it is freed, a name
    // lookup through "#T" must not reach the freed record.
    kel_object *a = make("a", "ob_hash_t");
    kel_object *b = make("b");
    run(a, {"store 1 x"});
    free_box(b);
    EXPECT_EQ(run(a, {"refer #T"}), events{});
    EXPECT_EQ(run(a, {"1"}), (events{"a.1: int 1", "a.0: symbol x"}));
    EXPECT_EQ(gensym("#T")->s_thing, nullptr);
}

TEST_F(objects, refer_moves_a_box_to_another_ledger) {
    kel_object *a = make("a", "ob_refer_a");
    kel_object *b = make("b");
    run(a, {"store 1 shared"});
    run(b, {"store 1 private"});
    EXPECT_EQ(run(b, {"refer ob_refer_a"}), events{});
    EXPECT_EQ(run(b, {"1"}), (events{"b.1: int 1", "b.0: symbol shared"}));
    run(b, {"store 2 more"});
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 2"});
    // The private ledger went with its entries (checked by the fixture's
    // memory count at the end).
}

TEST_F(objects, refer_that_does_nothing) {
    kel_object *a = make("a", "ob_refer_none");
    kel_object *other = make("o", "ob_refer_other");
    (void)other;
    run(a, {"store 1 x"});
    // An unbound name, the box's own name, and a name bound to a box.
    for (const char *m : {"refer ob_refer_unbound", "refer ob_refer_none", "refer #T"}) {
        EXPECT_EQ(run(a, {m}), events{}) << m;
        EXPECT_EQ(run(a, {"1"}), (events{"a.1: int 1", "a.0: symbol x"})) << m;
    }
}

TEST_F(objects, refer_away_from_a_named_ledger_frees_it_when_last) {
    kel_object *a = make("a", "ob_refer_last");
    make("t", "ob_refer_target");
    run(a, {"store 1 x"});
    run(a, {"refer ob_refer_target"});
    // The old name is free again: a new box on it starts empty.
    kel_object *c = make("c", "ob_refer_last");
    EXPECT_EQ(run(c, {"length"}), events{"c.0: int 0"});
    // And a box left behind on a shared ledger keeps it.
    kel_object *d = make("d", "ob_refer_last");
    run(d, {"refer ob_refer_target"});
    EXPECT_EQ(run(c, {"length"}), events{"c.0: int 0"});
    EXPECT_EQ(run(d, {"length"}), events{"d.0: int 0"});
    run(d, {"store 5 y"});
    EXPECT_EQ(run(a, {"5"}), (events{"a.1: int 5", "a.0: symbol y"}));
}

TEST_F(objects, refer_back_and_forth_keeps_every_ledger_whole) {
    kel_object *a = make("a", "ob_ping");
    kel_object *b = make("b", "ob_pong");
    run(a, {"store 1 ping"});
    run(b, {"store 1 pong"});
    run(a, {"refer ob_pong"});
    // ob_ping lost its last box; ob_pong has two.
    run(b, {"refer ob_ping"}); // unbound now: nothing happens
    EXPECT_EQ(run(b, {"1"}), (events{"b.1: int 1", "b.0: symbol pong"}));
    EXPECT_EQ(run(a, {"1"}), (events{"a.1: int 1", "a.0: symbol pong"}));
}

TEST_F(objects, boxes_freed_in_any_order_leave_no_blocks) {
    kel_object *a = make("a", "ob_order");
    kel_object *b = make("b", "ob_order");
    kel_object *c = make("c");
    run(a, {"list 1 1 2 3", "store foo bar", "insert 1 z"});
    run(c, {"list 2 4 5"});
    free_box(b);
    free_box(a);
    free_box(c);
}

// Boxes a and b on one ledger, each in a patcher of its own; the entries
// are stored before the save-with-patcher flag goes on, so only `message`
// can mark the patchers.
struct dirty_case {
    const char *message;
    bool flag_on;
    bool marks;
};

class patcher_marking : public box_test, public testing::WithParamInterface<dirty_case> {
  protected:
    void TearDown() override {
        box_test::TearDown();
        kel::patcher_select("main");
    }
};

TEST_P(patcher_marking, a_change_marks_every_patcher_on_the_ledger) {
    const dirty_case &c = GetParam();
    static int serial = 0;
    std::string n = std::to_string(serial++);
    kel::patcher *pa = kel::patcher_select("pm_a" + n);
    kel_object *a = make("a", "ob_dirty_" + n);
    kel::patcher *pb = kel::patcher_select("pm_b" + n);
    kel_object *b = make("b", "ob_dirty_" + n);
    run(a, {"list 1 10 20", "store 2 b", "store foo f"});
    if (c.flag_on)
        run(a, {"flags 1 0"});
    ASSERT_FALSE(kel::patcher_is_modified(pa));
    ASSERT_FALSE(kel::patcher_is_modified(pb));
    run(b, {c.message});
    EXPECT_EQ(kel::patcher_is_modified(pa), c.marks) << c.message;
    EXPECT_EQ(kel::patcher_is_modified(pb), c.marks) << c.message;
}

const dirty_case dirty_cases[] = {
    {"store 3 c", true, true},     {"store 3 c", false, false}, {"list 3 1", true, true},
    {"nstore 3 s c", true, true},  {"insert 1", true, true},    {"delete 2", true, true},
    {"remove foo", true, true},    {"merge 2 x", true, true},   {"clear", true, true},
    {"assoc bar 1", true, true},   {"deassoc x 1", true, true}, {"subsym bar foo", true, false},
    {"sub 1 1 5", true, false},    {"nsub 1 1 5", true, false}, {"swap 1 2", true, false},
    {"renumber 3", true, false},   {"sort -1", true, false},    {"delete 9", true, false},
    {"dump", true, false},         {"next", true, false},       {"refer nowhere", true, false},
};

void PrintTo(const dirty_case &c, std::ostream *os) {
    *os << c.message << (c.flag_on ? " (saved with the patcher)" : "");
}

INSTANTIATE_TEST_SUITE_P(cases, patcher_marking, testing::ValuesIn(dirty_cases),
                         [](const testing::TestParamInfo<dirty_case> &i) {
                             return test_name_of(i.param.message) +
                                    (i.param.flag_on ? "_saved" : "_not_saved");
                         });

} // namespace
