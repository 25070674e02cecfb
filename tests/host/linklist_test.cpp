// linklist_test.cpp -- the ordered list: operations against a model, the
// walk under mutation, and the sort convention.
#include "host_fixture.h"

#include <algorithm>
#include <random>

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
TEST(linklist, AgreesWithAVectorModel) {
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

TEST(linklist, EndsAndMisses) {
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
};

void walk_step(void *e, void *c) {
    auto &ctx = *static_cast<walk_ctx *>(c);
    auto *it = static_cast<item *>(e);
    ctx.visited.push_back(it->key);
    if (ctx.action)
        ctx.action(ctx, it);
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

TEST(linklist, FunallSurvivesChangesDuringTheWalk) {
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
TEST(linklist, FunallStepMayFreeEveryElement) {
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
TEST(linklist, FunallEndsWhenTheListIsChucked) {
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
TEST(linklist, SortIsStableUnderItsConvention) {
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
TEST(linklist, LongWalkWithNext) {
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

} // namespace
