// memory_test.cpp -- getbytes bookkeeping and handles.
#include "hang_guard.h"
#include "host_fixture.h"
#include "runtime/memory.h"
#include "runtime/prefault.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct memory_test : host_test {};

TEST_F(memory_test, getbytes_is_counted_and_size_mismatches_are_caught) {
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
TEST_F(memory_test, books_turn_off_only_while_no_block_is_out) {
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

// Runs the test body with small blocks from slabs (the default, except
// under AddressSanitizer), and puts the default back after.
struct slab_test : host_test {
    bool slabs_before = false;
    void SetUp() override {
        host_test::SetUp();
        slabs_before = kel::memory_uses_slabs();
        if (!kel::memory_set_slabs(true))
            GTEST_SKIP() << "blocks of other tests are still out";
    }
    void TearDown() override {
        kel::memory_set_slabs(slabs_before);
        host_test::TearDown();
    }
};

// Blocks of every size class and beyond it: each is its own (filling one
// never reaches another), aligned to 8, counted at its size, and given back
// in any order.
TEST_F(slab_test, blocks_of_every_size_stand_apart) {
    const uint16_t sizes[] = {0, 1, 7, 8, 9, 22, 40, 64, 112, 500, 1023, 1024, 1025, 4000, 65535};
    long out = kel::memory_outstanding(), bad = kel::memory_size_mismatches();
    struct got {
        unsigned char *p;
        uint16_t size;
        unsigned char fill;
    };
    std::vector<got> blocks;
    long total = 0;
    for (int round = 0; round < 40; round++) {
        for (uint16_t size : sizes) {
            auto *p = static_cast<unsigned char *>(getbytes(size));
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
            unsigned char fill = static_cast<unsigned char>(blocks.size() * 7 + 1);
            std::memset(p, fill, size);
            blocks.push_back({p, size, fill});
            total += size;
        }
    }
    EXPECT_EQ(kel::memory_outstanding(), out + total);
    for (const got &g : blocks)
        for (size_t i = 0; i < g.size; i++)
            ASSERT_EQ(g.p[i], g.fill) << "block of " << g.size << " overwritten";
    // give back every other one, get new ones, then give back the rest
    for (size_t i = 0; i < blocks.size(); i += 2)
        freebytes(blocks[i].p, blocks[i].size);
    for (size_t i = 0; i < blocks.size(); i += 2) {
        blocks[i].p = static_cast<unsigned char *>(getbytes(blocks[i].size));
        std::memset(blocks[i].p, blocks[i].fill, blocks[i].size);
    }
    for (const got &g : blocks)
        for (size_t i = 0; i < g.size; i++)
            ASSERT_EQ(g.p[i], g.fill) << "block of " << g.size << " overwritten";
    for (size_t i = blocks.size(); i-- > 0;)
        freebytes(blocks[i].p, blocks[i].size);
    EXPECT_EQ(kel::memory_outstanding(), out);
    EXPECT_EQ(kel::memory_size_mismatches(), bad);
    EXPECT_TRUE(take().empty());
}

// What freebytes refuses or corrects, for a small block: a wrong size (freed
// by its real size all the same), a block given back twice, an address
// inside a block, an address in a slab that was never given out.
TEST_F(slab_test, bad_frees_of_small_blocks_are_caught) {
    long out = kel::memory_outstanding(), bad = kel::memory_size_mismatches();
    auto *a = static_cast<char *>(getbytes(22));
    auto *b = static_cast<char *>(getbytes(22));
    ASSERT_TRUE(a && b);
    freebytes(a, 24);
    EXPECT_EQ(kel::memory_size_mismatches(), bad + 1);
    EXPECT_EQ(kel::memory_outstanding(), out + 22);
    EXPECT_EQ(take(), std::vector<std::string>{"error: kel: freebytes: block of 22 bytes freed as 24 bytes"});
    struct refused_case {
        const char *what;
        void *p;
    } refused[] = {
        {"given back twice", a},
        {"inside a block", b + 8},
        {"never given out", b + 24 * 50},
    };
    for (const refused_case &c : refused) {
        freebytes(c.p, 22);
        std::vector<std::string> lines = take();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find("is not a block from getbytes"), std::string::npos) << c.what;
    }
    EXPECT_EQ(kel::memory_size_mismatches(), bad + 4);
    EXPECT_EQ(kel::memory_outstanding(), out + 22);
    freebytes(b, 22);
    EXPECT_EQ(kel::memory_outstanding(), out);
}

// Slabs that empty go back to the system, but for one a class; a class
// refilled after that takes no more slabs than it had.
TEST_F(slab_test, emptied_slabs_are_given_back) {
    long slab_count_before = kel::memory_slab_count();
    std::vector<void *> blocks;
    for (int i = 0; i < 20000; i++)
        blocks.push_back(getbytes(40));
    long slabs_full = kel::memory_slab_count();
    EXPECT_GE(slabs_full - slab_count_before, long(20000 * 40 / 65536));
    for (void *p : blocks)
        freebytes(p, 40);
    EXPECT_LE(kel::memory_slab_count(), slab_count_before + 1);
    for (void *&p : blocks)
        p = getbytes(40);
    EXPECT_EQ(kel::memory_slab_count(), slabs_full);
    for (void *p : blocks)
        freebytes(p, 40);
    EXPECT_TRUE(take().empty());
}

// Blocks filling slabs over several 2 MiB regions: each is found as a block;
// a slab emptied in the middle of a region is refused as a block while the
// region stays; regions go back when their blocks do, and refills take no
// more than the first fill.
TEST_F(slab_test, slabs_over_many_regions) {
    long slab_count_before = kel::memory_slab_count(), regions_before = kel::memory_region_count();
    std::vector<char *> blocks;
    for (int i = 0; i < 9000; i++) { // 1024-byte blocks: about 4.5 regions
        auto *p = static_cast<char *>(getbytes(1024));
        ASSERT_NE(p, nullptr);
        std::memset(p, char(i), 1024);
        blocks.push_back(p);
    }
    long regions_full = kel::memory_region_count();
    EXPECT_GE(regions_full - regions_before, 4);
    for (char *p : blocks)
        ASSERT_GT(kel::memory_block_bytes(p), 0) << "not found as a block";
    // the blocks of one slab near the middle, all of them
    auto slab_of = [](const char *p) { return reinterpret_cast<uintptr_t>(p) & ~uintptr_t(0xffff); };
    uintptr_t middle = slab_of(blocks[blocks.size() / 2]);
    std::vector<char *> kept;
    long slabs_full = kel::memory_slab_count();
    for (char *p : blocks) {
        if (slab_of(p) == middle)
            freebytes(p, 1024);
        else
            kept.push_back(p);
    }
    EXPECT_EQ(kel::memory_slab_count(), slabs_full - 1);
    EXPECT_EQ(kel::memory_region_count(), regions_full);
    auto *inside = reinterpret_cast<char *>(middle + 4096);
    EXPECT_EQ(kel::memory_block_bytes(inside), 0);
    long bad = kel::memory_size_mismatches();
    freebytes(inside, 1024);
    std::vector<std::string> lines = take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("is not a block from getbytes"), std::string::npos);
    EXPECT_EQ(kel::memory_size_mismatches(), bad + 1);
    for (size_t i = 0; i < blocks.size(); i++) {
        if (slab_of(blocks[i]) != middle) {
            ASSERT_EQ(blocks[i][1023], char(i)) << "block " << i << " overwritten";
        }
    }
    for (char *p : kept)
        freebytes(p, 1024);
    EXPECT_LE(kel::memory_slab_count(), slab_count_before + 1);
    EXPECT_LE(kel::memory_region_count(), regions_before + 1);
    for (int round = 0; round < 3; round++) {
        for (char *&p : blocks)
            p = static_cast<char *>(getbytes(1024));
        EXPECT_LE(kel::memory_region_count(), regions_full) << round;
        for (char *p : blocks)
            freebytes(p, 1024);
    }
    EXPECT_TRUE(take().empty());
}

// The first blocks of a region cost the pages they touch, not the region:
// a process's first store must not fault in 2 MiB at once, nor a small
// ledger hold 2 MiB of resident memory.
TEST_F(slab_test, a_new_region_holds_only_the_pages_its_blocks_touch) {
    long regions = kel::memory_region_count();
    std::vector<void *> blocks;
    void *first = nullptr; // the first block of a region that is new
    while (!first && blocks.size() < 20000) {
        void *p = getbytes(1000);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
        if (kel::memory_region_count() > regions)
            first = p;
    }
    ASSERT_NE(first, nullptr) << "no new region was made";
    for (int i = 0; i < 10; i++) // nine blocks more beside it
        blocks.push_back(getbytes(1000));
    const size_t region = size_t(2) << 20, page = 4096;
    void *base = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(first) & ~uintptr_t(region - 1));
    std::vector<unsigned char> resident(region / page);
    ASSERT_EQ(mincore(base, region, resident.data()), 0);
    long pages = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    EXPECT_LE(pages, 16) << "of " << region / page << " pages";
    for (void *p : blocks)
        freebytes(p, 1000);
}

// A large mapping given back goes to the system a piece at a time, one
// piece per later allocation call, so no one call pays for all of it.
TEST_F(memory_test, a_large_mapping_is_given_back_in_pieces) {
    const size_t bytes = size_t(5) << 20, piece = size_t(64) << 10;
    void *kept = getbytes(16); // the calls below then map nothing themselves
    size_t before = kel::memory_mapped_bytes();
    void *p = kel::memory_map(bytes);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, bytes);
    EXPECT_EQ(kel::memory_mapped_bytes(), before + bytes);
    kel::memory_unmap(p, bytes);
    EXPECT_EQ(kel::memory_mapped_bytes(), before + bytes) << "given back at once";
    int calls = 0;
    while (kel::memory_mapped_bytes() > before && calls < 1000) {
        size_t mapped = kel::memory_mapped_bytes();
        freebytes(getbytes(16), 16);
        ASSERT_LE(mapped - kel::memory_mapped_bytes(), piece) << "call " << calls;
        calls++;
    }
    EXPECT_EQ(kel::memory_mapped_bytes(), before);
    EXPECT_EQ(calls, int(bytes / piece));
    freebytes(kept, 16);
}

// A handle resized through sizes that are kept on the C heap and sizes that
// are mapped on their own keeps the bytes that fit, and new bytes are zero.
TEST_F(memory_test, handle_resizes_keep_their_bytes) {
    const long sizes[] = {100, 3 << 20, (3 << 20) + 5000, 5 << 20, (2 << 20) - 1, 3 << 20, 1000, 0, 4 << 20};
    const long largest = 6 << 20;
    std::vector<char> pattern(size_t(largest) + 1), zeros(size_t(largest) + 1, 0);
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = char(i * 31 + (i >> 12) + 1);
    kel_handle h = sysmem_newhandle(10);
    ASSERT_NE(h, nullptr);
    long filled = 0; // bytes [0, filled) hold the pattern
    for (long size : sizes) {
        ASSERT_EQ(sysmem_resizehandle(h, size), 0) << size;
        ASSERT_EQ(sysmem_handlesize(h), size);
        char *data = *h;
        size_t kept = size_t(std::min(filled, size));
        EXPECT_EQ(std::memcmp(data, pattern.data(), kept), 0) << "bytes kept at " << size;
        EXPECT_EQ(std::memcmp(data + kept, zeros.data(), size_t(size) + 1 - kept), 0) << "new bytes at " << size;
        std::memcpy(data + kept, pattern.data() + kept, size_t(size) - kept);
        filled = size;
    }
    sysmem_freehandle(h);
    kel_handle big = sysmem_newhandle(largest);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::memcmp(*big, zeros.data(), zeros.size()), 0);
    sysmem_freehandle(big);
}

// A handle that grows by a byte or two across the size from which handle
// data has a mapping of its own (its last page then as full as before)
// keeps its bytes, and gives back all it took once freed.
TEST_F(memory_test, a_handle_grown_into_a_mapping_of_its_own_gives_it_back) {
    const long mapped_from = 256 << 10; // bytes, the zero past the end included
    const long steps[][2] = {{mapped_from - 2, mapped_from - 1}, {mapped_from - 3, mapped_from - 1},
                             {mapped_from - 2, mapped_from}};
    for (const auto &step : steps) {
        void *kept = getbytes(16); // the calls below then map no slab themselves
        auto settle = [] { // mappings queued to go back go, a piece a call
            // (a call may leave its piece for the next one: the populating
            // thread held its books a moment)
            for (int calls = 0, still = 0; calls < 100000 && still < 50; calls++) {
                size_t mapped = kel::memory_mapped_bytes();
                freebytes(getbytes(16), 16);
                still = kel::memory_mapped_bytes() == mapped ? still + 1 : 0;
            }
        };
        settle();
        size_t before = kel::memory_mapped_bytes();
        kel_handle h = sysmem_newhandle(step[0]);
        ASSERT_NE(h, nullptr);
        for (long i = 0; i < step[0]; i++)
            (*h)[i] = char(i * 7 + 1);
        ASSERT_EQ(sysmem_resizehandle(h, step[1]), 0) << step[0] << " to " << step[1];
        bool same = true;
        for (long i = 0; i < step[0]; i++)
            same = same && (*h)[i] == char(i * 7 + 1);
        EXPECT_TRUE(same) << step[0] << " to " << step[1];
        for (long i = step[0]; i <= step[1]; i++)
            EXPECT_EQ((*h)[i], 0) << i;
        sysmem_freehandle(h);
        settle();
        EXPECT_EQ(kel::memory_mapped_bytes(), before) << step[0] << " to " << step[1];
        freebytes(kept, 16);
    }
}

TEST_F(memory_test, handles) {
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

// The host remembers the handle it found last; a handle freed right after
// it was used is refused all the same, never followed to its old record.
TEST_F(memory_test, a_handle_freed_just_after_its_use_is_refused) {
    kel_handle h = sysmem_newhandle(8);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sysmem_handlesize(h), 8);
    sysmem_freehandle(h);
    EXPECT_EQ(sysmem_handlesize(h), 0);
    EXPECT_EQ(sysmem_lockhandle(h, 1), 0);
    EXPECT_NE(sysmem_resizehandle(h, 16), 0);
    sysmem_freehandle(h);
    EXPECT_EQ(take(), std::vector<std::string>{"error: kel: sysmem_freehandle: not a handle"});
}

// ---- the populating thread ---------------------------------------------------

constexpr size_t test_page = 4096;

// Pages of [p, p + bytes) in memory; p is page-aligned.
long resident_pages(const void *p, size_t bytes) {
    std::vector<unsigned char> in((bytes + test_page - 1) / test_page);
    if (mincore(const_cast<void *>(p), bytes, in.data()) != 0)
        return -1;
    return std::count_if(in.begin(), in.end(), [](unsigned char r) { return r & 1; });
}

// Until the thread has done all it was asked.
void prefault_settle() {
    hang_guard guard;
    while (kel::prefault_asked_pages() > 0)
        usleep(1000);
}

int no_classes() { return 0; }

// Loading a module starts the thread, so that the first message that asks
// for pages does not pay for making it.
TEST_F(slab_test, loading_a_module_starts_the_populating_thread) {
    if (!kel::prefault_works())
        GTEST_SKIP() << "pages cannot be faulted in ahead here";
    if (kel::prefault_started())
        GTEST_SKIP() << "started before this test";
    kel::module_start(no_classes, "no_classes");
    EXPECT_TRUE(kel::prefault_started());
}

// Made by a thread at a real-time priority (a host's sound thread), the
// thread still runs at the plain time-sharing policy: it must never
// compete with the sound.
TEST_F(slab_test, the_populating_thread_never_takes_its_makers_real_time_policy) {
    if (!kel::prefault_works())
        GTEST_SKIP() << "pages cannot be faulted in ahead here";
    if (kel::prefault_started())
        GTEST_SKIP() << "started before this test";
    struct sched_param rt = {}, plain = {};
    rt.sched_priority = 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) != 0)
        GTEST_SKIP() << "no real-time policy may be taken here";
    kel::module_start(no_classes, "no_classes");
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &plain);
    ASSERT_TRUE(kel::prefault_started());
    EXPECT_EQ(kel::prefault_policy(), SCHED_OTHER);
}

// A slab that is being used up has the pages just past its last block
// faulted in before any block reaches them; one with few blocks asks for
// nothing, so a small ledger costs no more memory than it touches.
TEST_F(slab_test, a_slab_being_used_up_has_its_next_pages_faulted_in_first) {
    if (!kel::prefault_works())
        GTEST_SKIP() << "pages cannot be faulted in ahead here";
    const size_t size = 1016, slab = size_t(64) << 10; // a size class no one else uses
    std::vector<void *> blocks;
    auto give = [&] {
        blocks.push_back(getbytes(size));
        return static_cast<char *>(blocks.back());
    };
    char *block = give();
    ASSERT_NE(block, nullptr);
    auto *base = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(slab - 1));
    ASSERT_LT(size_t(block - base), test_page) << "not a new slab";
    if (resident_pages(base + test_page, slab - test_page) != 0)
        GTEST_SKIP() << "the slab's memory was used before";
    auto touched_to = [&](size_t pages) { // blocks until one reaches into page `pages`
        while (size_t(block + size - base) <= pages * test_page)
            ASSERT_NE(block = give(), nullptr);
    };
    touched_to(2);
    prefault_settle();
    EXPECT_EQ(resident_pages(base + 3 * test_page, slab - 3 * test_page), 0) << "a small slab asked for pages";
    touched_to(6);
    prefault_settle();
    EXPECT_EQ(resident_pages(base + 7 * test_page, 4 * test_page), 4) << "the pages ahead are not in memory";
    for (void *p : blocks)
        freebytes(p, size);
}

// Memory given back is first taken from the thread's work: nothing of it
// is faulted in after (but for the one piece it may be on), and it goes
// back to the system all the same.
TEST_F(memory_test, memory_given_back_is_taken_from_the_populating_thread_first) {
    if (!kel::prefault_works())
        GTEST_SKIP() << "pages cannot be faulted in ahead here";
    const size_t bytes = size_t(32) << 20, piece = 16;
    void *kept = getbytes(8); // its slab's region is mapped before the count
    size_t before = kel::memory_mapped_bytes();
    void *p = kel::memory_map(bytes);
    ASSERT_NE(p, nullptr);
    kel::prefault_ahead(p, bytes);
    kel::memory_unmap(p, bytes); // still mapped: it goes back a piece at a time
    long at_unmap = resident_pages(p, bytes);
    prefault_settle();
    EXPECT_LE(resident_pages(p, bytes) - at_unmap, long(piece)) << "faulted in after it was given back";
    for (int calls = 0; kel::memory_mapped_bytes() > before && calls < 100000; calls++)
        freebytes(getbytes(8), 8);
    EXPECT_EQ(kel::memory_mapped_bytes(), before);
    freebytes(kept, 8);
}

// A forked child has no populating thread of its parent's: it starts its
// own, and at exit it stops and joins it, asleep or not.
TEST_F(memory_test, a_forked_child_populates_with_its_own_thread_and_exits) {
    if (!kel::prefault_works())
        GTEST_SKIP() << "pages cannot be faulted in ahead here";
    const size_t bytes = size_t(1) << 20;
    void *p = kel::memory_map(bytes);
    ASSERT_NE(p, nullptr);
    kel::prefault_ahead(p, bytes); // the parent's thread runs
    prefault_settle();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGALRM, hang_guard_detail::on_alarm); // armed through exit
        alarm(30);
        void *q = kel::memory_map(bytes);
        if (!q)
            _exit(3);
        kel::prefault_ahead(q, bytes);
        while (kel::prefault_asked_pages() > 0)
            usleep(1000);
        if (resident_pages(q, bytes) != long(bytes / test_page))
            _exit(2);
        usleep(100000); // long enough for the thread to fall asleep
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    kel::memory_unmap(p, bytes);
}

} // namespace
