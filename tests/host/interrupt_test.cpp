// interrupt_test.cpp -- stopping running work on request: outlet calls are
// refused until the request is settled, the pump stops, one line says so.
#include "host_fixture.h"

namespace {

using events = std::vector<std::string>;

struct interrupt_test : host_test {
    void TearDown() override {
        kel::interrupt_settle(); // a failed test leaves none behind
        host_test::TearDown();
    }
};

// a and b feed each other a growing count; a asks for the interrupt, as a
// signal handler would, when the count reaches `at`, and each records what
// its outlet call answered.
void feed_each_other(node *a, node *b, long at) {
    kel::box_connect(&a->header, 0, &b->header, 0);
    kel::box_connect(&b->header, 0, &a->header, 0);
    a->scratch = at;
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom> atoms) {
        long n = atoms[0].a_w.w_long;
        if (n == x->scratch)
            kel::interrupt_request();
        if (n < 5) {
            long r = outlet_int(x->outlets[0], n + 1);
            recorder().events.push_back("a " + std::to_string(n) + " -> " + std::to_string(r));
        }
    });
    node_react(&b->header, [](node *x, kel_symbol *, std::span<const kel_atom> atoms) {
        long r = outlet_int(x->outlets[0], atoms[0].a_w.w_long);
        recorder().events.push_back("b " + std::to_string(atoms[0].a_w.w_long) + " -> " +
                                    std::to_string(r));
    });
}

TEST_F(interrupt_test, every_delivery_after_the_request_is_refused_with_one_line) {
    node *a = make_node("a"), *b = make_node("b");
    feed_each_other(a, b, 2);
    send(a, "1");
    // From the request on nothing is delivered: the patch unwinds at once,
    // each call answering as it was (delivered before, refused after).
    EXPECT_EQ(take(), (events{"a< int 1", "a.0: int 2", "b< int 2", "b.0: int 2", "a< int 2",
                              "error: kel: interrupted", "a 2 -> 0", "b 2 -> 1", "a 1 -> 1"}));
    EXPECT_TRUE(kel::interrupt_pending());
    send(b, "4"); // still refused, and no second line
    EXPECT_EQ(take(), (events{"b< int 4", "b 4 -> 0"}));
    EXPECT_TRUE(kel::interrupt_settle());
    EXPECT_EQ(take(), events{}); // its line came already
    EXPECT_FALSE(kel::interrupt_pending());
    EXPECT_FALSE(kel::interrupt_settle());
    // Settled, the same patch runs to its end again.
    send(a, "4");
    EXPECT_EQ(take(), (events{"a< int 4", "a.0: int 5", "b< int 5", "b.0: int 5", "a< int 5",
                              "b 5 -> 1", "a 4 -> 1"}));
}

TEST_F(interrupt_test, the_owner_freed_after_the_request_is_still_safe) {
    node *a = make_node("a"), *b = make_node("b");
    kel::box_connect(&a->header, 0, &b->header, 0);
    // b frees a, whose outlet call is running, and then asks for the stop.
    node_react(&b->header, [](node *, kel_symbol *, std::span<const kel_atom>) {
        kel::box_free(kel::box_find("a"));
        kel::interrupt_request();
    });
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        outlet_int(x->outlets[0], 1);
        outlet_int(x->outlets[0], 2); // a's record is kept until the handler ends
        recorder().events.push_back("a done");
    });
    send(a, "bang");
    EXPECT_EQ(take(), (events{"a< bang", "a.0: int 1", "b< int 1", "a done", "a freed"}));
    EXPECT_TRUE(kel::interrupt_settle());
    EXPECT_EQ(take(), events{"error: kel: interrupted"}); // nothing refused printed it
    EXPECT_EQ(kel::box_find("a"), nullptr);
}

void stop_here(void *, kel_symbol *, short, kel_atom *) {
    recorder().events.push_back("deferred stop");
    kel::interrupt_request();
}

void never(void *, kel_symbol *, short, kel_atom *) { recorder().events.push_back("deferred never"); }

TEST_F(interrupt_test, the_pump_stops_and_settling_drops_what_is_queued) {
    node *a = make_node("a");
    defer(a, stop_here, gensym("x"), 0, nullptr);
    defer(a, never, gensym("y"), 0, nullptr);
    kel::pump();
    EXPECT_EQ(take(), events{"deferred stop"});
    EXPECT_EQ(kel::deferred_pending(), 1u);
    kel::pump(); // still pending: nothing runs
    EXPECT_EQ(take(), events{});
    EXPECT_TRUE(kel::interrupt_settle());
    EXPECT_EQ(take(), events{"error: kel: interrupted"});
    EXPECT_EQ(kel::deferred_pending(), 0u);
    kel::pump();
    EXPECT_EQ(take(), events{});
}

} // namespace
