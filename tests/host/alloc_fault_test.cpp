// alloc_fault_test.cpp -- the switch that makes the allocator fail at the Nth call.
#include "host_fixture.h"

#include <cstring>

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
