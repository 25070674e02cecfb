// The compact pointer map against std::unordered_map: a fixed-seed run of
// sets, erases and lookups over a small key space, so probe runs collide,
// wrap around the table's end and are shifted back by erases.
#include "runtime/ptr_table.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

TEST(ptr_table, agrees_with_a_standard_map_under_mixed_operations) {
    std::vector<char> space(600);
    std::mt19937 rng(12345);
    kel::ptr_table table;
    std::unordered_map<const void *, uint32_t> model;
    for (int step = 0; step < 200000; step++) {
        const void *key = &space[rng() % space.size()];
        switch (rng() % 3) {
        case 0: {
            uint32_t v = uint32_t(rng());
            table.set(key, v);
            model[key] = v;
            break;
        }
        case 1:
            EXPECT_EQ(table.erase(key), model.erase(key) == 1);
            break;
        default: {
            const uint32_t *got = table.find(key);
            auto it = model.find(key);
            ASSERT_EQ(got != nullptr, it != model.end());
            if (got) {
                EXPECT_EQ(*got, it->second);
            }
        }
        }
        ASSERT_EQ(table.size(), model.size());
    }
    for (const auto &[key, value] : model) {
        const uint32_t *got = table.find(key);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, value);
    }
    table.clear();
    EXPECT_EQ(table.find(&space[0]), nullptr);
    EXPECT_EQ(table.size(), 0u);
}
