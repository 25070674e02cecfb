// Re-indexing and substitution: assoc, deassoc, subsym, sub and nsub,
// swap, renumber; and which messages count as a change of the ledger.
#include "case_names.h"
#include "module/store_fixture.h"

#include <algorithm>

using store_test::box_test;
using store_test::events;
using store_test::ledger_text;

namespace {

// Drives a box with text messages and checks the ledger they leave, mostly by reading it back
// through a dump. The table cases run setup messages, then change messages that must stay silent,
// and compare the dump as one line of text. A dump shows just the integer of an entry that has a
// symbol too, so separate tests look entries up by symbol, read what sub sends and check the
// errors of swap. The last group sends its message from inside a running dump and sees whether the
// dump still hands on the first entry's data. Every test names its box differently, because boxes
// with the same name share a ledger.
struct reindex_case {
    const char *name;
    std::vector<std::string> setup;
    std::vector<std::string> change;
    // The whole ledger in its own order, as index:data with the atoms of an entry joined by
    // underscores: "1:10_99_30" is entry 1 holding 10 99 30.
    std::string after;
};

class reindex_table : public box_test, public testing::WithParamInterface<reindex_case> {};

TEST_P(reindex_table, leaves_the_ledger_as_expected) {
    const reindex_case &c = GetParam();
    kel_object *a = make("a", std::string("rx_") + c.name);
    run(a, c.setup);
    // Error reports are events as well, so this also proves that a change which finds nothing to
    // do, such as nsub with position 0 or 4 on three atoms, reports no error.
    EXPECT_EQ(run(a, c.change), events{}) << "sends nothing";
    EXPECT_EQ(ledger_text(dump(a)), c.after);
}

// Order matters in the expected text. A swap moves the indices and leaves the data in place, so
// "swap 1 2" on 1:a 2:b gives 2:a 1:b. Renumber counts along the ledger order and passes over
// entries that have just a symbol: from 5, the entries 10, 3, foo, 7 become 5, 6, foo, 7.
// Positions in nsub start at 1; 65538 is 65536 + 2, so a position cut to 16 bits would wrongly hit
// the second atom.
const reindex_case reindex_cases[] = {
    // dump shows the integer index of an entry with both
    {"assoc_gives_symbol", {"store 3 c"}, {"assoc foo 3"}, "3:c"},
    {"assoc_removes_other", {"store 3 c", "store foo f", "store 4 d"}, {"assoc foo 3"}, "3:c 4:d"},
    {"assoc_missing_int", {"store foo f"}, {"assoc foo 3"}, "foo:f"},
    // an index far beyond 32 bits converts to 0, never to -1
    {"assoc_float_beyond_range", {"store 0 z", "store -1 m"}, {"assoc foo 1e30", "remove foo"}, "-1:m"},
    {"assoc_same_entry", {"nstore 3 foo c"}, {"assoc foo 3"}, "3:c"},
    // the symbol given up leaves the index with the entry's new one: a
    // place left behind would name the record that remove frees
    {"assoc_again_drops_old_symbol", {"store 1 x", "assoc p 1", "assoc q 1", "remove 1"}, {"store p z"},
     "p:z"},
    {"deassoc_any_symbol", {"nstore 3 foo c"}, {"deassoc whatever 3"}, "3:c"},
    {"subsym_renames", {"store foo f"}, {"subsym bar foo"}, "bar:f"},
    {"subsym_missing", {"store foo f"}, {"subsym bar baz"}, "foo:f"},
    {"nsub_replaces", {"list 1 10 20 30"}, {"nsub 1 2 99"}, "1:10_99_30"},
    {"nsub_pairs_change_types", {"list 1 10 20 30"}, {"nsub 1 3 foo 1 2.5"}, "1:2.5_20_foo"},
    {"nsub_later_pair_wins", {"list 1 10 20 30"}, {"nsub 1 2 5 2 6"}, "1:10_6_30"},
    {"nsub_skips_bad_positions", {"list 1 10 20 30"}, {"nsub 1 0 5 4 5 x 5 1.0 5 -1 5"}, "1:10_20_30"},
    {"nsub_position_is_32_bits", {"list 1 10 20 30"}, {"nsub 1 65538 7"}, "1:10_20_30"},
    {"nsub_lone_atom_ignored", {"list 1 10 20 30"}, {"nsub 1 2"}, "1:10_20_30"},
    {"nsub_by_symbol", {"store foo a b"}, {"nsub foo 2 c"}, "foo:a_c"},
    {"nsub_float_index_silent", {"list 1 10 20"}, {"nsub 1.5 1 7"}, "1:10_20"},
    {"swap_exchanges_indices", {"store 1 a", "store 2 b"}, {"swap 1 2"}, "2:a 1:b"},
    {"swap_float_truncates", {"store 1 a", "store 2 b"}, {"swap 1.9 2"}, "2:a 1:b"},
    // a float index outside the 32-bit range names -2147483648, on either
    // side and however far: it never wraps round to another entry
    {"swap_float_above_range", {"store -2147483648 a", "store 2 b"}, {"swap 3e+09 2"}, "2:a -2147483648:b"},
    {"swap_float_below_range", {"store -2147483648 a", "store 5 b"}, {"swap 5 -3e+09"}, "5:a -2147483648:b"},
    {"swap_float_two_to_the_32", {"store 0 a", "store -2147483648 m", "store 5 b"}, {"swap 4294967296. 5"},
     "0:a 5:m -2147483648:b"},
    {"swap_float_beyond_64_bits", {"store 0 a", "store -2147483648 m", "store -1 b"}, {"swap 1e30 -1"},
     "0:a -1:m -2147483648:b"},
    {"swap_float_top_of_range", {"store 2147483520 a", "store -2147483648 m", "store 2 b"},
     {"swap 2.14748352e+09 2"}, "2:a -2147483648:m 2147483520:b"},
    {"swap_float_two_to_the_31", {"store -2147483648 a", "store 2 b"}, {"swap 2147483648. 2"},
     "2:a -2147483648:b"},
    {"swap_symbols_travel", {"nstore 1 s a", "store 2 b"}, {"swap 2 s"}, "2:a 1:b"},
    {"swap_same_entry", {"store 1 a"}, {"swap 1 1"}, "1:a"},
    {"renumber_from_zero", {"store 10 a", "store 3 b", "store foo f", "store 7 c"}, {"renumber"},
     "0:a 1:b foo:f 2:c"},
    {"renumber_from_five", {"store 10 a", "store 3 b", "store foo f", "store 7 c"}, {"renumber 5"},
     "5:a 6:b foo:f 7:c"},
    {"renumber_wraps", {"store 1 a", "store 2 b", "store 3 c"}, {"renumber 2147483646"},
     "2147483646:a 2147483647:b -2147483648:c"},
};

INSTANTIATE_TEST_SUITE_P(cases, reindex_table, testing::ValuesIn(reindex_cases),
                         case_name());

class reindex : public box_test {};

TEST_F(reindex, assoc_and_deassoc_change_lookups) {
    kel_object *a = make("a", "rx_lookups");
    run(a, {"store 3 c", "store foo f", "nstore 4 bar d"});
    // The entry that held foo is removed when entry 3 takes the symbol, which is why three entries
    // become two. The lookup by foo then answers with the integer index 3.
    run(a, {"assoc foo 3"});
    EXPECT_EQ(run(a, {"symbol foo"}), (events{"a.1: int 3", "a.0: symbol c"}));
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 2"});
    run(a, {"assoc baz 4"}); // bar is dropped
    EXPECT_EQ(run(a, {"symbol bar"}), events{});
    EXPECT_EQ(run(a, {"symbol baz"}), (events{"a.1: int 4", "a.0: symbol d"}));
    // The entry is found by its integer alone: the symbol in the message is not the one it holds,
    // yet baz is given up. The entry itself stays and still answers to 4.
    run(a, {"deassoc other 4"});
    EXPECT_EQ(run(a, {"symbol baz"}), events{});
    EXPECT_EQ(run(a, {"4"}), (events{"a.1: int 4", "a.0: symbol d"}));
}

TEST_F(reindex, subsym_may_make_duplicates_first_wins) {
    kel_object *a = make("a", "rx_subsym_dup");
    run(a, {"store old o", "store new n"});
    // The renamed entry stands before the one already called new, so the lookup below finds o and
    // not n.
    run(a, {"subsym new old"});
    EXPECT_EQ(run(a, {"symbol old"}), events{});
    EXPECT_EQ(run(a, {"symbol new"}), (events{"a.1: symbol new", "a.0: symbol o"}));
}

TEST_F(reindex, sub_sends_the_changed_entry) {
    kel_object *a = make("a", "rx_sub");
    run(a, {"list 1 10 20 30"});
    EXPECT_EQ(run(a, {"sub 1 2 99"}), (events{"a.1: int 1", "a.0: list 10 99 30"}));
    // Neither 0 nor 4 is a position in three atoms, so nothing is replaced, but the entry is still
    // sent. The 99 comes from the step before; these steps build on each other.
    EXPECT_EQ(run(a, {"sub 1 0 5 4 5"}), (events{"a.1: int 1", "a.0: list 10 99 30"}));
    // With a symbol as first atom the data goes out under that symbol instead of as a list.
    EXPECT_EQ(run(a, {"sub 1 1 foo"}), (events{"a.1: int 1", "a.0: foo 99 30"}));
    // A missing entry and a float index both send nothing, not even the index.
    EXPECT_EQ(run(a, {"sub 7 1 1", "sub 2.5 1 7"}), events{});
}

TEST_F(reindex, swap_bad_arguments) {
    kel_object *a = make("a", "rx_swap_bad");
    run(a, {"store 1 a", "store 2 b"});
    // Covers a missing entry, too few and too many arguments, none at all, and an unknown symbol.
    // All run on one ledger, so a swap half done by any of them would show in the dump after the
    // loop.
    for (const char *m : {"swap 1 7", "swap 1", "swap 1 2 3", "swap", "swap nope 1"})
        EXPECT_EQ(run(a, {m}), events{"error: vark: bad arguments for message 'swap'"}) << m;
    EXPECT_EQ(ledger_text(dump(a)), "1:a 2:b");
}

// A dump whose reaction to the first index sends `message`: the first
// entry's data is skipped exactly when the message counts as a change.
struct change_case {
    const char *message;
    bool counts;
};

class change_marking : public box_test, public testing::WithParamInterface<change_case> {};

TEST_P(change_marking, dump_skips_data_only_after_a_change) {
    const change_case &c = GetParam();
    // Static, so the count runs on from one parameter to the next and each case gets a ledger name
    // of its own.
    static int serial = 0;
    kel_object *a = make("a", "rx_change_" + std::to_string(serial++));
    run(a, {"list 1 10 20", "store 2 b", "store foo f"});
    bool done = false;
    harness::react(a, 1, [&] {
        if (!done) {
            // Must be set before the send: a message such as "2" makes the box send an index
            // itself, which runs this reaction again and would otherwise never end.
            done = true;
            harness::send(a, c.message);
        }
    });
    events out = dump(a);
    // Even "clear" leaves two events, the first index and the closing bang.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], "a.1: int 1");
    // The reaction's own output (length, nth, min, max) comes in between.
    bool skipped = std::find(out.begin(), out.end(), "a.0: list 10 20") == out.end();
    // The text searched for stays valid in the cases that change data or indices in place: nsub
    // works on entry 2, and swap and renumber leave the data 10 20 alone.
    EXPECT_EQ(skipped, c.counts) << c.message;
}

// Adding, removing, merging and assoc or deassoc on an existing entry count, even when another
// entry is touched, and "deassoc bar 1" counts although entry 1 has no symbol. Reordering, new
// indices, replaced atoms and messages that miss, such as "remove 99", do not.
const change_case change_cases[] = {
    {"assoc bar 1", true},   {"deassoc bar 1", true}, {"store 3 c", true},    {"list 3 1", true},
    {"nstore 3 s c", true},  {"insert 9", true},      {"delete 2", true},     {"remove 2", true},
    {"merge 2 x", true},     {"subsym bar foo", false}, {"nsub 2 1 7", false}, {"swap 1 2", false},
    {"renumber 4", false},   {"sort -1", false},      {"sort 1 1", false},    {"delete 99", false},
    {"remove 99", false},    {"assoc bar 99", false}, {"deassoc bar 99", false}, {"length", false},
    {"goto 2", false},       {"nth 2 1", false},      {"min", false},         {"max", false},
    {"start", false},        {"end", false},          {"clear", true},        {"2", false},
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of change_case;
// without it a failure would show the struct as raw bytes.
void PrintTo(const change_case &c, std::ostream *os) { *os << c.message; }

INSTANTIATE_TEST_SUITE_P(cases, change_marking, testing::ValuesIn(change_cases),
                         [](const testing::TestParamInfo<change_case> &i) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, while messages such as "sort -1" contain a space and a
                             // minus.
                             return test_name_of(i.param.message);
                         });

} // namespace
