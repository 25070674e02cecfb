// outlets_test.cpp -- delivery order, re-entry, freeing during delivery and
// the nesting limit.
#include "host_fixture.h"
#include "runtime/classes.h"
#include "runtime/objects.h"
#include "runtime/outlets.h"

#include <new>
#include <stdexcept>

namespace {

using events = std::vector<std::string>;

struct outlets_test : host_test {};

long error_lines(const events &ev) {
    return std::count_if(ev.begin(), ev.end(), [](const std::string &e) { return e.rfind("error: ", 0) == 0; });
}

TEST_F(outlets_test, outlet_new_adds_to_the_left) {
    node *a = make_node("a", 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kel::box_outlet_count(&a->header), 3);
    for (long i = 0; i < 3; i++)
        EXPECT_EQ(static_cast<void *>(kel::outlet_at(&a->header, i)), a->outlets[i]);
    // the first outlet made ends up rightmost
    void *extra = outlet_new(a, nullptr);
    EXPECT_EQ(static_cast<void *>(kel::outlet_at(&a->header, 0)), extra);
}

TEST_F(outlets_test, delivers_at_once_in_connection_order) {
    node *a = make_node("a", 2), *b = make_node("b"), *c = make_node("c"), *d = make_node("d");
    ASSERT_TRUE(kel::box_connect(&a->header, 0, &c->header, 0));
    ASSERT_TRUE(kel::box_connect(&a->header, 0, &b->header, 0));
    ASSERT_TRUE(kel::box_connect(&a->header, 1, &d->header, 0));
    EXPECT_FALSE(kel::box_connect(&a->header, 0, &b->header, 0)); // already there
    EXPECT_FALSE(kel::box_connect(&a->header, 5, &b->header, 0)); // no such outlet
    EXPECT_FALSE(kel::box_connect(&a->header, 0, &b->header, 1)); // one inlet only
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        EXPECT_EQ(outlet_int(x->outlets[1], 7), 1);
        recorder().events.push_back("a between");
        kel_atom l[] = {kel::atom_int(1), kel::atom_sym("two"), kel::atom_float(3)};
        EXPECT_EQ(outlet_list(x->outlets[0], gensym("list"), 3, l), 1);
    });
    send(a, "bang");
    EXPECT_EQ(take(), (events{"a< bang", "a.1: int 7", "d< int 7", "a between",
                              "a.0: list 1 two 3.", "c< list 1 two 3.", "b< list 1 two 3."}));
    // each outlet call sends its own selector
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        kel_atom s = kel::atom_sym("x");
        outlet_bang(x->outlets[1]);
        outlet_float(x->outlets[1], 2.5);
        outlet_anything(x->outlets[1], gensym("foo"), 1, &s);
    });
    send(a, "go");
    EXPECT_EQ(take(), (events{"a< go", "a.1: bang", "d< bang", "a.1: float 2.5", "d< float 2.5",
                              "a.1: foo x", "d< foo x"}));
    ASSERT_TRUE(kel::box_disconnect(&a->header, 0, &c->header, 0));
    EXPECT_FALSE(kel::box_disconnect(&a->header, 0, &c->header, 0));
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        outlet_int(x->outlets[0], 1);
    });
    send(a, "go");
    EXPECT_EQ(take(), (events{"a< go", "a.0: int 1", "b< int 1"}));
}

TEST_F(outlets_test, an_outlet_with_nothing_connected_counts_as_delivered) {
    node *a = make_node("a");
    EXPECT_EQ(outlet_int(a->outlets[0], 3), 1);
    EXPECT_EQ(take(), events{"a.0: int 3"});
}

TEST_F(outlets_test, reactions_re_enter_before_the_call_returns) {
    node *a = make_node("a"), *b = make_node("b");
    kel::box_connect(&a->header, 0, &b->header, 0);
    kel::box_connect(&b->header, 0, &a->header, 0);
    // a counts down through b: every message is delivered before the outlet
    // call that sent it returns
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom> atoms) {
        long n = atoms.empty() ? 2 : atoms[0].a_w.w_long;
        if (n > 0)
            outlet_int(x->outlets[0], n - 1);
        recorder().events.push_back("a done " + std::to_string(n));
    });
    node_react(&b->header, [](node *x, kel_symbol *, std::span<const kel_atom> atoms) {
        outlet_int(x->outlets[0], atoms[0].a_w.w_long);
    });
    send(a, "2");
    EXPECT_EQ(take(), (events{"a< int 2", "a.0: int 1", "b< int 1", "b.0: int 1", "a< int 1",
                              "a.0: int 0", "b< int 0", "b.0: int 0", "a< int 0", "a done 0",
                              "a done 1", "a done 2"}));
}

TEST_F(outlets_test, a_reaction_may_free_a_later_target) {
    node *a = make_node("a"), *b = make_node("b"), *c = make_node("c"), *d = make_node("d");
    kel::box_connect(&a->header, 0, &b->header, 0);
    kel::box_connect(&a->header, 0, &c->header, 0);
    kel::box_connect(&a->header, 0, &d->header, 0);
    node_react(&b->header, [c](node *, kel_symbol *, std::span<const kel_atom>) {
        kel::box_free(&c->header);
    });
    EXPECT_EQ(outlet_int(a->outlets[0], 1), 1);
    EXPECT_EQ(take(), (events{"a.0: int 1", "b< int 1", "c freed", "d< int 1"}));
    EXPECT_EQ(kel::box_find("c"), nullptr);
}

// Links changed by a reaction while an outlet delivers: outlet 0 of a
// feeds b, c and d (in that order), and b's reaction changes the links. A
// link that went is never used; one made meanwhile waits for the next call,
// also when it is an old link made again or goes to a new box that may sit
// at a freed one's address.
struct relink_case {
    const char *what;
    void (*react)(host_test &t, node *a, node *c, node *d);
    std::vector<std::string> delivered; // after "a.0: int 1"
};

TEST_F(outlets_test, links_changed_during_delivery_are_never_used_stale) {
    const relink_case cases[] = {
        {"nothing changes", [](host_test &, node *, node *, node *) {}, {"b< int 1", "c< int 1", "d< int 1"}},
        {"c's link goes",
         [](host_test &, node *a, node *c, node *) { kel::box_disconnect(&a->header, 0, &c->header, 0); },
         {"b< int 1", "d< int 1"}},
        {"c's link goes and is made again",
         [](host_test &, node *a, node *c, node *) {
             kel::box_disconnect(&a->header, 0, &c->header, 0);
             kel::box_connect(&a->header, 0, &c->header, 0);
         },
         {"b< int 1", "d< int 1"}},
        {"c is freed and a new box linked",
         [](host_test &t, node *a, node *c, node *) {
             kel::box_free(&c->header);
             node *e = t.make_node("e");
             kel::box_connect(&a->header, 0, &e->header, 0);
         },
         {"b< int 1", "c freed", "d< int 1"}},
        {"every later link goes",
         [](host_test &, node *a, node *c, node *d) {
             kel::box_disconnect(&a->header, 0, &c->header, 0);
             kel::box_disconnect(&a->header, 0, &d->header, 0);
         },
         {"b< int 1"}},
        {"b's own link goes and a link to b is made again",
         [](host_test &, node *a, node *, node *) {
             node *b = static_cast<node *>(static_cast<void *>(kel::box_find("b")));
             kel::box_disconnect(&a->header, 0, &b->header, 0);
             kel::box_connect(&a->header, 0, &b->header, 0);
         },
         {"b< int 1", "c< int 1", "d< int 1"}},
        {"the same outlet sends again from the reaction",
         [](host_test &, node *a, node *, node *) { outlet_int(a->outlets[0], 2); },
         {"b< int 1", "a.0: int 2", "b< int 2", "c< int 2", "d< int 2", "c< int 1", "d< int 1"}},
        {"the new link's outlet sends again",
         [](host_test &, node *a, node *c, node *) {
             kel::box_disconnect(&a->header, 0, &c->header, 0);
             kel::box_connect(&a->header, 0, &c->header, 0);
             outlet_int(a->outlets[0], 2);
         },
         {"b< int 1", "a.0: int 2", "b< int 2", "d< int 2", "c< int 2", "d< int 1"}},
    };
    for (const relink_case &tc : cases) {
        node *a = make_node("a"), *b = make_node("b"), *c = make_node("c"), *d = make_node("d");
        kel::box_connect(&a->header, 0, &b->header, 0);
        kel::box_connect(&a->header, 0, &c->header, 0);
        kel::box_connect(&a->header, 0, &d->header, 0);
        static const relink_case *current;
        static host_test *test;
        static node *na, *nc, *nd;
        current = &tc;
        test = this;
        na = a, nc = c, nd = d;
        node_react(&b->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
            if (x->received == 1) // the first message only
                current->react(*test, na, nc, nd);
        });
        EXPECT_EQ(outlet_int(a->outlets[0], 1), 1) << tc.what;
        std::vector<std::string> expected{"a.0: int 1"};
        expected.insert(expected.end(), tc.delivered.begin(), tc.delivered.end());
        EXPECT_EQ(take(), expected) << tc.what;
        for (const char *name : {"a", "b", "c", "d", "e"})
            if (kel_object *box = kel::box_find(name))
                kel::box_free(box);
        take();
    }
}

// Sinks are large records, so that a freed one's memory is likely the next
// sink's (without the sanitizers' quarantine).
kel_class *sink_class() {
    static kel_class *cls = [] {
        kel_class *c = kel::class_new_internal("test_sink", 4000, nullptr, false);
        kel::class_add_row(c, "int", reinterpret_cast<kel_method>(+[](kel_object *x, long v) {
            recorder().events.push_back(std::string(kel::box_name(x)) + "< int " + std::to_string(v));
        }), {KEL_INT});
        return c;
    }();
    return cls;
}

// The same with a new box that does sit at the freed one's address (in a
// build without the sanitizers' quarantine): b's reaction frees the sink
// c, whose link a's delivery has still to take, makes a new sink and links
// a to it. The new sink gets nothing of this delivery; its own link carries
// the next one.
TEST_F(outlets_test, a_link_removed_during_delivery_is_never_used) {
    sink_class();
    node *a = make_node("a"), *b = make_node("b");
    kel_object *c = kel::box_new("c", "test_sink", {});
    ASSERT_NE(c, nullptr);
    kel::box_connect(&a->header, 0, &b->header, 0);
    kel::box_connect(&a->header, 0, c, 0);
    bool reused = false, done = false;
    node_react(&b->header, [&](node *, kel_symbol *, std::span<const kel_atom>) {
        if (done)
            return;
        done = true;
        void *freed = c;
        kel::box_free(c);
        kel_object *n = kel::box_new("n", "test_sink", {});
        reused = n == freed;
        kel::box_connect(&a->header, 0, n, 0);
    });
    EXPECT_EQ(outlet_int(a->outlets[0], 1), 1);
    EXPECT_EQ(take(), (events{"a.0: int 1", "b< int 1"})) << (reused ? "n is at c's address" : "");
    EXPECT_EQ(outlet_int(a->outlets[0], 2), 1);
    EXPECT_EQ(take(), (events{"a.0: int 2", "b< int 2", "n< int 2"}));
}

TEST_F(outlets_test, the_atoms_are_copied_before_delivery) {
    node *a = make_node("a"), *b = make_node("b"), *c = make_node("c");
    kel::box_connect(&a->header, 0, &b->header, 0);
    kel::box_connect(&a->header, 0, &c->header, 0);
    static kel_atom *source;
    source = static_cast<kel_atom *>(getbytes(uint16_t(3 * sizeof(kel_atom))));
    for (int i = 0; i < 3; i++)
        source[i] = kel::atom_int(10 + i);
    // b frees the memory the atoms came from; c must still get them whole
    node_react(&b->header, [](node *, kel_symbol *, std::span<const kel_atom>) {
        freebytes(source, uint16_t(3 * sizeof(kel_atom)));
        source = nullptr;
    });
    outlet_list(a->outlets[0], gensym("list"), 3, source);
    EXPECT_EQ(take(), (events{"a.0: list 10 11 12", "b< list 10 11 12", "c< list 10 11 12"}));
}

// The copy an outlet call makes goes in pieces of several atoms: every
// length, around the pieces' sizes and the copy's own buffer, arrives whole
// and in order, to the front end and to a connected box, and what lies
// beside the atoms in the sender's memory never gets in.
TEST_F(outlets_test, a_list_of_any_length_arrives_whole) {
    node *a = make_node("a"), *b = make_node("b");
    kel::box_connect(&a->header, 0, &b->header, 0);
    // Atoms that differ from call to call, so that what an earlier call
    // left in the copy's buffer cannot stand in for a piece not copied.
    long serial = 0;
    auto make = [&serial](short n, std::vector<kel_atom> &atoms, std::string &text) {
        atoms.assign(size_t(n) + 2, kel::atom_sym("fence")); // one each side, never sent
        text.clear();
        for (short i = 0; i < n; i++) {
            long v = ++serial;
            kel_atom &at = atoms[size_t(i) + 1];
            switch (i % 3) {
            case 0: at = kel::atom_int(int32_t(v)); text += " " + std::to_string(v); break;
            case 1: at = kel::atom_sym(("s" + std::to_string(v)).c_str()); text += " s" + std::to_string(v); break;
            default: at = kel::atom_float(float(v) + 0.5f); text += " " + std::to_string(v) + ".5"; break;
            }
        }
    };
    std::vector<kel_atom> atoms;
    std::string text;
    for (short n : std::initializer_list<short>{1, 2, 3, 7, 8, 13, 31, 32, 33, 100}) {
        SCOPED_TRACE(n);
        make(n, atoms, text);
        EXPECT_EQ(outlet_list(a->outlets[0], gensym("list"), n, atoms.data() + 1), 1);
        EXPECT_EQ(take(), (events{"a.0: list" + text, "b< list" + text}));
        make(n, atoms, text);
        EXPECT_EQ(outlet_anything(a->outlets[0], gensym("sel"), n, atoms.data() + 1), 1);
        EXPECT_EQ(take(), (events{"a.0: sel" + text, "b< sel" + text}));
    }
}

// The copy of a short message is on the stack and needs no memory; a long
// one whose copy cannot get memory sends nothing, answers 0 and says so.
TEST_F(outlets_test, a_long_list_without_memory_for_its_copy_is_not_sent) {
    node *a = make_node("a");
    struct {
        short atoms;
        long answer;
        bool sent;
    } cases[] = {{1, 1, true}, {32, 1, true}, {33, 0, false}, {400, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.atoms);
        std::vector<kel_atom> atoms(size_t(c.atoms), kel::atom_int(7));
        std::string text = "a.0: list";
        for (short i = 0; i < c.atoms; i++)
            text += " 7";
        kel::alloc_fail_at(1, true);
        long answer = outlet_list(a->outlets[0], gensym("list"), c.atoms, atoms.data());
        kel::alloc_fail_at(0);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(take(), c.sent ? events{text} : events{"error: kel: out of memory in outlet_list"});
        EXPECT_EQ(outlet_list(a->outlets[0], gensym("list"), c.atoms, atoms.data()), 1);
        EXPECT_EQ(take(), events{text});
    }
}

// A handler that frees its own box, then keeps using its record and its
// outlets: the box is detached at once and released after the handler.
TEST_F(outlets_test, an_object_freed_in_its_own_handler_goes_after_the_handler) {
    node *a = make_node("a"), *b = make_node("b");
    kel::box_connect(&a->header, 0, &b->header, 0);
    kel::box_connect(&b->header, 0, &a->header, 0);
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        EXPECT_EQ(outlet_int(x->outlets[0], 1), 1);
        kel::box_free(&x->header);
        recorder().events.push_back("a after free");
        x->scratch = 42; // the record is still there
        EXPECT_EQ(outlet_int(x->outlets[0], 2), 0); // refused: detached
        EXPECT_EQ(kel::box_find("a"), nullptr);      // the name is free at once
        kel::box_send(&x->header, gensym("bang"), {}); // no more messages
    });
    send(a, "bang");
    EXPECT_EQ(take(), (events{"a< bang", "a.0: int 1", "b< int 1", "a after free", "a freed"}));
    EXPECT_FALSE(kel::object_alive(a));
}

TEST_F(outlets_test, an_object_freed_by_a_reaction_to_its_own_output_stops_sending) {
    node *a = make_node("a"), *b = make_node("b"), *c = make_node("c");
    kel::box_connect(&a->header, 0, &b->header, 0);
    kel::box_connect(&a->header, 0, &c->header, 0);
    node_react(&b->header, [a](node *, kel_symbol *, std::span<const kel_atom>) {
        kel::box_free(&a->header);
    });
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        EXPECT_EQ(outlet_int(x->outlets[0], 1), 0); // a was freed midway
        x->received += 100;
    });
    send(a, "bang");
    EXPECT_EQ(take(), (events{"a< bang", "a.0: int 1", "b< int 1", "a freed"}));
}

// What the front end does when it hears of an outlet message is its own
// work: an exception it lets out stops at the outlet call, which goes on
// delivering, and its allocations are not counted by the fault switch, so
// an armed switch neither fails them nor moves.
TEST_F(outlets_test, the_front_end_s_work_on_an_outlet_message_is_its_own) {
    node *a = make_node("a"), *b = make_node("b"), *c = make_node("c");
    kel::box_connect(&a->header, 0, &b->header, 0);
    rec.on_outlet = [](kel_object *, long) { throw std::runtime_error("the front end's own"); };
    EXPECT_EQ(outlet_int(a->outlets[0], 5), 1);
    EXPECT_EQ(take(), (events{"a.0: int 5", "b< int 5"}));
    rec.on_outlet = [](kel_object *, long) { throw std::bad_alloc(); };
    kel_atom l[] = {kel::atom_int(1), kel::atom_int(2)};
    EXPECT_EQ(outlet_list(a->outlets[0], gensym("list"), 2, l), 1);
    EXPECT_EQ(take(), (events{"a.0: list 1 2", "b< list 1 2"}));
    static bool allocated;
    allocated = false;
    rec.on_outlet = [](kel_object *, long) {
        std::vector<int> v(1000, 1);
        allocated = v.back() == 1;
    };
    kel::alloc_fail_at(1, true);
    EXPECT_EQ(outlet_int(c->outlets[0], 6), 1);
    long calls = kel::alloc_calls();
    kel::alloc_fail_at(0);
    rec.on_outlet = nullptr;
    EXPECT_TRUE(allocated);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(take(), events{"c.0: int 6"});
}

// An outlet call made when no handler of the box runs (a deferred call on
// another object): a reaction frees the box; the call must not touch it.
TEST_F(outlets_test, a_front_end_reaction_may_free_the_sending_box) {
    node *a = make_node("a"), *b = make_node("b");
    kel::box_connect(&a->header, 0, &b->header, 0);
    rec.on_outlet = [a](kel_object *box, long) {
        if (box == &a->header)
            kel::box_free(&a->header);
    };
    EXPECT_EQ(outlet_int(a->outlets[0], 5), 0);
    rec.on_outlet = nullptr;
    EXPECT_EQ(take(), (events{"a.0: int 5", "a freed"}));
}

// The host remembers the outlets it found last; the outlet of a freed box
// is refused all the same right after it sent, never followed to its record.
TEST_F(outlets_test, the_outlet_of_a_freed_box_is_refused_right_after_its_last_use) {
    node *a = make_node("a"), *b = make_node("b");
    kel::box_connect(&a->header, 0, &b->header, 0);
    void *out = a->outlets[0];
    EXPECT_EQ(outlet_int(out, 1), 1);
    kel::box_free(&a->header);
    EXPECT_EQ(take(), (events{"a.0: int 1", "b< int 1", "a freed"}));
    EXPECT_EQ(outlet_int(out, 2), 0);
    EXPECT_EQ(outlet_bang(out), 0);
    EXPECT_EQ(take(), events{});
}

TEST_F(outlets_test, nesting_past_the_limit_is_refused_once_per_top_level_message) {
    node *a = make_node("a");
    kel::box_connect(&a->header, 0, &a->header, 0); // feeds itself
    rec.on_outlet = nullptr;
    node_react(&a->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
        if (outlet_bang(x->outlets[0]) == 0) {
            EXPECT_EQ(outlet_bang(x->outlets[0]), 0); // refused again, silently
        }
    });
    for (int round = 0; round < 2; round++) {
        a->received = 0;
        kel::box_send(&a->header, gensym("bang"), {});
        std::vector<std::string> ev = take();
        EXPECT_EQ(error_lines(ev), 1);
        EXPECT_NE(std::find(ev.begin(), ev.end(), "error: kel: stack overflow: a patch feeds itself"),
                  ev.end());
        EXPECT_EQ(a->received, 256); // the deepest nesting an outlet call reaches
        EXPECT_EQ(kel::message_depth(), 0);
    }
}

// A box that answers every message with k messages to itself: without a
// stop the deliveries grow as k to the power of the depth. Once the limit is
// reached every further outlet call of that top-level message is refused, so
// each case ends after the one chain down to the limit. A guard cuts the
// loop should the refusal not hold, so that the test fails instead of
// running for ever.
TEST_F(outlets_test, a_fan_out_ends_at_the_first_refusal) {
    constexpr long guard = 100000;
    for (long fan : {1L, 2L, 3L}) {
        SCOPED_TRACE("fan-out " + std::to_string(fan));
        node *a = make_node("a" + std::to_string(fan));
        node *later = make_node("later" + std::to_string(fan));
        kel::box_connect(&a->header, 0, &a->header, 0);
        long refused_after = -1;
        node_react(&a->header, [fan, later, &refused_after](node *x, kel_symbol *,
                                                              std::span<const kel_atom>) {
            if (x->received > guard) {
                kel::box_disconnect(&x->header, 0, &x->header, 0);
                return;
            }
            for (long i = 0; i < fan; i++)
                outlet_bang(x->outlets[0]);
            // Still inside the same top-level message: nothing goes out.
            if (refused_after < 0)
                refused_after = outlet_int(later->outlets[0], 1);
        });
        a->received = 0;
        kel::box_send(&a->header, gensym("bang"), {});
        std::vector<std::string> ev = take();
        EXPECT_EQ(error_lines(ev), 1);
        EXPECT_EQ(a->received, 256); // the deepest nesting an outlet call reaches
        EXPECT_EQ(refused_after, 0);
        EXPECT_EQ(kel::message_depth(), 0);
        // Outside any message, and in the next top-level message, outlet
        // calls go out again.
        kel::box_connect(&later->header, 0, &a->header, 0);
        kel::box_disconnect(&a->header, 0, &a->header, 0);
        a->received = 0;
        EXPECT_EQ(outlet_int(later->outlets[0], 2), 1);
        node_react(&later->header, [](node *x, kel_symbol *, std::span<const kel_atom>) {
            EXPECT_EQ(outlet_int(x->outlets[0], 3), 1);
        });
        kel::box_send(&later->header, gensym("bang"), {});
        EXPECT_EQ(a->received, 2);
        take();
    }
}

} // namespace
