// dispatch_test.cpp -- finding rows, converting arguments, refusing.
#include "host_fixture.h"
#include "runtime/classes.h"
#include "runtime/dispatch.h"

#include <array>
#include <utility>

namespace {

kel_class *probe_class;

struct probe {
    kel_object header;
};

void log(const std::string &s) { recorder().events.push_back(s); }

std::string num(double d) {
    std::string s = kel::atoms_to_text(std::vector<kel_atom>{kel::atom_float(d)});
    return s;
}

void *probe_new(kel_symbol *name, long n) {
    log("new " + std::string(name->s_name) + " " + std::to_string(n));
    return newobject(probe_class);
}
void probe_int(probe *, long v) { log("int " + std::to_string(v)); }
void probe_float(probe *, double v) { log("float " + num(v)); }
void probe_bang(probe *) { log("bang"); }
void probe_typed(probe *, long a, double b, kel_symbol *c) {
    log("typed " + std::to_string(a) + " " + num(b) + " " + c->s_name);
}
void probe_opt(probe *, long a, double b, kel_symbol *c) {
    log("opt " + std::to_string(a) + " " + num(b) + " [" + c->s_name + "]");
}
void probe_four(probe *, kel_symbol *a, long b, double c, long d) {
    log("four " + std::string(a->s_name) + " " + std::to_string(b) + " " + num(c) + " " +
        std::to_string(d));
}
void probe_anything(probe *, kel_symbol *sel, short argc, kel_atom *argv) {
    log("anything " + kel::message_to_text(sel, {argv, size_t(argc)}));
    if (argc > 0)
        argv[0] = kel::atom_sym("scribbled"); // its own copy: the sender never sees this
}
void probe_count(probe *, kel_symbol *sel, short argc, kel_atom *) {
    log(std::string(sel->s_name) + " of " + std::to_string(argc));
}
void probe_secret(probe *, char *text) { log(std::string("secret ") + text); }
void probe_assist(probe *, void *, long kind, long number, char *text) {
    std::snprintf(text, KEL_ASSIST_CHARS, "%s %ld", kind == 1 ? "inlet" : "outlet", number);
}

kel_method m(auto f) { return reinterpret_cast<kel_method>(f); }

void probe_setup() {
    if (probe_class)
        return;
    setup(&probe_class, m(probe_new), nullptr, sizeof(probe), nullptr, KEL_OPT_SYMBOL, KEL_OPT_INT,
          0);
    addint(m(probe_int));
    addfloat(m(probe_float));
    addbang(m(probe_bang));
    addmess(m(probe_typed), "typed", KEL_INT, KEL_FLOAT, KEL_SYMBOL, 0);
    addmess(m(probe_opt), "opt", KEL_OPT_INT, KEL_OPT_FLOAT, KEL_OPT_SYMBOL, 0);
    addmess(m(probe_four), "four", KEL_SYMBOL, KEL_INT, KEL_FLOAT, KEL_OPT_INT, 0);
    addmess(m(probe_anything), "anything", KEL_ANY, 0);
    addmess(m(probe_count), "count", KEL_ANY, 0);
    addmess(m(probe_secret), "secret", KEL_HOST_ONLY, 0);
    addmess(m(probe_assist), "assist", KEL_HOST_ONLY, 0);
    finder_addclass("test", "probe");
}

struct dispatch_test : host_test {
    kel_object *box = nullptr;
    void SetUp() override {
        host_test::SetUp();
        probe_setup();
        box = kel::box_new("p", "probe", {});
        ASSERT_NE(box, nullptr);
        take();
    }
};

struct dispatch_case {
    const char *message;              // as script text
    std::vector<std::string> expected; // what the handler or the console saw
};

TEST_F(dispatch_test, converts_and_refuses_by_the_row_types) {
    const dispatch_case cases[] = {
        {"5", {"int 5"}},
        {"2.5", {"float 2.5"}},
        {"", {"bang"}},
        {"typed 2 3 foo", {"typed 2 3. foo"}},
        // an int takes a float truncated toward zero, a float takes an int
        {"typed 2.9 3 foo", {"typed 2 3. foo"}},
        {"typed -2.9 1.5 foo", {"typed -2 1.5 foo"}},
        // past 32 bits: truncated to 64 bits, then the low 32 bits
        {"typed 3e9 0 x", {"typed -1294967296 0. x"}},
        {"typed -3e9 0 x", {"typed 1294967296 0. x"}},
        {"typed 6e9 0 x", {"typed 1705032704 0. x"}},
        // beyond 64 bits, and the infinities (1e39 reads as one): 0 whatever the sign
        {"typed 1e30 0 x", {"typed 0 0. x"}},
        {"typed -1e30 0 x", {"typed 0 0. x"}},
        {"typed 1e39 0 x", {"typed 0 0. x"}},
        {"typed -1e39 0 x", {"typed 0 0. x"}},
        {"opt 1e30", {"opt 0 0. []"}},
        {"typed 1 2 x extra 9", {"typed 1 2. x"}},
        {"typed 1 2", {"error: probe: bad arguments for message 'typed'"}},
        {"typed foo 2 x", {"error: probe: bad arguments for message 'typed'"}},
        {"typed 1 2 3", {"error: probe: bad arguments for message 'typed'"}},
        {"typed 1 x y", {"error: probe: bad arguments for message 'typed'"}},
        {"typed", {"error: probe: bad arguments for message 'typed'"}},
        {"opt", {"opt 0 0. []"}},
        {"opt 7", {"opt 7 0. []"}},
        {"opt 7.5 8 z", {"opt 7 8. [z]"}},
        // an optional argument that is there must still have the right kind
        {"opt x", {"error: probe: bad arguments for message 'opt'"}},
        {"opt 1 2 3", {"error: probe: bad arguments for message 'opt'"}},
        {"four a 1 2 3", {"four a 1 2. 3"}},
        {"four a 1 2", {"four a 1 2. 0"}},
        {"four 1 1 2", {"error: probe: bad arguments for message 'four'"}},
        // no row: the anything row gets the selector and every atom
        {"foo 1 2", {"anything foo 1 2"}},
        {"list 1 2", {"anything list 1 2"}},
        {"symbol", {"anything symbol"}},
        // host-only rows cannot be sent from a patch
        {"secret hi", {"error: probe: message 'secret' is for the host only"}},
        {"assist 1 2", {"error: probe: message 'assist' is for the host only"}},
    };
    for (const dispatch_case &c : cases) {
        send(box, c.message);
        EXPECT_EQ(take(), c.expected) << "message: " << c.message;
    }
}

TEST_F(dispatch_test, any_row_gets_its_own_copy_of_the_atoms) {
    std::vector<kel_atom> atoms = kel::text_to_atoms("1 2 3");
    kel::box_send(box, gensym("foo"), atoms);
    EXPECT_EQ(take(), std::vector<std::string>{"anything foo 1 2 3"});
    EXPECT_EQ(kel::atoms_to_text(atoms), "1 2 3");
}

// A row that takes any atoms gets a copy: on the stack up to 32 atoms, so
// that needs no memory; past that from the heap, and when memory for it
// cannot be had the message is not delivered and a line says so.
TEST_F(dispatch_test, an_any_row_message_without_memory_for_its_copy_is_not_delivered) {
    struct {
        size_t atoms;
        std::vector<std::string> expected;
    } cases[] = {
        {32, {"count of 32"}},
        {33, {"error: kel: out of memory for message 'count' to probe; not delivered"}},
        {400, {"error: kel: out of memory for message 'count' to probe; not delivered"}},
    };
    for (const auto &c : cases) {
        std::vector<kel_atom> atoms(c.atoms, kel::atom_int(7));
        recorder().events.reserve(8); // so that the handler's line needs no memory
        kel::alloc_fail_at(1, true);
        kel::box_send(box, gensym("count"), atoms);
        kel::alloc_fail_at(0);
        EXPECT_EQ(take(), c.expected) << c.atoms;
        kel::box_send(box, gensym("count"), atoms);
        EXPECT_EQ(take(), std::vector<std::string>{"count of " + std::to_string(c.atoms)}) << c.atoms;
    }
}

TEST_F(dispatch_test, creation_arguments_follow_the_creation_types) {
    struct {
        const char *args;
        std::vector<std::string> expected;
        bool made;
    } cases[] = {
        {"", {"new  0"}, true},
        {"name", {"new name 0"}, true},
        {"name 4.7", {"new name 4"}, true},
        {"3", {"error: probe: bad creation arguments"}, false},
        {"a b", {"error: probe: bad creation arguments"}, false},
    };
    int i = 0;
    for (auto &c : cases) {
        kel_object *made = kel::box_new("c" + std::to_string(i++), "probe", kel::text_to_atoms(c.args));
        EXPECT_EQ(made != nullptr, c.made) << c.args;
        EXPECT_EQ(take(), c.expected) << c.args;
    }
}

// A message is given whole or not at all: past what the 16-bit count holds
// it is refused with a line that names its real length.
TEST_F(dispatch_test, messages_beyond_the_atom_count_are_refused_whole) {
    struct {
        size_t atoms;
        bool as_script; // sent as a script line's atoms: "count" and the rest
        std::string expected;
    } cases[] = {
        {32767, false, "count of 32767"},
        {32768, false, "error: kel: message 'count' not sent: 32768 atoms, more than the 32767 a message holds"},
        {65536, false, "error: kel: message 'count' not sent: 65536 atoms, more than the 32767 a message holds"},
        {32768, true, "count of 32767"},
        {1000001, true, "error: kel: message 'count' not sent: 1000000 atoms, more than the 32767 a message holds"},
    };
    for (const auto &c : cases) {
        std::vector<kel_atom> atoms(c.atoms, kel::atom_int(1));
        if (c.as_script) {
            atoms[0] = kel::atom_sym("count");
            kel::box_send_atoms(box, atoms);
        } else {
            kel::box_send(box, gensym("count"), atoms);
        }
        EXPECT_EQ(take(), std::vector<std::string>{c.expected}) << c.atoms;
    }
    // Creation arguments too: a box is made with all of them or not at all.
    std::vector<kel_atom> args(32768, kel::atom_int(1));
    EXPECT_EQ(kel::box_new("long", "msg", args), nullptr);
    EXPECT_EQ(take(), std::vector<std::string>{"error: kel: msg: 32768 creation arguments, more than "
                                               "the 32767 a box takes; no box made"});
    args.pop_back();
    EXPECT_NE(kel::box_new("long", "msg", args), nullptr);
    EXPECT_TRUE(take().empty());
}

TEST_F(dispatch_test, host_only_rows_are_called_by_the_host) {
    std::string text;
    EXPECT_TRUE(kel::box_assist(box, 1, 0, &text));
    EXPECT_EQ(text, "inlet 0");
    EXPECT_TRUE(kel::box_assist(box, 2, 3, &text));
    EXPECT_EQ(text, "outlet 3");
    char secret[] = "word";
    EXPECT_TRUE(kel::row_call(box, "secret", static_cast<char *>(secret)));
    EXPECT_EQ(take(), std::vector<std::string>{"secret word"});
    // typed rows are not callable as host rows, and missing rows say so
    EXPECT_FALSE(kel::row_call(box, "typed"));
    EXPECT_FALSE(kel::box_info(box));
}

void twice_first(probe *, long v) { log("first " + std::to_string(v)); }
void twice_second(probe *, long v) { log("second " + std::to_string(v)); }
void twice_other(probe *) { log("other"); }

// Entering a selector again replaces its row in place: the later handler
// and types answer, and the rows around it stay.
TEST_F(dispatch_test, a_row_entered_twice_replaces_the_first) {
    static kel_class *twice;
    if (!twice) {
        setup(&twice, nullptr, nullptr, sizeof(probe), nullptr, 0);
        addmess(m(twice_first), "poke", KEL_INT, 0);
        addmess(m(twice_other), "other", 0);
        addmess(m(twice_second), "poke", KEL_OPT_INT, 0);
        finder_addclass("test", "twice");
    }
    kel_object *t = kel::box_new("t", "twice", {});
    ASSERT_NE(t, nullptr);
    send(t, "poke 3");
    send(t, "poke");
    send(t, "other");
    EXPECT_EQ(take(), (std::vector<std::string>{"second 3", "second 0", "other"}));
    int rows = 0;
    for (const kel_messlist *row = twice->c_messlist + 1; row->m_sym; row++)
        rows++;
    EXPECT_EQ(rows, 2);
}

TEST_F(dispatch_test, unknown_boxes_and_names_are_refused) {
    EXPECT_EQ(kel::box_new("q", "no-such-class", {}), nullptr);
    EXPECT_EQ(kel::box_new("p", "probe", {}), nullptr);
    EXPECT_EQ(take(), (std::vector<std::string>{"error: kel: no class named no-such-class",
                                                "error: kel: a box named p exists already"}));
}

// A class filled in by hand, as a module may do: no setup, c_host 0.
kel_class hand_class;
kel_messlist hand_table[4];
long hand_freelist;

void hand_poke(kel_object *, long v) { log("poke " + std::to_string(v)); }
void hand_edit(kel_object *, char **text) { log(std::string("edit ") + *text); }
void hand_free(kel_object *) { log("hand freed"); }

void hand_fill(char noinlet) {
    hand_class = kel_class{};
    hand_class.c_sym = gensym("");
    hand_class.c_freelist = &hand_freelist;
    hand_class.c_freefun = m(hand_free);
    hand_class.c_size = sizeof(kel_object) + 8;
    hand_class.c_noinlet = noinlet;
    hand_class.c_messlist = hand_table;
    hand_table[0] = kel_messlist{};
    hand_table[0].m_class = &hand_class;
    hand_table[1] = kel_messlist{};
    hand_table[1].m_sym = gensym("poke");
    hand_table[1].m_fun = m(hand_poke);
    hand_table[1].m_type[0] = KEL_INT;
    hand_table[2] = kel_messlist{};
    hand_table[2].m_sym = gensym("edit");
    hand_table[2].m_fun = m(hand_edit);
    hand_table[2].m_type[0] = KEL_HOST_ONLY;
    hand_table[3] = kel_messlist{};
}

TEST_F(dispatch_test, hand_filled_classes_work) {
    hand_fill(0);
    auto *obj = static_cast<kel_object *>(newobject(&hand_class));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->o_messlist, hand_table); // how a module tells its class
    kel::box_send(obj, gensym("poke"), kel::text_to_atoms("4"));
    kel::box_send(obj, gensym("nothing"), {});
    char text[] = "hello";
    char *p = text;
    EXPECT_TRUE(kel::row_call(obj, "edit", &p));
    freeobject(obj);
    EXPECT_EQ(take(), (std::vector<std::string>{"poke 4", "error: : no method for message 'nothing'",
                                                "edit hello", "hand freed"}));
}

TEST_F(dispatch_test, classes_without_inlet_refuse_patch_messages) {
    hand_fill(1);
    auto *obj = static_cast<kel_object *>(newobject(&hand_class));
    kel::box_send(obj, gensym("poke"), kel::text_to_atoms("4"));
    char text[] = "still";
    char *p = text;
    EXPECT_TRUE(kel::row_call(obj, "edit", &p)); // the host itself may call it
    freeobject(obj);
    EXPECT_EQ(take(), (std::vector<std::string>{"error: : no inlet for message 'poke'",
                                                "edit still", "hand freed"}));
}

TEST_F(dispatch_test, freeobject_refuses_what_is_no_object) {
    int not_an_object = 0;
    freeobject(&not_an_object);
    std::vector<std::string> ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_NE(ev[0].find("is not an object"), std::string::npos);
}

// Rows of their own for the tables below: row N logs "row N", so a message
// that reached the wrong row shows it.
template <int N>
void numbered_row(probe *) {
    log("row " + std::to_string(N));
}
template <int... N>
constexpr std::array<kel_method, sizeof...(N)> numbered_rows(std::integer_sequence<int, N...>) {
    return {reinterpret_cast<kel_method>(numbered_row<N>)...};
}
constexpr int numbered_count = 150; // more rows than the table reserves at first
const std::array<kel_method, numbered_count> numbered =
    numbered_rows(std::make_integer_sequence<int, numbered_count>{});

std::string numbered_name(int i) { return "m" + std::to_string(i); }

// Rows are found again after the table grew and moved under live objects,
// after rows were added for selectors that had none (and answered "no
// method"), and after a row was replaced; the anything row added late
// takes what has no row.
TEST_F(dispatch_test, rows_added_after_messages_were_answered_are_found) {
    static kel_class *late;
    if (!late) {
        setup(&late, nullptr, nullptr, sizeof(probe), nullptr, 0);
        addmess(numbered[0], numbered_name(0).c_str(), 0);
        finder_addclass("test", "late");
    }
    kel_object *a = kel::box_new("a", "late", {});
    ASSERT_NE(a, nullptr);
    for (int round = 0; round < 2; round++) {
        send(a, "m0");
        send(a, "m7");
        send(a, "other");
    }
    EXPECT_EQ(take(), (std::vector<std::string>{"row 0", "error: late: no method for message 'm7'",
                                                "error: late: no method for message 'other'",
                                                "row 0", "error: late: no method for message 'm7'",
                                                "error: late: no method for message 'other'"}));
    const kel_messlist *before = late->c_messlist;
    for (int i = 1; i < numbered_count; i++)
        kel::class_add_row(late, numbered_name(i).c_str(), numbered[size_t(i)], {});
    EXPECT_NE(late->c_messlist, before) << "the table should have moved";
    EXPECT_EQ(a->o_messlist, late->c_messlist);
    kel_object *b = kel::box_new("b", "late", {});
    ASSERT_NE(b, nullptr);
    // every row, in a scrambled order, from the box made before and after
    std::vector<std::string> expected;
    for (int k = 0; k < numbered_count; k++) {
        int i = (k * 37) % numbered_count;
        send(k % 2 ? a : b, numbered_name(i));
        expected.push_back("row " + std::to_string(i));
    }
    send(a, "other");
    expected.push_back("error: late: no method for message 'other'");
    EXPECT_EQ(take(), expected);
    // a row replaced, and an anything row for the rest
    kel::class_add_row(late, "m7", numbered[99], {});
    kel::class_add_row(late, "anything", numbered[98], {KEL_ANY});
    send(a, "m7");
    send(b, "other");
    send(a, "m0");
    EXPECT_EQ(take(), (std::vector<std::string>{"row 99", "row 98", "row 0"}));
}

// Many selectors through one class, more than its memo has slots, each to
// its own row, over and over; unknown selectors between them never take a
// row's place.
TEST_F(dispatch_test, many_selectors_each_reach_their_own_row) {
    static kel_class *wide;
    if (!wide) {
        setup(&wide, nullptr, nullptr, sizeof(probe), nullptr, 0);
        for (int i = 0; i < numbered_count; i++)
            addmess(numbered[size_t(i)], numbered_name(i).c_str(), 0);
        finder_addclass("test", "wide");
    }
    kel_object *w = kel::box_new("w", "wide", {});
    ASSERT_NE(w, nullptr);
    std::vector<std::string> expected;
    for (int k = 0; k < 3 * numbered_count; k++) {
        int i = (k * 61 + k / numbered_count) % numbered_count;
        send(w, numbered_name(i));
        expected.push_back("row " + std::to_string(i));
        if (k % 7 == 0) {
            std::string unknown = "u" + std::to_string(k % 40);
            send(w, unknown);
            expected.push_back("error: wide: no method for message '" + unknown + "'");
        }
    }
    EXPECT_EQ(take(), expected);
}

// A module may change a table it filled by hand at any time, and may point
// a class made by setup at a table of its own: dispatch follows the table
// as it is now, whatever it answered before.
TEST_F(dispatch_test, tables_changed_by_the_module_are_read_as_they_are) {
    hand_fill(0);
    auto *obj = static_cast<kel_object *>(newobject(&hand_class));
    ASSERT_NE(obj, nullptr);
    kel::box_send(obj, gensym("poke"), kel::text_to_atoms("1"));
    hand_table[1].m_sym = gensym("prod");
    kel::box_send(obj, gensym("poke"), kel::text_to_atoms("2"));
    kel::box_send(obj, gensym("prod"), kel::text_to_atoms("3"));
    freeobject(obj);
    EXPECT_EQ(take(), (std::vector<std::string>{"poke 1", "error: : no method for message 'poke'",
                                                "poke 3", "hand freed"}));

    static kel_class *own;
    if (!own) {
        setup(&own, nullptr, nullptr, sizeof(probe), nullptr, 0);
        addmess(numbered[1], "one", 0);
        addmess(numbered[2], "two", 0);
        finder_addclass("test", "own");
    }
    kel_object *o = kel::box_new("o", "own", {});
    ASSERT_NE(o, nullptr);
    send(o, "one");
    send(o, "two");
    kel_messlist *host_rows = own->c_messlist;
    kel_messlist mine[3] = {};
    mine[0].m_class = own;
    mine[1].m_sym = gensym("two");
    mine[1].m_fun = numbered[5];
    own->c_messlist = mine;
    send(o, "one");
    send(o, "two");
    own->c_messlist = host_rows;
    send(o, "two");
    EXPECT_EQ(take(), (std::vector<std::string>{"row 1", "row 2",
                                                "error: own: no method for message 'one'", "row 5",
                                                "row 2"}));
}

// A handler that adds rows to its own class while it runs (the table moves
// under the running dispatch), sends itself the newest message, then puts
// another handler in its own row and sends that.
kel_class *growing;
int growing_added = 0;
void growing_stop(probe *) { log("stop"); }
void growing_grow(probe *self) {
    log("grow");
    for (int i = 0; i < 80; i++, growing_added++)
        kel::class_add_row(growing, numbered_name(growing_added).c_str(),
                           numbered[size_t(growing_added % numbered_count)], {});
    kel::box_send(&self->header, gensym(numbered_name(growing_added - 1).c_str()), {});
    kel::class_add_row(growing, "grow", m(growing_stop), {});
    kel::box_send(&self->header, gensym("grow"), {});
}

TEST_F(dispatch_test, a_handler_may_grow_and_change_its_own_table) {
    if (!growing) {
        setup(&growing, nullptr, nullptr, sizeof(probe), nullptr, 0);
        finder_addclass("test", "growing");
    }
    kel::class_add_row(growing, "grow", m(growing_grow), {});
    kel_object *g = kel::box_new("g", "growing", {});
    ASSERT_NE(g, nullptr);
    send(g, "grow"); // looked up, so remembered, before its handler changes it
    int last = growing_added - 1;
    send(g, "grow");
    send(g, numbered_name(last));
    EXPECT_EQ(take(), (std::vector<std::string>{"grow", "row " + std::to_string(last % numbered_count),
                                                "stop", "stop",
                                                "row " + std::to_string(last % numbered_count)}));
}

} // namespace
