// boxes_test.cpp -- patchers, boxes and the driver's messages.
#include "host_fixture.h"
#include "runtime/objects.h"
#include "runtime/patchers.h"

namespace {

using events = std::vector<std::string>;

struct boxes_test : host_test {};

kel_class *spy_class;
// The "#P" binding as it stood when a spy was last made, kept here because the symbol's s_thing is
// null again once box_new returns.
void *seen_patcher;

void *spy_new() {
    seen_patcher = gensym("#P")->s_thing;
    return newobject(spy_class);
}

// Uses the saved pointer, since "#P" is no longer bound by the time a bang arrives.
void spy_dirty(kel_object *) { patcher_dirty(seen_patcher); }

void spy_setup() {
    // The class pointer outlives a single test, so a second call must not set up and register the
    // class again.
    if (spy_class)
        return;
    setup(&spy_class, reinterpret_cast<kel_method>(spy_new), nullptr, sizeof(kel_object), nullptr,
          0);
    // addbang names no class, so it has to come after the setup call whose class it extends.
    addbang(reinterpret_cast<kel_method>(spy_dirty));
    finder_addclass("test", "spy");
}

TEST_F(boxes_test, creation_sees_its_patcher_and_may_mark_it) {
    spy_setup();
    kel::patcher *p = kel::patcher_current();
    kel_object *s = kel::box_new("s", "spy", {});
    ASSERT_NE(s, nullptr);
    ASSERT_NE(seen_patcher, nullptr);
    EXPECT_NE(ispatcher(seen_patcher), 0);
    EXPECT_EQ(kel::patcher_of_object(seen_patcher), p);
    EXPECT_EQ(gensym("#P")->s_thing, nullptr); // only while the box is made
    EXPECT_EQ(ispatcher(s), 0);
    int not_an_object;
    EXPECT_EQ(ispatcher(&not_an_object), 0);
    EXPECT_FALSE(kel::patcher_is_modified(p));
    kel::box_send(s, gensym("bang"), {});
    kel::box_send(s, gensym("bang"), {}); // already modified: said once
    EXPECT_TRUE(kel::patcher_is_modified(p));
    // Two bangs, one line: the patcher reports only its change from unmodified to modified.
    EXPECT_EQ(take(), events{"patcher boxes_test.creation_sees_its_patcher_and_may_mark_it: modified"});
}

TEST_F(boxes_test, script_messages_take_their_selector_from_the_atoms) {
    node *a = make_node("a");
    // A lone number keeps its type as selector, and several atoms led by a number become a list,
    // so "1.5 x" arrives as list 1.5 x. A leading word is itself the selector, and empty text is a
    // bang.
    const struct {
        const char *text;
        const char *received;
    } cases[] = {
        {"5", "a< int 5"},        {"2.5", "a< float 2.5"},  {"1 2", "a< list 1 2"},
        {"1.5 x", "a< list 1.5 x"}, {"foo 1", "a< foo 1"}, {"", "a< bang"},
        {"list", "a< list"},
    };
    for (const auto &c : cases) {
        send(a, c.text);
        EXPECT_EQ(take(), events{c.received}) << c.text;
    }
    send(a, ", x");
    EXPECT_EQ(take(), events{"error: kel: a message cannot begin with ','"});
}

TEST_F(boxes_test, names_are_per_patcher_and_free_again_after_a_free) {
    node *a = make_node("a");
    EXPECT_EQ(kel::box_find("a"), &a->header);
    EXPECT_EQ(kel::box_name(&a->header), "a");
    EXPECT_EQ(kel::box_class_name(&a->header), "node");
    EXPECT_EQ(make_node("a"), nullptr);
    // Drops the line logged for the refused duplicate, so that later checks see only frees.
    take();
    kel::patcher *mine = kel::patcher_current();
    kel::patcher *other = kel::patcher_select("boxes_test.other");
    EXPECT_EQ(kel::box_find("a"), nullptr);
    node *a2 = make_node("a"); // another patcher: the name is free there
    ASSERT_NE(a2, nullptr);
    kel::patcher_close(other);
    EXPECT_EQ(take(), events{"a freed"});
    // box_find looks in the current patcher, so the first one must be selected again before its
    // "a" can be found.
    kel::patcher_select(kel::patcher_name(mine));
    EXPECT_EQ(kel::box_find("a"), &a->header);
    kel::box_free(&a->header);
    EXPECT_EQ(kel::box_find("a"), nullptr);
    EXPECT_NE(make_node("a"), nullptr);
    EXPECT_EQ(take(), events{"a freed"});
}

TEST_F(boxes_test, closing_a_patcher_frees_its_boxes_in_creation_order) {
    kel::patcher *p = kel::patcher_select("boxes_test.closing");
    node *a = make_node("a"), *b = make_node("b"), *c = make_node("c");
    // The cords run c to a to b, unlike the creation order a, b, c, so freeing along the
    // connections would give a different event list.
    kel::box_connect(&c->header, 0, &a->header, 0);
    kel::box_connect(&a->header, 0, &b->header, 0);
    EXPECT_EQ(p->boxes, (std::vector<kel_object *>{&a->header, &b->header, &c->header}));
    kel::patcher_close(p);
    EXPECT_EQ(take(), (events{"a freed", "b freed", "c freed"}));
    EXPECT_FALSE(kel::object_alive(a));
}

} // namespace
