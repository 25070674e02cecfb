// symbol_pairs_test.cpp -- the Pd glue's table from Pd's symbols to the
// runtime's: every key keeps its pair while tables grow step by step, no
// key is held twice, and old tables go back to the system.
#include "symbol_pairs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vark_pd::symbol_pair_find;
using vark_pd::symbol_pairs;

// Keys laid out as Pd's symbols are (heap blocks a few dozen bytes
// apart), and a distinct value for each.
struct keys {
    std::vector<char> block;
    explicit keys(size_t n) : block(n * 48 + 1) {}
    const void *key(size_t i) const { return block.data() + i * 48; }
    static kel_symbol *value(size_t i) { return reinterpret_cast<kel_symbol *>(uintptr_t(i + 1) * 16); }
};

// Meets keys 0..n-1 in order, each new one given its value; after each,
// one earlier key (stepping through them) must still have its own.
void meet_all(symbol_pairs &t, const keys &k, size_t n) {
    for (size_t i = 0; i < n; i++) {
        vark_pd::symbol_pair &p = symbol_pair_find(t, k.key(i));
        ASSERT_EQ(p.pd, k.key(i));
        ASSERT_EQ(p.sym, nullptr) << "key " << i << " was met before";
        p.sym = keys::value(i);
        size_t back = (i * 7919) % (i + 1);
        ASSERT_EQ(symbol_pair_find(t, k.key(back)).sym, keys::value(back))
            << "key " << back << " after " << i + 1 << " keys";
    }
}

TEST(SymbolPairs, EveryKeyKeepsItsPairAcrossGrowths) {
    // Sizes at and around the first growths, and one with many of them.
    for (size_t n : {1u, 511u, 512u, 513u, 1500u, 3000u, 100000u}) {
        SCOPED_TRACE(n);
        keys k(n);
        symbol_pairs t;
        meet_all(t, k, n);
        EXPECT_EQ(t.used, n);
        EXPECT_EQ(vark_pd::symbol_pairs_held(t), n) << "a key held twice";
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(symbol_pair_find(t, k.key(i)).sym, keys::value(i)) << "key " << i;
        EXPECT_EQ(vark_pd::symbol_pairs_held(t), n);
        vark_pd::symbol_pairs_free(t);
    }
}

TEST(SymbolPairs, GrowthIsSpreadOverTheCallsAfterIt) {
    size_t n = 20000;
    keys k(n);
    symbol_pairs t;
    // Up to the growth from 16,384 to 32,768 slots (at 8,192 pairs).
    meet_all(t, k, 8192);
    ASSERT_EQ(t.size, 32768u);
    ASSERT_NE(t.old, nullptr) << "the old table was moved at once";
    EXPECT_EQ(t.old_size, 16384u);
    EXPECT_LE(t.old_next, 16u);
    // Every old key is found while most of them have not moved, and
    // finding them makes no second pair.
    for (size_t i = 0; i < 8192; i++)
        ASSERT_EQ(symbol_pair_find(t, k.key(i)).sym, keys::value(i)) << "key " << i;
    EXPECT_EQ(vark_pd::symbol_pairs_held(t), 8192u);
    // 16,384 old slots at eight a call: moved after 2,048 calls, which the
    // loop above made; then the old table goes back 64 KiB a call.
    EXPECT_EQ(t.old, nullptr);
    for (int i = 0; i < 8 && t.retired; i++)
        symbol_pair_find(t, k.key(0));
    EXPECT_EQ(t.retired, nullptr);
    EXPECT_EQ(vark_pd::symbol_pairs_mapped(t), t.size * sizeof(vark_pd::symbol_pair));
    vark_pd::symbol_pairs_free(t);
}

} // namespace
