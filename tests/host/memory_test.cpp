// memory_test.cpp -- getbytes bookkeeping and handles.
#include "host_fixture.h"
#include "runtime/memory.h"

#include <cstring>

namespace {

struct memory_test : host_test {};

TEST_F(memory_test, GetbytesIsCountedAndSizeMismatchesAreCaught) {
    long out = kel::memory_outstanding(), bad = kel::memory_size_mismatches();
    void *a = getbytes(100);
    void *b = getbytes(65535);
    void *z = getbytes(0);
    ASSERT_TRUE(a && b && z);
    EXPECT_NE(a, z);
    std::memset(b, 1, 65535);
    EXPECT_EQ(kel::memory_outstanding(), out + 100 + 65535);
    freebytes(a, 100);
    freebytes(z, 0);
    EXPECT_EQ(kel::memory_outstanding(), out + 65535);
    EXPECT_EQ(kel::memory_size_mismatches(), bad);
    freebytes(b, 12);
    EXPECT_EQ(kel::memory_outstanding(), out); // freed by its real size all the same
    EXPECT_EQ(kel::memory_size_mismatches(), bad + 1);
    EXPECT_EQ(take(), std::vector<std::string>{
                          "error: kel: freebytes: block of 65535 bytes freed as 12 bytes"});
    int local;
    freebytes(&local, 4); // never given out: refused, not freed
    EXPECT_EQ(kel::memory_size_mismatches(), bad + 2);
    EXPECT_EQ(take().size(), 1u);
    freebytes(nullptr, 4);
    EXPECT_TRUE(take().empty());
}

// The books go off and on only while no block is out; off, the count of
// bytes out still follows the sizes given.
TEST_F(memory_test, BooksTurnOffOnlyWhileNoBlockIsOut) {
    void *held = getbytes(8);
    EXPECT_FALSE(kel::memory_set_checking(false));
    freebytes(held, 8);
    if (kel::memory_outstanding() != 0)
        GTEST_SKIP() << "blocks of other tests are still out";
    long bad = kel::memory_size_mismatches();
    ASSERT_TRUE(kel::memory_set_checking(false));
    void *a = getbytes(40);
    EXPECT_EQ(kel::memory_outstanding(), 40);
    freebytes(a, 40);
    EXPECT_EQ(kel::memory_outstanding(), 0);
    ASSERT_TRUE(kel::memory_set_checking(true));
    void *b = getbytes(8);
    freebytes(b, 9); // checked again
    EXPECT_EQ(kel::memory_size_mismatches(), bad + 1);
    EXPECT_EQ(take().size(), 1u);
}

TEST_F(memory_test, Handles) {
    kel_handle h = sysmem_newhandle(4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sysmem_handlesize(h), 4);
    std::memcpy(*h, "abcd", 4);
    EXPECT_EQ(sysmem_resizehandle(h, 10000), 0);
    EXPECT_EQ(sysmem_handlesize(h), 10000);
    EXPECT_EQ(std::string(*h, 4), "abcd");
    EXPECT_EQ((*h)[4], '\0');
    EXPECT_EQ(sysmem_lockhandle(h, 1), 0);
    EXPECT_EQ(sysmem_lockhandle(h, 0), 1);
    char buf[8] = "1234567";
    sysmem_copyptr(buf, buf + 2, 4); // overlapping is fine
    EXPECT_STREQ(buf, "1212347");
    EXPECT_NE(sysmem_resizehandle(h, -1), 0);
    sysmem_freehandle(h);
    EXPECT_EQ(sysmem_newhandle(-1), nullptr);
    EXPECT_EQ(kel::handle_size(nullptr), -1);
}

} // namespace
