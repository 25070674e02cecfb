// alloc_fault_test.cpp -- the switch that makes the allocator fail at the Nth call.
#include "host_fixture.h"

#include <cstring>
#include <functional>

namespace {

struct alloc_fault_test : host_test {
    void TearDown() override {
        kel::alloc_fail_at(0);
        host_test::TearDown();
    }
};

// One allocation call of each kind, in turn, on a handle the test keeps.
// Returns whether it succeeded; what it got is given back at once.
bool allocate(int kind, kel_handle keep) {
    switch (kind % 3) {
    case 0: {
        void *b = getbytes(24);
        if (b)
            freebytes(b, 24);
        return b != nullptr;
    }
    case 1: {
        kel_handle h = sysmem_newhandle(8);
        if (h)
            sysmem_freehandle(h);
        return h != nullptr;
    }
    default:
        return sysmem_resizehandle(keep, 16 + kind) == 0;
    }
}

// For each arming, the calls that must fail among the next eight, which
// mix the three functions.
TEST_F(alloc_fault_test, the_nth_call_fails_and_the_three_functions_count_together) {
    struct {
        long n;
        bool persist;
        std::vector<int> failing; // 1-based call numbers
    } cases[] = {
        {0, false, {}},
        {1, false, {1}},
        {2, false, {2}},
        {3, false, {3}},
        {5, false, {5}},
        {6, true, {6, 7, 8}},
        {1, true, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    kel::alloc_fail_at(0);
    kel_handle keep = sysmem_newhandle(4);
    ASSERT_NE(keep, nullptr);
    std::memcpy(*keep, "abcd", 4);
    long out = kel::memory_outstanding();
    for (const auto &c : cases) {
        kel::alloc_fail_at(0);
        SCOPED_TRACE("fail at " + std::to_string(c.n) + (c.persist ? "+" : ""));
        std::vector<int> failed;
        failed.reserve(8); // this test links the core: its own allocations count too
        kel::alloc_fail_at(c.n, c.persist);
        for (int call = 1; call <= 8; call++)
            if (!allocate(call, keep))
                failed.push_back(call);
        EXPECT_EQ(failed, c.failing);
        EXPECT_EQ(kel::alloc_calls(), 8);
        EXPECT_EQ(kel::alloc_failures(), long(c.failing.size()));
    }
    kel::alloc_fail_at(0);
    // A refused resize leaves the handle as it was; refused blocks are not counted as out.
    EXPECT_EQ(std::string(*keep, 4), "abcd");
    EXPECT_EQ(kel::memory_outstanding(), out);
    sysmem_freehandle(keep);
    EXPECT_TRUE(take().empty());
}

// The switch reaches the runtime's C++ containers too: each call below
// needs memory for a record or container of the runtime's own (not a
// getbytes block), and with every allocation refused it answers its
// refusal -- a failure result, or a line for a call that has none --
// leaving things as they were, instead of letting the exception out.
TEST_F(alloc_fault_test, the_switch_reaches_the_runtimes_containers) {
    node *n = make_node("holder");
    kel_linklist *list = linklist_new();
    ASSERT_NE(list, nullptr);
    std::string fresh_name = "never-seen-" + std::to_string(reinterpret_cast<uintptr_t>(list));
    struct {
        const char *what;
        std::function<bool()> refused; // runs with every allocation refused
        const char *line;              // the line it prints; null for none
    } cases[] = {
        {"a list record", [] { return linklist_new() == nullptr; }, nullptr},
        {"a list's first leaf",
         [&] { return linklist_append(list, n) < 0 && linklist_getsize(list) == 0; }, nullptr},
        {"an outlet record",
         [&] {
             long before = kel::box_outlet_count(&n->header);
             return outlet_new(n, nullptr) == nullptr && kel::box_outlet_count(&n->header) == before;
         },
         nullptr},
        {"a new symbol", [&] { return gensym(fresh_name.c_str()) == gensym(""); },
         "error: kel: out of memory in gensym"},
        {"a deferred call's atoms",
         [&] {
             size_t before = kel::deferred_pending();
             const kel_atom atoms[2] = {kel::atom_int(1), kel::atom_int(2)};
             short got = defer(n, [](void *, kel_symbol *, short, kel_atom *) {}, nullptr, 2, atoms);
             return got == KEL_NO_MEMORY && kel::deferred_pending() == before;
         },
         "error: kel: out of memory in defer"},
        {"a message buffer", [] { return binbuf_new() == nullptr; }, nullptr},
        {"a box's name", [] { return kel::box_new("a box name too long to fit inline", "node", {}) == nullptr; },
         "error: kel: out of memory in box_new"},
    };
    take();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kel::alloc_fail_at(1, true);
        bool refused = c.refused();
        long calls = kel::alloc_calls();
        kel::alloc_fail_at(0);
        EXPECT_TRUE(refused);
        EXPECT_GT(calls, 0) << "the switch was not asked";
        std::vector<std::string> lines = take();
        if (c.line) {
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
    // The same calls go through once memory is there again.
    EXPECT_EQ(linklist_append(list, n), 0);
    EXPECT_NE(gensym(fresh_name.c_str()), gensym(""));
    size_t queued = kel::deferred_pending();
    const kel_atom atoms[2] = {kel::atom_int(1), kel::atom_int(2)};
    EXPECT_EQ(defer(n, [](void *, kel_symbol *, short, kel_atom *) {}, nullptr, 2, atoms), 0);
    EXPECT_EQ(kel::deferred_pending(), queued + 1);
    kel::pump();
    linklist_chuck(list);
}

// Disarming stops the failures at once, also in the persistent form.
TEST_F(alloc_fault_test, disarming_ends_the_failures) {
    kel::alloc_fail_at(1, true);
    EXPECT_EQ(getbytes(4), nullptr);
    EXPECT_EQ(sysmem_newhandle(4), nullptr);
    kel::alloc_fail_at(0);
    void *b = getbytes(4);
    EXPECT_NE(b, nullptr);
    freebytes(b, 4);
    EXPECT_EQ(kel::alloc_calls(), 1);
    EXPECT_EQ(kel::alloc_failures(), 0);
}

} // namespace
