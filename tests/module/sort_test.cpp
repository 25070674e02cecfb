// Sorting and extremes: sort by index and by element in both directions,
// the value order, min and max.
#include "case_names.h"
#include "module/store_fixture.h"

#include <algorithm>
#include <limits>

using store_test::box_test;
using store_test::events;
using store_test::ledger_text;

namespace {

struct sort_case {
    const char *name;
    std::vector<std::string> setup;
    std::string sort;
    std::string after;
};

class sort_table : public box_test, public testing::WithParamInterface<sort_case> {};

TEST_P(sort_table, orders_the_ledger) {
    const sort_case &c = GetParam();
    kel_object *a = make("a", std::string("so_") + c.name);
    run(a, c.setup);
    EXPECT_EQ(run(a, {c.sort}), events{});
    EXPECT_EQ(ledger_text(dump(a)), c.after);
}

const std::vector<std::string> by_index = {"store 3 c", "store b x", "store 1 a", "nstore 2 B y", "store -4 d",
                                           "store ab z", "store abc w"};
const std::vector<std::string> by_value = {"list 1 5", "list 2 foo", "list 3 1.5", "list 4 -2", "list 5 bar",
                                           "list 6 2.5"};

// A negative direction puts the lowest first; 0 or more the highest.
const sort_case sort_cases[] = {
    // the entry indexed 2 and B shows 2 in a dump but sorts by B
    {"index_up", by_index, "sort -1 -1", "2:y ab:z abc:w b:x -4:d 1:a 3:c"},
    {"index_up_any_negative_element", by_index, "sort -1 -5", "2:y ab:z abc:w b:x -4:d 1:a 3:c"},
    {"index_down", by_index, "sort 1 -1", "3:c 1:a -4:d b:x abc:w ab:z 2:y"},
    // a direction far beyond 32 bits converts to 0, never to a negative one
    {"index_direction_beyond_range", by_index, "sort 1e39 -1", "3:c 1:a -4:d b:x abc:w ab:z 2:y"},
    {"element_direction_beyond_range", by_value, "sort 1e30", "1:5 6:2.5 3:1.5 4:-2 2:foo 5:bar"},
    {"element_up", by_value, "sort -1", "5:bar 2:foo 4:-2 3:1.5 6:2.5 1:5"},
    {"element_down", by_value, "sort 1", "1:5 6:2.5 3:1.5 4:-2 2:foo 5:bar"},
    {"element_zero_is_first", by_value, "sort 1 0", "1:5 6:2.5 3:1.5 4:-2 2:foo 5:bar"},
    {"element_one_is_first", by_value, "sort 1 1", "1:5 6:2.5 3:1.5 4:-2 2:foo 5:bar"},
    // equal elements keep their order when the sort answers 1 for equal
    {"int_equals_float", {"list 1 2", "list 2 2.5", "list 3 2.0", "list 4 1.5"}, "sort 1",
     "2:2.5 1:2 3:2. 4:1.5"},
    {"float_equals_int", {"list 1 2.0", "list 2 2.5", "list 3 2", "list 4 1.5"}, "sort 1",
     "2:2.5 1:2. 3:2 4:1.5"},
    {"symbol_bytes_unsigned", {"store z a", "store \xc3\xa9 b", "store Z c"}, "sort -1 -1",
     "Z:c z:a \xc3\xa9:b"},
    // Ties by index: the comparison answers 1 for equal going up (so they
    // keep their order) and 0 going down (so the later one goes first).
    {"index_ties_up", {"store 5 a", "store 3 b", "store 4 c", "insert 3 w"}, "sort -1 -1", "3:w 4:b 5:a 5:c"},
    {"index_ties_down", {"store 5 a", "store 3 b", "store 4 c", "insert 3 w"}, "sort 1 -1", "5:c 5:a 4:b 3:w"},
    {"element_one_of_longer_entries", {"list 1 5 9", "list 2 7 1", "list 3 6 3"}, "sort -1 1", "1:5_9 3:6_3 2:7_1"},
    {"element_two_of_longer_entries", {"list 1 5 9", "list 2 7 1", "list 3 6 3"}, "sort -1 2", "2:7_1 3:6_3 1:5_9"},
    {"short_entries_of_two_use_last_atom", {"list 1 9 1 5", "list 2 3 8", "list 3 0 2 4"}, "sort -1 3",
     "3:0_2_4 1:9_1_5 2:3_8"},
    {"short_entries_use_last_atom", {"list 1 9 1 5", "list 2 3", "list 3 0 0 4"}, "sort -1 3", "2:3 3:0_0_4 1:9_1_5"},
    {"no_data_ranks_lowest", {"list 1 5", "insert 2", "store 3 foo"}, "sort -1", "2: 3:foo 1:5"},
    {"no_data_ranks_lowest_down", {"list 1 5", "insert 2", "store 3 foo"}, "sort 1", "1:5 3:foo 2:"},
};

INSTANTIATE_TEST_SUITE_P(cases, sort_table, testing::ValuesIn(sort_cases),
                         case_name());

class sorting : public box_test {};

TEST_F(sorting, sort_changes_nothing_else) {
    kel_object *a = make("a", "so_quiet");
    run(a, {"store 1 p", "store 3 r", "store 2 q"});
    // The cursors keep naming their records, which have new neighbours.
    EXPECT_EQ(run(a, {"next"}), (events{"a.1: int 1", "a.0: symbol p"}));
    run(a, {"sort -1"}); // p q r; next_cursor still names r
    EXPECT_EQ(run(a, {"next"}), (events{"a.1: int 3", "a.0: symbol r"}));
    EXPECT_EQ(run(a, {"prev"}), (events{"a.1: int 2", "a.0: symbol q"}));
}

TEST_F(sorting, nan_and_dollar_elements) {
    kel_object *a = make("a", "so_odd");
    std::vector<kel_atom> atoms{kel::atom_int(1), kel::atom_float(std::numeric_limits<float>::quiet_NaN())};
    kel::box_send(a, gensym("list"), atoms);
    kel_atom d{};
    d.a_type = KEL_DOLLAR;
    d.a_w.w_long = 2;
    atoms = {kel::atom_int(2), d};
    kel::box_send(a, gensym("list"), atoms);
    run(a, {"list 3 4"});
    events out = run(a, {"sort 1"});
    // Each comparison with the dollar entry first reports it; the sort ends.
    ASSERT_FALSE(out.empty());
    for (const std::string &e : out)
        EXPECT_EQ(e.rfind("error: vark: sort: unknown data type, ", 0), 0u) << e;
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 3"});
}

// Entries whose element can't be ranked (a dollar) go behind every other
// entry in both directions, whichever side of a comparison they stand on,
// so every start order of the same entries sorts to the same order.
TEST_F(sorting, dollar_elements_go_last_from_every_start_order) {
    kel_atom d1{}, d2{};
    d1.a_type = d2.a_type = KEL_DOLLAR;
    d1.a_w.w_long = 1;
    d2.a_w.w_long = 2;
    const std::vector<std::vector<kel_atom>> rows = {
        {kel::atom_int(1), d1, kel::atom_sym("d")},
        {kel::atom_int(2), kel::atom_int(5), kel::atom_sym("a")},
        {kel::atom_int(3), kel::atom_float(3), kel::atom_sym("b")},
        {kel::atom_int(4), kel::atom_sym("foo"), kel::atom_sym("c")},
        {kel::atom_int(6), d2, kel::atom_sym("e")},
    };
    struct direction_case {
        const char *sort;
        std::string ranked; // the indices of the entries that rank, in order
    } directions[] = {{"sort -1", "4 3 2"}, {"sort 1", "2 3 4"}};
    std::vector<size_t> order = {0, 1, 2, 3, 4};
    int serial = 0;
    do {
        for (const direction_case &c : directions) {
            kel_object *a = make("a", "so_dollars_" + std::to_string(serial++));
            for (size_t i : order)
                kel::box_send(a, gensym("list"), rows[i]);
            for (const std::string &line : run(a, {c.sort}))
                EXPECT_EQ(line.rfind("error: vark: sort: unknown data type, ", 0), 0u) << line;
            std::string indices;
            for (const std::string &line : dump(a))
                if (line.rfind("a.1: int ", 0) == 0)
                    indices += (indices.empty() ? "" : " ") + line.substr(9);
            std::string start;
            for (size_t i : order)
                start += std::to_string(i);
            SCOPED_TRACE(std::string(c.sort) + " from start order " + start);
            ASSERT_EQ(indices.size(), c.ranked.size() + 4);
            EXPECT_EQ(indices.substr(0, c.ranked.size()), c.ranked);
            std::string tail = indices.substr(c.ranked.size());
            EXPECT_TRUE(tail == " 1 6" || tail == " 6 1") << indices;
            free_box(a);
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(sorting, nan_is_neither_lower_nor_higher) {
    // Two entries make one comparison (first, second). NaN against 5 is
    // neither lower nor higher, so a negative direction (1 only for lower)
    // answers 0 and puts the second first, whichever holds NaN, while a
    // direction of 0 or more (1 for not lower) keeps the order.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct nan_case {
        bool nan_first;
        const char *sort;
        const char *first_index;
    } cases[] = {
        {true, "sort -1", "a.1: int 2"},
        {false, "sort -1", "a.1: int 2"},
        {true, "sort 1", "a.1: int 1"},
        {false, "sort 1", "a.1: int 1"},
    };
    static int serial = 0;
    for (const nan_case &c : cases) {
        kel_object *a = make("a", "so_nan_" + std::to_string(serial++));
        std::vector<kel_atom> one{kel::atom_int(1), c.nan_first ? kel::atom_float(nan) : kel::atom_int(5)};
        std::vector<kel_atom> two{kel::atom_int(2), c.nan_first ? kel::atom_int(5) : kel::atom_float(nan)};
        kel::box_send(a, gensym("list"), one);
        kel::box_send(a, gensym("list"), two);
        EXPECT_EQ(run(a, {c.sort}), events{});
        events out = dump(a);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], c.first_index) << c.sort << (c.nan_first ? " nan first" : " nan second");
        free_box(a);
    }
}

struct extreme_case {
    const char *name;
    std::vector<std::string> setup;
    std::string message;
    events expected;
};

class extremes : public box_test, public testing::WithParamInterface<extreme_case> {};

TEST_P(extremes, pick_the_entry) {
    const extreme_case &c = GetParam();
    kel_object *a = make("a", std::string("ex_") + c.name);
    run(a, c.setup);
    EXPECT_EQ(run(a, {c.message}), c.expected);
}

const std::vector<std::string> tied = {"list 5 7 3", "list 6 9", "list 7 4 3"};
const std::vector<std::string> mixed = {"list 1 foo", "list 2 4", "list 3 1.5", "list 4 9", "list 5 bar", "list 6 9"};

const extreme_case extreme_cases[] = {
    {"min_empty", {}, "min", {}},
    {"max_empty", {}, "max", {"a.0: int 0"}},
    {"min_tie_first", tied, "min 2", {"a.1: int 5"}},
    {"max_element_2", tied, "max 2", {"a.1: int 5", "a.0: int 3"}},
    {"min_first_element", tied, "min", {"a.1: int 7"}},
    {"max_first_element", tied, "max", {"a.1: int 6", "a.0: int 9"}},
    {"max_one_is_first", tied, "max 1", {"a.1: int 6", "a.0: int 9"}},
    {"min_past_symbols", mixed, "min", {"a.1: int 3"}},
    {"max_past_symbols_first_of_equal", mixed, "max", {"a.1: int 4", "a.0: int 9"}},
    {"min_int_equals_float", {"list 1 2.0", "list 2 2"}, "min", {"a.1: int 1"}},
    {"max_int_equals_float", {"list 1 2", "list 2 2.0"}, "max", {"a.1: int 1", "a.0: int 2"}},
    {"max_float_value", {"list 1 2", "list 2 2.5"}, "max", {"a.1: int 2", "a.0: float 2.5"}},
    {"min_symbols_only", {"list 1 foo", "store 2 bar"}, "min", {}},
    {"max_symbols_only", {"list 1 foo", "store 2 bar"}, "max", {"a.0: int 0"}},
    {"max_beyond_every_entry", tied, "max 3", {"a.0: int 0"}},
    {"min_negative_element", tied, "min -1", {}},
    {"min_symbol_index", {"store foo 3", "list 1 4"}, "min", {"a.1: symbol foo"}},
};

INSTANTIATE_TEST_SUITE_P(cases, extremes, testing::ValuesIn(extreme_cases),
                         case_name());

TEST_F(sorting, min_and_max_pass_over_nan) {
    kel_object *a = make("a", "ex_nan");
    std::vector<kel_atom> atoms{kel::atom_int(1), kel::atom_float(std::numeric_limits<float>::quiet_NaN())};
    kel::box_send(a, gensym("list"), atoms);
    run(a, {"list 2 5", "list 3 1"});
    EXPECT_EQ(run(a, {"min"}), events{"a.1: int 3"});
    EXPECT_EQ(run(a, {"max"}), (events{"a.1: int 2", "a.0: int 5"}));
}

} // namespace
