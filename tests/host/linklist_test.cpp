// linklist_test.cpp -- the ordered list: operations against a model, the
// walk under mutation, and the sort convention.
#include "host_fixture.h"

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace {

struct item {
    int key;
    int seq;
};

std::vector<void *> contents(kel_linklist *list) {
    std::vector<void *> out;
    for (long i = 0; i < linklist_getsize(list); i++)
        out.push_back(linklist_getindex(list, i));
    return out;
}

// Random operations against a vector, duplicates included, so the lazy
// position index is checked after every kind of change.
TEST(linklist, agrees_with_a_vector_model) {
    std::mt19937 rng(7);
    std::vector<item> pool(40);
    std::vector<void *> model;
    kel_linklist *list = linklist_new();
    auto pick = [&] { return static_cast<void *>(&pool[rng() % pool.size()]); };
    auto first_of = [&](void *e) -> long {
        auto it = std::find(model.begin(), model.end(), e);
        return it == model.end() ? -1 : long(it - model.begin());
    };
    for (int step = 0; step < 20000; step++) {
        int op = int(rng() % 8);
        void *e = pick();
        long n = long(model.size());
        switch (op) {
        case 0:
        case 1:
            EXPECT_EQ(linklist_append(list, e), n);
            model.push_back(e);
            break;
        case 2: {
            long pos = n ? long(rng() % size_t(n + 1)) : 0;
            linklist_insertindex(list, e, pos);
            model.insert(model.begin() + std::min(pos, n), e);
            break;
        }
        case 3: {
            if (!n)
                break;
            long pos = long(rng() % size_t(n));
            EXPECT_EQ(linklist_chuckindex(list, pos), 0);
            model.erase(model.begin() + pos);
            break;
        }
        case 4: {
            void *old = pick();
            long pos = first_of(old);
            EXPECT_EQ(linklist_substitute(list, old, e), pos < 0 ? -1 : 0);
            if (pos >= 0)
                model[size_t(pos)] = e;
            break;
        }
        case 5:
            EXPECT_EQ(linklist_objptr2index(list, e), first_of(e));
            break;
        case 6: {
            void *out = &pool[0];
            long pos = first_of(e);
            long got = linklist_next(list, e, &out);
            if (pos >= 0 && pos + 1 < n) {
                EXPECT_EQ(got, pos + 1);
                EXPECT_EQ(out, model[size_t(pos) + 1]);
            } else {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(out, nullptr);
            }
            break;
        }
        case 7: {
            void *out = &pool[0];
            long pos = first_of(e);
            long got = linklist_prev(list, e, &out);
            if (pos > 0) {
                EXPECT_EQ(got, pos - 1);
                EXPECT_EQ(out, model[size_t(pos) - 1]);
            } else {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(out, nullptr);
            }
            break;
        }
        }
        ASSERT_EQ(linklist_getsize(list), long(model.size())) << "step " << step;
    }
    EXPECT_EQ(contents(list), model);
    linklist_chuck(list);
}

// Distinct elements (and now and then a second occurrence of one) under
// the edits that move elements between leaves: appends, inserts at the
// front, at a fixed middle place and anywhere, removals anywhere and in runs
// from the front, substitutions, sorts; every kind of lookup is checked
// against the model, the cheap one next to the last lookup too.
struct distinct_model_case {
    const char *what;
    unsigned seed;
    size_t pool;        // elements there are; the list grows to about a third
    int steps;
    uint64_t hash_mask; // see kel::linklist_hash_mask
};

void check_distinct_model(const distinct_model_case &c) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(c.seed);
    std::vector<item> pool(c.pool);
    for (size_t i = 0; i < pool.size(); i++)
        pool[i].key = int(rng() % 1000);
    std::vector<void *> model;
    std::vector<size_t> unused; // pool slots not in the list
    for (size_t i = pool.size(); i-- > 0;)
        unused.push_back(i);
    kel_linklist *list = linklist_new();
    kel::linklist_hash_mask(list, c.hash_mask);
    auto first_of = [&](void *e) -> long {
        auto it = std::find(model.begin(), model.end(), e);
        return it == model.end() ? -1 : long(it - model.begin());
    };
    auto take_fresh = [&]() -> void * {
        if (unused.empty() || rng() % 50 == 0) // a second occurrence
            return model.empty() ? &pool[0] : model[rng() % model.size()];
        size_t i = unused.back();
        unused.pop_back();
        return &pool[i];
    };
    auto give_back = [&](void *e) {
        if (first_of(e) < 0)
            unused.push_back(size_t(static_cast<item *>(e) - pool.data()));
    };
    auto check_element = [&](void *e) {
        long pos = first_of(e);
        ASSERT_EQ(linklist_objptr2index(list, e), pos);
        void *out = &pool[0];
        long got = linklist_next(list, e, &out);
        if (pos >= 0 && size_t(pos) + 1 < model.size()) {
            ASSERT_EQ(got, pos + 1);
            ASSERT_EQ(out, model[size_t(pos) + 1]);
        } else {
            ASSERT_EQ(got, -1);
            ASSERT_EQ(out, nullptr);
        }
        got = linklist_prev(list, e, &out);
        if (pos > 0) {
            ASSERT_EQ(got, pos - 1);
            ASSERT_EQ(out, model[size_t(pos) - 1]);
        } else {
            ASSERT_EQ(got, -1);
            ASSERT_EQ(out, nullptr);
        }
    };
    size_t largest = 0;
    long map_growing = 0; // steps that ended with the map made anew step by step
    for (int step = 0; step < c.steps; step++) {
        map_growing += kel::linklist_map_growing(list);
        long n = long(model.size());
        // grow to a third of the pool, then shrink, then grow again
        bool growing = step < c.steps / 20 * 11 || step >= c.steps / 20 * 16;
        int op = int(rng() % 12);
        switch (op) {
        case 0:
        case 1: {
            if (!growing && n)
                goto remove_one;
            void *e = take_fresh();
            ASSERT_EQ(linklist_append(list, e), n);
            model.push_back(e);
            break;
        }
        case 2:
        case 3: {
            long pos = op == 2 ? long(rng() % size_t(n + 1)) : (rng() % 2 ? 0 : n / 2);
            if (!growing && n)
                goto remove_one;
            void *e = take_fresh();
            ASSERT_EQ(linklist_insertindex(list, e, pos), pos);
            model.insert(model.begin() + pos, e);
            break;
        }
        case 4:
        remove_one: {
            if (!n)
                break;
            if (growing && rng() % 2)
                break;
            long pos = rng() % 3 ? long(rng() % size_t(n)) : 0;
            void *e = model[size_t(pos)];
            ASSERT_EQ(linklist_chuckindex(list, pos), 0);
            model.erase(model.begin() + pos);
            give_back(e);
            break;
        }
        case 5: {
            if (!n)
                break;
            void *old = model[rng() % size_t(n)];
            long pos = first_of(old);
            void *e = take_fresh();
            ASSERT_EQ(linklist_substitute(list, old, e), 0);
            model[size_t(pos)] = e;
            give_back(old);
            break;
        }
        case 6: {
            // a walk with next from a random place, as a patch's next does
            if (!n)
                break;
            long pos = long(rng() % size_t(n));
            void *e = model[size_t(pos)];
            for (int k = 0; k < 100 && e; k++) {
                long at = first_of(e);
                void *out = nullptr;
                long got = linklist_next(list, e, &out);
                ASSERT_EQ(got, at + 1 < n ? at + 1 : -1);
                ASSERT_EQ(out, at + 1 < n ? model[size_t(at) + 1] : nullptr);
                e = out;
            }
            break;
        }
        case 7: {
            // send, then remove the one sent: the walk that removes
            if (!n)
                break;
            void *e = model[rng() % size_t(n)];
            for (int k = growing ? 2 : 70; k > 0 && e; k--) {
                void *out = nullptr;
                linklist_next(list, e, &out);
                long at = first_of(e);
                ASSERT_EQ(linklist_objptr2index(list, e), at);
                ASSERT_EQ(linklist_chuckindex(list, at), 0);
                model.erase(model.begin() + at);
                give_back(e);
                e = out;
            }
            break;
        }
        case 8:
            if (n)
                check_element(model[rng() % size_t(n)]);
            check_element(&pool[rng() % pool.size()]);
            break;
        case 9:
            if (n) {
                long pos = long(rng() % size_t(n));
                ASSERT_EQ(linklist_getindex(list, pos), model[size_t(pos)]);
            }
            break;
        case 10:
            if (rng() % 40 == 0) {
                linklist_sort(list, [](void *a, void *b) -> long {
                    return static_cast<item *>(a)->key <= static_cast<item *>(b)->key;
                });
                std::stable_sort(model.begin(), model.end(), [](void *a, void *b) {
                    return static_cast<item *>(a)->key < static_cast<item *>(b)->key;
                });
            }
            break;
        case 11: {
            void *out = &pool[0];
            ASSERT_EQ(linklist_last(list, &out), n - 1);
            ASSERT_EQ(out, n ? model.back() : nullptr);
            break;
        }
        }
        ASSERT_EQ(linklist_getsize(list), long(model.size())) << "step " << step;
        largest = std::max(largest, model.size());
    }
    EXPECT_GT(largest, c.pool / 6) << "the list should have grown over many leaves";
    if (c.pool >= 1500) {
        EXPECT_GT(map_growing, 0) << "the map should have been made anew step by step";
    }
    EXPECT_EQ(contents(list), model);
    for (void *e : model)
        check_element(e);
    linklist_chuck(list);
}

TEST(linklist, agrees_with_a_vector_model_of_distinct_elements) {
    check_distinct_model({"full hash", 19, 6000, 20000, ~uint64_t(0)});
}

// The same with elements that collide in the position map: every one at
// one place with one fingerprint, fingerprints alike but places spread,
// places alike but fingerprints spread, and a few of each. Answers must not
// depend on the hash.
TEST(linklist, agrees_with_the_model_when_elements_collide_in_the_map) {
    const distinct_model_case cases[] = {
        {"one place, one fingerprint", 23, 400, 3000, 0},
        {"places spread, one fingerprint", 29, 1500, 6000, 0xFFFFFFFF00000000ull},
        {"one place, fingerprints spread", 31, 400, 3000, 0x00000000FFFFFFFFull},
        {"two places, two fingerprints", 37, 600, 4000, 0x8000000000000001ull},
    };
    for (const distinct_model_case &c : cases)
        check_distinct_model(c);
}

// Removals in patterns that leave given-up map slots, free the ends of
// runs and shrink the map, then the removed elements back (the map grows
// again), then everything out. Elements lie a page apart, so their
// addresses share every low bit; each pattern also runs with hashes that
// collide. After each phase every element answers its position, or -1 once
// gone, and next/prev name its neighbours.
struct removal_pattern {
    const char *what;
    bool (*removes)(size_t i, size_t n);
};

TEST(linklist, removal_patterns_keep_every_lookup_exact) {
    const removal_pattern patterns[] = {
        {"the front half", [](size_t i, size_t n) { return i < n / 2; }},
        {"the back half", [](size_t i, size_t n) { return i >= n / 2; }},
        {"every other", [](size_t i, size_t) { return i % 2 == 1; }},
        {"all but every tenth", [](size_t i, size_t) { return i % 10 != 0; }},
        {"scattered", [](size_t i, size_t) { return (i * 2654435761u) % 7 < 4; }},
    };
    const struct {
        uint64_t mask;
        size_t n;
    } hashes[] = {{~uint64_t(0), 3000}, {0xFFFFFFFF00000000ull, 1000}, {0, 200}};
    constexpr size_t page = 4096;
    for (const auto &h : hashes) {
        std::unique_ptr<char[]> space(new char[h.n * page]);
        auto element = [&](size_t i) -> void * { return &space[i * page]; };
        for (const removal_pattern &p : patterns) {
            SCOPED_TRACE(std::string(p.what) + ", mask " + std::to_string(h.mask));
            kel_linklist *list = linklist_new();
            kel::linklist_hash_mask(list, h.mask);
            std::vector<void *> model;
            auto check = [&](size_t upto) {
                std::unordered_map<void *, long> position;
                for (size_t k = model.size(); k-- > 0;)
                    position[model[k]] = long(k);
                for (size_t i = 0; i < upto; i++) {
                    void *e = element(i);
                    auto it = position.find(e);
                    long pos = it == position.end() ? -1 : it->second;
                    ASSERT_EQ(linklist_objptr2index(list, e), pos) << "element " << i;
                    void *out = nullptr;
                    long got = linklist_prev(list, e, &out);
                    ASSERT_EQ(got, pos > 0 ? pos - 1 : -1) << "element " << i;
                    ASSERT_EQ(out, pos > 0 ? model[size_t(pos) - 1] : nullptr);
                }
                ASSERT_EQ(contents(list), model);
            };
            for (size_t i = 0; i < h.n; i++) {
                linklist_append(list, element(i));
                model.push_back(element(i));
                if (i == 10) { // the map made while the list is short
                    ASSERT_NO_FATAL_FAILURE(check(i + 1));
                }
            }
            ASSERT_NO_FATAL_FAILURE(check(h.n));
            std::vector<void *> removed;
            for (size_t i = 0; i < h.n; i++) {
                if (!p.removes(i, h.n))
                    continue;
                long pos = linklist_objptr2index(list, element(i));
                ASSERT_GE(pos, 0);
                ASSERT_EQ(linklist_chuckindex(list, pos), 0);
                model.erase(model.begin() + pos);
                removed.push_back(element(i));
            }
            ASSERT_NO_FATAL_FAILURE(check(h.n));
            // back in, half at the front and half at the end
            for (size_t k = 0; k < removed.size(); k++) {
                if (k % 2) {
                    linklist_append(list, removed[k]);
                    model.push_back(removed[k]);
                } else {
                    linklist_insertindex(list, removed[k], 0);
                    model.insert(model.begin(), removed[k]);
                }
            }
            ASSERT_NO_FATAL_FAILURE(check(h.n));
            while (!model.empty()) {
                void *e = model[model.size() / 3];
                ASSERT_EQ(linklist_chuckindex(list, linklist_objptr2index(list, e)), 0);
                model.erase(model.begin() + long(model.size() / 3));
            }
            ASSERT_NO_FATAL_FAILURE(check(h.n));
            linklist_chuck(list);
        }
    }
}

// Null elements take places but are never looked up: a list whose leaves
// grow by nulls while few elements stand in it still finds each element,
// at the front, between the nulls and at the end.
TEST(linklist, elements_among_many_nulls) {
    std::vector<item> items(60);
    kel_linklist *list = linklist_new();
    std::vector<void *> model;
    auto put = [&](long pos, void *e) {
        linklist_insertindex(list, e, pos);
        model.insert(model.begin() + pos, e);
    };
    auto check = [&] {
        for (item &it : items) {
            auto at = std::find(model.begin(), model.end(), &it);
            long pos = at == model.end() ? -1 : long(at - model.begin());
            ASSERT_EQ(linklist_objptr2index(list, &it), pos);
            void *out = &items[0];
            bool has_next = pos >= 0 && size_t(pos) + 1 < model.size();
            ASSERT_EQ(linklist_next(list, &it, &out), has_next ? pos + 1 : -1);
            ASSERT_EQ(out, has_next ? model[size_t(pos) + 1] : nullptr);
        }
    };
    put(0, &items[0]);
    put(1, &items[1]);
    ASSERT_EQ(linklist_objptr2index(list, &items[1]), 1); // the map made now
    for (int k = 0; k < 5000; k++)
        put(long(model.size()), nullptr);
    for (size_t i = 2; i < items.size(); i++) {
        put(i % 3 ? long(model.size()) : long(model.size() / 2), &items[i]);
        for (int k = 0; k < 30; k++)
            put(long(model.size()), nullptr);
        ASSERT_NO_FATAL_FAILURE(check());
    }
    EXPECT_EQ(contents(list), model);
    EXPECT_EQ(linklist_objptr2index(list, nullptr), -1);
    linklist_chuck(list);
}

// A list long enough that its map gets memory of its own (a mapping, not a
// heap block), through growth and shrinking between the two kinds: every
// sampled element answers its position throughout.
TEST(linklist, long_list_map_grows_and_shrinks) {
    const size_t n = 700000;
    std::vector<char> cells(n + n * 2 / 5);
    kel_linklist *list = linklist_new();
    for (size_t i = 0; i < n; i++)
        linklist_append(list, &cells[i]);
    auto check = [&](size_t from, size_t to, long first_at) {
        for (size_t i = from; i < to; i += 997)
            ASSERT_EQ(linklist_objptr2index(list, &cells[i]), first_at + long(i - from)) << "cell " << i;
    };
    ASSERT_NO_FATAL_FAILURE(check(0, n, 0)); // the map made at this size
    for (size_t i = n; i < cells.size(); i++) // grows past 7/8: made anew, larger
        linklist_append(list, &cells[i]);
    ASSERT_NO_FATAL_FAILURE(check(0, cells.size(), 0));
    const size_t gone = cells.size() - 1000; // shrinks below a quarter: made anew, small
    for (size_t i = 0; i < gone; i++)
        ASSERT_EQ(linklist_chuckindex(list, 0), 0);
    ASSERT_NO_FATAL_FAILURE(check(gone, cells.size(), 0));
    EXPECT_EQ(linklist_objptr2index(list, &cells[gone - 1]), -1);
    linklist_chuck(list);
}

// While the map is made anew step by step, an element may stand in a leaf
// still to move (its slot in the old map) when a second occurrence of it
// comes: the list must count it as a duplicate, or a lookup that meets the
// new occurrence first would answer its place. Table of where the second
// occurrence goes; each is checked while the map grows and after.
TEST(linklist, second_occurrence_while_the_map_grows) {
    struct where_case {
        const char *what;
        bool at_end; // else just after the first occurrence
    };
    for (const where_case &w : {where_case{"at the end", true}, where_case{"right after the first", false}}) {
        SCOPED_TRACE(w.what);
        const size_t n = 20000;
        std::vector<char> cells(3 * n);
        kel_linklist *list = linklist_new();
        for (size_t i = 0; i < n; i++)
            linklist_append(list, &cells[i]);
        ASSERT_EQ(linklist_objptr2index(list, &cells[0]), 0); // the map made now
        size_t next = n;
        while (!kel::linklist_map_growing(list) && next < cells.size())
            linklist_append(list, &cells[next++]);
        ASSERT_TRUE(kel::linklist_map_growing(list)) << "the map should grow step by step";
        // far from the first leaves, which move first
        const size_t twice = n - 100;
        // where the second occurrence stands once the first is taken out
        long second = w.at_end ? linklist_getsize(list) - 1 : long(twice);
        if (w.at_end)
            linklist_append(list, &cells[twice]);
        else
            linklist_insertindex(list, &cells[twice], long(twice) + 1);
        ASSERT_TRUE(kel::linklist_map_growing(list));
        EXPECT_EQ(linklist_objptr2index(list, &cells[twice]), long(twice));
        while (kel::linklist_map_growing(list) && next < cells.size())
            linklist_append(list, &cells[next++]);
        ASSERT_FALSE(kel::linklist_map_growing(list));
        EXPECT_EQ(linklist_objptr2index(list, &cells[twice]), long(twice));
        ASSERT_EQ(linklist_chuckindex(list, long(twice)), 0);
        EXPECT_EQ(linklist_objptr2index(list, &cells[twice]), second);
        ASSERT_EQ(linklist_chuckindex(list, second), 0);
        EXPECT_EQ(linklist_objptr2index(list, &cells[twice]), -1);
        linklist_chuck(list);
    }
}

// A search whose test edits the list goes on by position: after testing
// position i it tests position i + 1 of the list as it then stands, never
// reads a removed element, and answers the position the hit was tested at.
// The model is the same search over a vector by position.
struct search_edits {
    std::function<long(int)> position_of;
    std::function<void(long)> remove_at;
    std::function<void(long, int)> insert_at;
};

struct findfirst_case {
    const char *what;
    void (*edit)(search_edits &, int key, int &budget);
    int target;
};

TEST(linklist, findfirst_whose_test_edits_the_list) {
    const findfirst_case cases[] = {
        {"removes the next one",
         [](search_edits &ed, int key, int &) {
             if (key == 100)
                 ed.remove_at(ed.position_of(key) + 1);
         },
         103},
        {"removes itself",
         [](search_edits &ed, int key, int &) {
             if (key % 2 == 0)
                 ed.remove_at(ed.position_of(key));
         },
         1000},
        {"removes the ones before it",
         [](search_edits &ed, int key, int &) {
             if (key == 150)
                 for (int i = 0; i < 100; i++)
                     ed.remove_at(0);
         },
         151},
        {"inserts at the front",
         [](search_edits &ed, int key, int &budget) {
             if (key == 5 && budget-- > 0)
                 ed.insert_at(0, 300 + budget);
         },
         7},
    };
    for (const findfirst_case &tc : cases) {
        // the model
        std::vector<int> keys(300);
        for (int i = 0; i < 300; i++)
            keys[size_t(i)] = i;
        search_edits on_model{
            [&](int key) { return long(std::find(keys.begin(), keys.end(), key) - keys.begin()); },
            [&](long pos) { keys.erase(keys.begin() + pos); },
            [&](long pos, int key) { keys.insert(keys.begin() + pos, key); }};
        std::vector<int> expected;
        long expected_pos = -1;
        int budget = 3;
        for (size_t i = 0; i < keys.size(); i++) {
            int key = keys[i];
            expected.push_back(key);
            tc.edit(on_model, key, budget);
            if (key == tc.target) {
                expected_pos = long(i);
                break;
            }
        }
        // the list
        std::vector<item> items(310);
        kel_linklist *list = linklist_new();
        for (int i = 0; i < 310; i++)
            items[size_t(i)].key = i;
        for (int i = 0; i < 300; i++)
            linklist_append(list, &items[size_t(i)]);
        struct ctx_t {
            const findfirst_case *tc;
            search_edits ed;
            std::vector<int> tested;
            int budget = 3;
        } ctx{&tc,
              {[&](int key) { return linklist_objptr2index(list, &items[size_t(key)]); },
               [&](long pos) { linklist_chuckindex(list, pos); },
               [&](long pos, int key) { linklist_insertindex(list, &items[size_t(key)], pos); }},
              {}};
        static ctx_t *current;
        current = &ctx;
        void *out = nullptr;
        long got = linklist_findfirst(
            list, &out,
            [](void *e, void *) -> long {
                int key = static_cast<item *>(e)->key;
                current->tested.push_back(key);
                current->tc->edit(current->ed, key, current->budget);
                return key == current->tc->target;
            },
            nullptr);
        EXPECT_EQ(ctx.tested, expected) << tc.what;
        EXPECT_EQ(got, expected_pos) << tc.what;
        EXPECT_EQ(out, got < 0 ? nullptr : &items[size_t(tc.target)]) << tc.what;
        linklist_chuck(list);
    }
}

TEST(linklist, ends_and_misses) {
    kel_linklist *list = linklist_new();
    item a{}, b{}, absent{};
    void *out = &a;
    EXPECT_EQ(linklist_last(list, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(linklist_getindex(list, 0), nullptr);
    linklist_append(list, &a);
    linklist_append(list, &b);
    EXPECT_EQ(linklist_last(list, &out), 1);
    EXPECT_EQ(out, &b);
    EXPECT_EQ(linklist_getindex(list, 2), nullptr);
    EXPECT_EQ(linklist_getindex(list, -1), nullptr);
    EXPECT_LT(linklist_objptr2index(list, &absent), 0);
    EXPECT_EQ(linklist_next(list, &absent, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(linklist_chuckindex(list, 2), 0);
    EXPECT_NE(linklist_substitute(list, &absent, &a), 0);
    // findfirst: the first in list order, null when none
    a.key = 5;
    b.key = 5;
    auto test = [](void *e, void *v) -> long { return static_cast<item *>(e)->key == *static_cast<int *>(v); };
    int five = 5, six = 6;
    EXPECT_EQ(linklist_findfirst(list, &out, test, &five), 0);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(linklist_findfirst(list, &out, test, &six), -1);
    EXPECT_EQ(out, nullptr);
    linklist_chuck(list);
}

// A walk whose step or whose reactions change the list: each row names
// what the step does when it meets a given element, and what the walk
// must have visited.
struct walk_ctx {
    kel_linklist *list;
    std::vector<item *> elements;
    std::vector<int> visited;
    std::function<void(walk_ctx &, item *)> action;
    std::function<void(walk_ctx &, item *)> inner_action; // of a nested walk
};

void walk_step(void *e, void *c) {
    auto &ctx = *static_cast<walk_ctx *>(c);
    auto *it = static_cast<item *>(e);
    ctx.visited.push_back(it->key);
    if (ctx.action)
        ctx.action(ctx, it);
}

// The step of a walk nested in walk_step's: its visits count from 100.
void inner_walk_step(void *e, void *c) {
    auto &ctx = *static_cast<walk_ctx *>(c);
    auto *it = static_cast<item *>(e);
    ctx.visited.push_back(100 + it->key);
    if (ctx.inner_action)
        ctx.inner_action(ctx, it);
}

// A new element, keyed by its place in ctx.elements.
item *fresh_item(walk_ctx &ctx) {
    auto *fresh = new item{int(ctx.elements.size()), 0};
    ctx.elements.push_back(fresh);
    return fresh;
}

// Puts a fresh element in place of x and frees x.
void substitute_and_free(walk_ctx &ctx, item *x) {
    item *fresh = fresh_item(ctx);
    ASSERT_EQ(linklist_substitute(ctx.list, x, fresh), 0);
    ctx.elements[size_t(x->key)] = nullptr;
    delete x;
}

long key_greater_first(void *a, void *b) {
    return static_cast<item *>(a)->key >= static_cast<item *>(b)->key;
}

// Takes x out of the list (as a patch's delete would) and frees it.
void remove_and_free(walk_ctx &ctx, item *x) {
    long pos = linklist_objptr2index(ctx.list, x);
    ASSERT_GE(pos, 0);
    linklist_chuckindex(ctx.list, pos);
    ctx.elements[size_t(x->key)] = nullptr;
    delete x;
}

struct walk_case {
    const char *what;
    std::function<void(walk_ctx &, item *)> action;
    std::vector<int> visited;
    std::vector<int> left; // keys in the list afterwards
};

TEST(linklist, funall_survives_changes_during_the_walk) {
    const walk_case cases[] = {
        {"nothing", nullptr, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"step frees its element",
         [](walk_ctx &ctx, item *x) { remove_and_free(ctx, x); }, {0, 1, 2, 3}, {}},
        {"reaction removes an earlier one",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 2)
                 remove_and_free(ctx, ctx.elements[0]);
         },
         {0, 1, 2, 3}, {1, 2, 3}},
        {"reaction removes the next one",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1)
                 remove_and_free(ctx, ctx.elements[2]);
         },
         {0, 1, 3}, {0, 1, 3}},
        {"reaction empties the list",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1)
                 while (linklist_getsize(ctx.list) > 0)
                     remove_and_free(ctx, static_cast<item *>(linklist_getindex(ctx.list, 0)));
         },
         {0, 1}, {}},
        {"reaction adds elements",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 0) {
                 auto *fresh = new item{int(ctx.elements.size()), 0};
                 ctx.elements.push_back(fresh);
                 linklist_append(ctx.list, fresh);
             }
         },
         {0, 1, 2, 3}, {0, 1, 2, 3, 4}},
        // an element taken out and put back (as a new element at a reused
        // address would be) counts as removed for this walk
        {"reaction removes the next one and adds it again",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1) {
                 item *next = ctx.elements[2];
                 linklist_chuckindex(ctx.list, linklist_objptr2index(ctx.list, next));
                 linklist_append(ctx.list, next);
             }
         },
         {0, 1, 3}, {0, 1, 3, 2}},
        {"reaction substitutes the next one",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1) {
                 auto *fresh = new item{int(ctx.elements.size()), 0};
                 ctx.elements.push_back(fresh);
                 item *old = ctx.elements[2];
                 linklist_substitute(ctx.list, old, fresh);
                 ctx.elements[2] = nullptr;
                 delete old;
             }
         },
         {0, 1, 3}, {0, 1, 4, 3}},
        {"reaction substitutes its own element",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1)
                 substitute_and_free(ctx, x);
         },
         {0, 1, 2, 3}, {0, 4, 2, 3}},
        {"reaction substitutes an earlier one",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 2)
                 substitute_and_free(ctx, ctx.elements[0]);
         },
         {0, 1, 2, 3}, {4, 1, 2, 3}},
        {"reaction inserts ahead",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 0)
                 linklist_insertindex(ctx.list, fresh_item(ctx), 2);
         },
         {0, 1, 2, 3}, {0, 1, 4, 2, 3}},
        {"reaction inserts behind",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 2)
                 linklist_insertindex(ctx.list, fresh_item(ctx), 0);
         },
         {0, 1, 2, 3}, {4, 0, 1, 2, 3}},
        {"reaction inserts right after its element",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1)
                 linklist_insertindex(ctx.list, fresh_item(ctx), linklist_objptr2index(ctx.list, x) + 1);
         },
         {0, 1, 2, 3}, {0, 1, 4, 2, 3}},
        // the walk keeps the order the list had when it began
        {"reaction sorts the list",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1)
                 linklist_sort(ctx.list, key_greater_first);
         },
         {0, 1, 2, 3}, {3, 2, 1, 0}},
        {"reaction sorts, then removes the next one",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1) {
                 linklist_sort(ctx.list, key_greater_first);
                 remove_and_free(ctx, ctx.elements[2]);
             }
         },
         {0, 1, 3}, {3, 1, 0}},
        {"a nested walk that changes nothing",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1)
                 linklist_funall(ctx.list, inner_walk_step, &ctx);
         },
         {0, 1, 100, 101, 102, 103, 2, 3}, {0, 1, 2, 3}},
        // the inner walk's removal holds for the outer walk too
        {"a nested walk removes the last one",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 1) {
                 ctx.inner_action = [](walk_ctx &c, item *y) {
                     if (y->key == 2)
                         remove_and_free(c, c.elements[3]);
                 };
                 linklist_funall(ctx.list, inner_walk_step, &ctx);
             }
         },
         {0, 1, 100, 101, 102, 2}, {0, 1, 2}},
        {"a nested walk adds one and removes its own",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 2) {
                 ctx.inner_action = [](walk_ctx &c, item *y) {
                     if (y->key == 0)
                         linklist_append(c.list, fresh_item(c));
                     if (y->key == 1)
                         remove_and_free(c, y);
                 };
                 linklist_funall(ctx.list, inner_walk_step, &ctx);
             }
         },
         {0, 1, 2, 100, 101, 102, 103, 3}, {0, 2, 3, 4}},
        {"a nested walk removes one the outer walk has still to visit",
         [](walk_ctx &ctx, item *x) {
             if (x->key == 0) {
                 ctx.inner_action = [](walk_ctx &c, item *y) {
                     if (y->key == 1)
                         remove_and_free(c, c.elements[2]);
                 };
                 linklist_funall(ctx.list, inner_walk_step, &ctx);
             }
         },
         {0, 100, 101, 103, 1, 3}, {0, 1, 3}},
    };
    for (const walk_case &c : cases) {
        walk_ctx ctx;
        ctx.list = linklist_new();
        for (int i = 0; i < 4; i++) {
            ctx.elements.push_back(new item{i, 0});
            linklist_append(ctx.list, ctx.elements.back());
        }
        ctx.action = c.action;
        linklist_funall(ctx.list, walk_step, &ctx);
        EXPECT_EQ(ctx.visited, c.visited) << c.what;
        std::vector<int> left;
        for (void *e : contents(ctx.list))
            left.push_back(static_cast<item *>(e)->key);
        EXPECT_EQ(left, c.left) << c.what;
        linklist_chuck(ctx.list);
        for (item *e : ctx.elements)
            delete e;
    }
}

// Freeing every element from the step, as a store's free routine does
// before it chucks the list: the walk never reads an element.
TEST(linklist, funall_step_may_free_every_element) {
    kel_linklist *list = linklist_new();
    for (int i = 0; i < 5; i++)
        linklist_append(list, new item{i, 0});
    int visits = 0;
    linklist_funall(
        list,
        [](void *e, void *c) {
            ++*static_cast<int *>(c);
            delete static_cast<item *>(e);
        },
        &visits);
    EXPECT_EQ(visits, 5);
    linklist_chuck(list);
}

// A walk whose step chucks the list itself ends without touching it again.
TEST(linklist, funall_ends_when_the_list_is_chucked) {
    struct ctx_t {
        kel_linklist *list;
        int visits = 0;
    } ctx{linklist_new()};
    item a{}, b{};
    linklist_append(ctx.list, &a);
    linklist_append(ctx.list, &b);
    linklist_funall(
        ctx.list,
        [](void *, void *c) {
            auto *x = static_cast<ctx_t *>(c);
            x->visits++;
            linklist_chuck(x->list);
        },
        &ctx);
    EXPECT_EQ(ctx.visits, 1);
}

long key_le(void *a, void *b) { return static_cast<item *>(a)->key <= static_cast<item *>(b)->key; }
long key_ge(void *a, void *b) { return static_cast<item *>(a)->key >= static_cast<item *>(b)->key; }
long key_lt(void *a, void *b) { return static_cast<item *>(a)->key < static_cast<item *>(b)->key; }

// An answer of 1 keeps a ahead of b: "a <= b" sorts up and keeps equal
// keys in their order, "a >= b" sorts down and keeps them too, and "a < b"
// puts the later of two equal keys first.
TEST(linklist, sort_is_stable_under_its_convention) {
    std::mt19937 rng(11);
    std::vector<item> items(500);
    for (int i = 0; i < int(items.size()); i++)
        items[size_t(i)] = item{int(rng() % 20), i};
    struct {
        kel_cmpfn cmp;
        bool (*before)(const item &, const item &);
    } cases[] = {
        {key_le, [](const item &a, const item &b) { return a.key < b.key; }},
        {key_ge, [](const item &a, const item &b) { return a.key > b.key; }},
    };
    for (auto &c : cases) {
        kel_linklist *list = linklist_new();
        for (item &i : items)
            linklist_append(list, &i);
        linklist_sort(list, c.cmp);
        std::vector<item> expected = items;
        std::stable_sort(expected.begin(), expected.end(), c.before);
        std::vector<void *> got = contents(list);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(static_cast<item *>(got[i])->seq, expected[i].seq) << i;
        // positions follow the new order
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(linklist_objptr2index(list, got[i]), long(i));
        linklist_chuck(list);
    }
    item a{1, 0}, b{1, 1};
    kel_linklist *list = linklist_new();
    linklist_append(list, &a);
    linklist_append(list, &b);
    linklist_sort(list, key_lt);
    EXPECT_EQ(contents(list), (std::vector<void *>{&b, &a}));
    linklist_chuck(list);
}

// Walking a long list with next after a middle insertion and removal:
// every step finds the right neighbour.
TEST(linklist, long_walk_with_next) {
    const int n = 100000;
    std::vector<item> items(n + 1);
    kel_linklist *list = linklist_new();
    for (int i = 0; i < n; i++) {
        items[size_t(i)].key = i;
        linklist_append(list, &items[size_t(i)]);
    }
    linklist_insertindex(list, &items[n], n / 2);
    linklist_chuckindex(list, 10);
    long count = 1;
    void *e = linklist_getindex(list, 0);
    void *next = nullptr;
    while (linklist_next(list, e, &next) >= 0) {
        count++;
        e = next;
    }
    EXPECT_EQ(count, n);
    EXPECT_EQ(e, &items[n - 1]);
    linklist_chuck(list);
}

// A walk over many leaves whose steps make random changes -- removals
// ahead, behind and of the element itself, insertions anywhere (new
// elements and removed ones coming back), substitutions, sorts and nested
// walks that change the list too -- against a model: each walk hands on
// the elements of the list as it stood when the walk began, in that order,
// less those removed before their turn.
struct walk_model {
    std::vector<void *> snapshot;
    std::unordered_set<void *> removed;
    size_t next = 0;
    // The next element the walk owes, or null when none.
    void *owed() {
        while (next < snapshot.size() && removed.count(snapshot[next]))
            next++;
        return next < snapshot.size() ? snapshot[next] : nullptr;
    }
};

struct random_walk {
    std::mt19937 rng;
    kel_linklist *list;
    std::vector<item> pool;
    std::vector<void *> model;        // the list as it should stand
    std::vector<void *> out;          // pool elements not in the list
    std::vector<walk_model *> active; // the walks running, outermost first
    int edit_percent;                 // chance a step edits
    int nested = 0;                   // nested walks begun
    long steps = 0;

    void note_removed(void *e) {
        for (walk_model *w : active)
            w->removed.insert(e);
        out.push_back(e);
    }
    void remove_at(size_t pos) {
        void *e = model[pos];
        ASSERT_EQ(linklist_chuckindex(list, long(pos)), 0);
        model.erase(model.begin() + long(pos));
        note_removed(e);
    }
    void *take_out_element() {
        size_t i = rng() % out.size();
        void *e = out[i];
        out.erase(out.begin() + long(i));
        return e;
    }
    void edit(void *here) {
        size_t n = model.size();
        switch (rng() % 9) {
        case 0: // itself
            remove_at(size_t(std::find(model.begin(), model.end(), here) - model.begin()));
            break;
        case 1: // a few ahead, across a leaf's end at times
        case 2: {
            size_t at = size_t(std::find(model.begin(), model.end(), here) - model.begin());
            for (size_t k = 0, r = rng() % 40; k < r && at + 1 < model.size(); k++)
                remove_at(at + 1);
            break;
        }
        case 3: // anywhere, behind included
            if (n)
                remove_at(rng() % n);
            break;
        case 4: // insertions anywhere; a removed element may come back
        case 5:
            for (size_t k = 0, r = 1 + rng() % 70; k < r && !out.empty(); k++) {
                size_t pos = rng() % (model.size() + 1);
                void *e = take_out_element();
                ASSERT_EQ(linklist_insertindex(list, e, long(pos)), long(pos));
                model.insert(model.begin() + long(pos), e);
            }
            break;
        case 6:
            if (n && !out.empty()) {
                size_t pos = rng() % n;
                void *old = model[pos];
                void *e = take_out_element();
                ASSERT_EQ(linklist_substitute(list, old, e), 0);
                model[pos] = e;
                note_removed(old);
            }
            break;
        case 7:
            for (void *e : model)
                static_cast<item *>(e)->key = int(rng() % 50);
            linklist_sort(list, key_le);
            std::stable_sort(model.begin(), model.end(), [](void *a, void *b) {
                return static_cast<item *>(a)->key < static_cast<item *>(b)->key;
            });
            break;
        case 8:
            if (active.size() < 3 && nested < 20) {
                nested++;
                walk();
            }
            break;
        }
    }
    static void step(void *e, void *c) {
        auto *r = static_cast<random_walk *>(c);
        r->steps++;
        walk_model *w = r->active.back();
        void *owed = w->owed();
        ASSERT_EQ(e, owed) << "a walk handed on the wrong element";
        w->next++;
        if (int(r->rng() % 100) < r->edit_percent)
            r->edit(e);
    }
    void walk() {
        walk_model w;
        w.snapshot = model;
        active.push_back(&w);
        linklist_funall(list, step, this);
        active.pop_back();
        EXPECT_EQ(w.owed(), nullptr) << "a walk ended early";
    }
};

TEST(linklist, funall_under_random_changes_agrees_with_a_model) {
    const struct {
        unsigned seed;
        int edit_percent;
        size_t length;
    } cases[] = {{3, 2, 600}, {5, 10, 400}, {8, 40, 300}, {13, 1, 2000}, {21, 100, 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        random_walk r{std::mt19937(c.seed), linklist_new(), std::vector<item>(c.length * 3), {}, {}, {},
                      c.edit_percent};
        for (size_t i = 0; i < r.pool.size(); i++) {
            void *e = &r.pool[i];
            if (i < c.length) {
                linklist_append(r.list, e);
                r.model.push_back(e);
            } else {
                r.out.push_back(e);
            }
        }
        for (int round = 0; round < 4; round++)
            r.walk();
        EXPECT_GT(r.steps, long(c.length));
        EXPECT_EQ(contents(r.list), r.model);
        linklist_chuck(r.list);
    }
}

// A walk costs no memory while its steps leave the list alone; a change
// costs a copy of the rest, and one without the memory for it stops the
// walk before its next step, with a line. A change at the last step needs
// nothing.
struct linklist_walk_memory : host_test {};

TEST_F(linklist_walk_memory, a_walk_that_changes_nothing_allocates_nothing) {
    std::vector<item> items(1000);
    kel_linklist *list = linklist_new();
    for (item &i : items)
        linklist_append(list, &i);
    long visits = 0;
    kel::alloc_fail_at(0);
    linklist_funall(list, [](void *, void *c) { ++*static_cast<long *>(c); }, &visits);
    EXPECT_EQ(kel::alloc_calls(), 0);
    EXPECT_EQ(visits, 1000);
    linklist_chuck(list);
    EXPECT_TRUE(take().empty());
}

TEST_F(linklist_walk_memory, a_change_without_memory_stops_the_walk_with_a_line) {
    const struct {
        const char *what;
        int changes_at; // the step that removes the element after it, or the last
        long fail_from; // 1: the rest's copy is refused; 2: the removal's record is
        std::vector<int> visited;
        bool line;
    } cases[] = {
        {"no copy, in the middle", 100, 1, {0, 1, 2, 100}, true},
        {"no copy, at the first", 0, 1, {0}, true},
        {"no copy, at the last", 199, 1, {0, 1, 2, 199}, false},
        {"no record, in the middle", 100, 2, {0, 1, 2, 100}, true},
        {"no record, at the last", 199, 2, {0, 1, 2, 199}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<item> items(200);
        kel_linklist *list = linklist_new();
        for (int i = 0; i < 200; i++) {
            items[size_t(i)].key = i;
            linklist_append(list, &items[size_t(i)]);
        }
        struct ctx_t {
            kel_linklist *list;
            int changes_at;
            std::vector<int> visited;
        } ctx{list, c.changes_at, {}};
        ctx.visited.reserve(200); // the test's own allocations count too
        kel::alloc_fail_at(c.fail_from, true);
        linklist_funall(
            list,
            [](void *e, void *p) {
                auto *x = static_cast<ctx_t *>(p);
                int key = static_cast<item *>(e)->key;
                x->visited.push_back(key);
                if (key == x->changes_at)
                    linklist_chuckindex(x->list, key + 1 < 200 ? key + 1 : key);
            },
            &ctx);
        long failures = kel::alloc_failures();
        kel::alloc_fail_at(0);
        EXPECT_EQ(failures, c.line ? 1 : 0);
        // the first three, the change and the last, as far as the walk got
        std::vector<int> seen;
        for (int k : ctx.visited)
            if (k < 3 || k == c.changes_at || k == 199)
                seen.push_back(k);
        EXPECT_EQ(seen, c.visited);
        EXPECT_EQ(ctx.visited.size(), c.line ? size_t(c.changes_at + 1) : size_t(200));
        std::vector<std::string> lines = take();
        if (c.line) {
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "error: kel: out of memory in linklist_funall: the walk stopped where the list changed"});
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
        linklist_chuck(list);
    }
}

} // namespace
