// defer_test.cpp -- the deferred queue: order, rounds, freed objects.
#include "host_fixture.h"
#include "runtime/objects.h"

namespace {

using events = std::vector<std::string>;

struct defer_test : host_test {};

void note(void *obj, kel_symbol *sel, short argc, kel_atom *argv) {
    std::string who(kel::box_name(static_cast<kel_object *>(obj)));
    recorder().events.push_back("deferred " + (who.empty() ? std::string("-") : who) + " " +
                                kel::message_to_text(sel, {argv, size_t(argc)}) + " depth " +
                                std::to_string(kel::message_depth()));
}

TEST_F(defer_test, runs_in_order_after_the_message_with_copied_atoms) {
    node *a = make_node("a");
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        kel_atom atoms[] = {kel::atom_int(1), kel::atom_sym("two")};
        defer(x, note, gensym("first"), 2, atoms);
        atoms[0] = kel::atom_int(99); // the queue kept its own copy
        defer_low(x, note, gensym("second"), 0, nullptr);
        recorder().events.push_back("handler done");
    });
    send(a, "bang");
    EXPECT_EQ(kel::deferred_pending(), 2u);
    kel::pump();
    EXPECT_EQ(kel::deferred_pending(), 0u);
    EXPECT_EQ(take(), (events{"a< bang", "handler done", "deferred a first 1 two depth 1",
                              "deferred a second depth 1"}));
}

TEST_F(defer_test, work_queued_while_the_pump_runs_runs_in_the_same_round) {
    node *a = make_node("a");
    defer(
        a,
        [](void *obj, kel_symbol *, short, kel_atom *) {
            recorder().events.push_back("outer");
            defer(obj, note, gensym("inner"), 0, nullptr);
        },
        nullptr, 0, nullptr);
    kel::pump();
    EXPECT_EQ(take(), (events{"outer", "deferred a inner depth 1"}));
}

// A front end inside another program's loop runs one round at a time: work
// that queues itself runs once per round, and the loop gets control back.
TEST_F(defer_test, a_round_runs_only_what_was_queued_before_it) {
    node *a = make_node("a"), *b = make_node("b");
    kel_deferfn again = [](void *obj, kel_symbol *, short, kel_atom *) {
        recorder().events.push_back("again");
        defer(obj, note, gensym("queued-by-it"), 0, nullptr);
    };
    defer(a, again, nullptr, 0, nullptr);
    defer(b, note, gensym("before"), 0, nullptr);
    kel::pump_round();
    EXPECT_EQ(take(), (events{"again", "deferred b before depth 1"}));
    EXPECT_EQ(kel::deferred_pending(), 1u);
    kel::pump_round();
    EXPECT_EQ(take(), (events{"deferred a queued-by-it depth 1"}));
    EXPECT_EQ(kel::deferred_pending(), 0u);
    kel::pump_round(); // nothing queued: nothing runs
    EXPECT_TRUE(take().empty());
}

// A box deleted right after it queued work: the work never runs.
TEST_F(defer_test, freeing_an_object_drops_its_queued_calls) {
    node *a = make_node("a"), *b = make_node("b");
    defer(a, note, gensym("for-a"), 0, nullptr);
    defer(b, note, gensym("for-b"), 0, nullptr);
    defer_low(a, note, gensym("for-a-again"), 0, nullptr);
    kel::box_free(&a->header);
    EXPECT_EQ(kel::deferred_pending(), 1u);
    kel::pump();
    EXPECT_EQ(take(), (events{"a freed", "deferred b for-b depth 1"}));
}

// A deferred call that frees its own object keeps the record until it
// returns, and a call it queued on that object is dropped.
TEST_F(defer_test, a_deferred_call_may_free_its_object) {
    node *a = make_node("a");
    defer(
        a,
        [](void *obj, kel_symbol *, short, kel_atom *) {
            auto *x = static_cast<node *>(obj);
            defer(obj, note, gensym("never"), 0, nullptr);
            kel::box_free(&x->header);
            x->scratch = 7; // still ours until we return
            recorder().events.push_back("after free");
        },
        nullptr, 0, nullptr);
    kel::pump();
    EXPECT_EQ(take(), (events{"after free", "a freed"}));
}

// A deferred call is a top-level message: the nesting count starts again,
// even when the pump is run from deep inside a message.
TEST_F(defer_test, a_deferred_call_starts_at_the_top_level) {
    node *a = make_node("a"), *b = make_node("b");
    kel::box_connect(&a->header, 0, &b->header, 0);
    node_react(&b->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        defer(x, note, gensym("late"), 0, nullptr);
        kel::pump();
        recorder().events.push_back("depth back to " + std::to_string(kel::message_depth()));
    });
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        outlet_bang(x->outlets[0]);
    });
    send(a, "bang");
    EXPECT_EQ(take(), (events{"a< bang", "a.0: bang", "b< bang", "deferred b late depth 1",
                              "depth back to 2"}));
}

TEST_F(defer_test, a_call_without_an_object_runs) {
    defer(nullptr, note, gensym("free-standing"), 0, nullptr);
    kel::pump();
    EXPECT_EQ(take(), (events{"deferred - free-standing depth 1"}));
}

} // namespace
