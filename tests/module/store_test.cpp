// Storing and recall: list, store, nstore; int, float, symbol and unknown
// selectors; the order of index and data output; replacement in place.
#include "case_names.h"
#include "module/store_fixture.h"

#include <cmath>
#include <limits>

using store_test::box_test;
using store_test::events;

namespace {

// One row of the recall table: the messages that fill the ledger, one message that asks for an
// entry, and what must come out. Rows do not depend on each other, since each gets its own box and
// ledger.
struct recall_case {
    // Becomes part of the ledger name ("recall_" + name), so it must be unique in the table:
    // ledgers are shared by name.
    const char *name;
    std::vector<std::string> setup;
    std::string probe;
    // Index line first, then data line. An empty list means that the probe must send nothing at
    // all, not even an error.
    events expected;
};

class store_recall : public box_test, public testing::WithParamInterface<recall_case> {};

TEST_P(store_recall, sends_index_then_data) {
    const recall_case &c = GetParam();
    kel_object *a = make("a", std::string("recall_") + c.name);
    events setup = run(a, c.setup);
    // The setup has its own run, so output from storing is caught here and cannot mix with the
    // output of the probe.
    EXPECT_EQ(setup, events{}) << "storing sends nothing";
    EXPECT_EQ(run(a, {c.probe}), c.expected);
}

// One data atom goes out under its type, as "int 9" or "symbol hello". Several atoms that begin
// with a symbol use it as the selector ("bar 1 2"), and those that begin with a number go out as a
// list. The truncation rows store both neighbours, so rounding -2.9 down to -3 would send mthree
// instead of mtwo. An entry with both indices sends only its integer, even when asked for by
// symbol.
const recall_case recall_cases[] = {
    {"list", {"list 5 1 2 3"}, "5", {"a.1: int 5", "a.0: list 1 2 3"}},
    {"symbol_data", {"store 7 hello"}, "7", {"a.1: int 7", "a.0: symbol hello"}},
    {"float_data", {"store 7 2.5"}, "7", {"a.1: int 7", "a.0: float 2.5"}},
    {"int_data", {"store 7 9"}, "7", {"a.1: int 7", "a.0: int 9"}},
    {"selector_data", {"store foo bar 1 2"}, "symbol foo", {"a.1: symbol foo", "a.0: bar 1 2"}},
    {"anything_recall", {"store foo bar 1 2"}, "foo 8 9", {"a.1: symbol foo", "a.0: bar 1 2"}},
    {"number_first", {"store foo 1 bar"}, "foo", {"a.1: symbol foo", "a.0: list 1 bar"}},
    {"missing", {"store 1 x"}, "2", {}},
    {"missing_symbol", {"store 1 x"}, "symbol nope", {}},
    // an entry with only a symbol index has no integer index, not 0
    {"zero_skips_symbol_only", {"store foo 1 2"}, "0", {}},
    {"zero_finds_zero_past_symbol_only", {"store foo 1 2", "store 0 z"}, "0", {"a.1: int 0", "a.0: symbol z"}},
    {"float_truncates_up", {"store 2 two", "store 3 three"}, "2.9", {"a.1: int 2", "a.0: symbol two"}},
    {"float_truncates_down", {"store -2 mtwo", "store -3 mthree"}, "-2.9", {"a.1: int -2", "a.0: symbol mtwo"}},
    {"nstore_replaces_by_int", {"nstore 5 p one", "nstore 5 q two"}, "5", {"a.1: int 5", "a.0: symbol two"}},
    {"both_indices_by_int", {"nstore 5 foo x"}, "5", {"a.1: int 5", "a.0: symbol x"}},
    {"both_indices_by_symbol", {"nstore 5 foo x"}, "symbol foo", {"a.1: int 5", "a.0: symbol x"}},
    {"symbol_first_nstore", {"nstore foo 5 x"}, "5", {"a.1: int 5", "a.0: symbol x"}},
    {"store_drops_symbol", {"nstore 5 foo x", "store 5 y"}, "symbol foo", {}},
};

INSTANTIATE_TEST_SUITE_P(cases, store_recall, testing::ValuesIn(recall_cases),
                         case_name());

class store : public box_test {};

// Storing under an index already in use must change the data where it stands. Removing and
// appending would put B after c in the dump.
TEST_F(store, replacing_keeps_the_place_in_the_order) {
    kel_object *a = make("a", "st_replace");
    run(a, {"store 1 a", "store 2 b", "store 3 c", "store 2 B"});
    EXPECT_EQ(dump(a), (events{"a.1: int 1", "a.0: symbol a", "a.1: int 2", "a.0: symbol B", "a.1: int 3",
                               "a.0: symbol c", "a.3: bang"}));
}

TEST_F(store, duplicates_replace_and_recall_only_the_first) {
    kel_object *a = make("a", "st_dup");
    // insert renumbers only from its start entry on, so 5 ends up twice.
    run(a, {"store 5 a", "store 3 b", "store 4 c", "insert 3 w"});
    // The ledger now reads 5 a, 3 w, 4 b, 5 c: insert put w before b and moved b to 4 and c to 5,
    // while a, ahead of the start entry, kept its 5. This store must replace only a.
    run(a, {"store 5 x"});
    EXPECT_EQ(dump(a), (events{"a.1: int 5", "a.0: symbol x", "a.1: int 3", "a.0: symbol w", "a.1: int 4",
                               "a.0: symbol b", "a.1: int 5", "a.0: symbol c", "a.3: bang"}));
    // Recall stops at the first match, so the later 5, which holds c, is not sent.
    EXPECT_EQ(run(a, {"5"}), (events{"a.1: int 5", "a.0: symbol x"}));
}

TEST_F(store, nstore_over_the_same_entry_moves_it_to_the_end) {
    kel_object *a = make("a", "st_nstore_same");
    // Here 5 and foo name the same entry. The second nstore does not replace it in place as store
    // would: 6 y moves up and 5 z comes last.
    run(a, {"nstore 5 foo x", "store 6 y", "nstore 5 foo z"});
    EXPECT_EQ(dump(a), (events{"a.1: int 6", "a.0: symbol y", "a.1: int 5", "a.0: symbol z", "a.3: bang"}));
}

// One entry has 5, a later one foo: the entry of the index named first is
// replaced in its place, the other taken out.
TEST_F(store, nstore_joins_two_entries_in_the_place_of_the_first_named_index) {
    // The entry 7 stands between 5 and foo, so the dump shows which place was kept: ahead of seven
    // when 5 is named first, behind it when foo is.
    const std::pair<const char *, events> cases[] = {
        {"nstore 5 foo y", {"a.1: int 5", "a.0: symbol y", "a.1: int 7", "a.0: symbol seven", "a.3: bang"}},
        {"nstore foo 5 y", {"a.1: int 7", "a.0: symbol seven", "a.1: int 5", "a.0: symbol y", "a.3: bang"}},
    };
    int serial = 0;
    for (const auto &[message, expected] : cases) {
        // Each round gets a ledger name of its own, so nothing stored in one round can show up in
        // the next.
        kel_object *a = make("a", "st_nstore_two_" + std::to_string(serial++));
        run(a, {"store 5 five", "store 7 seven", "store foo f", message});
        EXPECT_EQ(dump(a), expected) << message;
        EXPECT_EQ(run(a, {"symbol foo"}), (events{"a.1: int 5", "a.0: symbol y"})) << message;
        // Also takes the box off the fixture's list, so that TearDown does not free it a second
        // time.
        free_box(a);
    }
}

TEST_F(store, bad_arguments_change_nothing) {
    kel_object *a = make("a", "st_bad");
    run(a, {"store 1 keep"});
    // The refused forms are a fractional or absent index, an index without data, a symbol index
    // for list, and an nstore that lacks either the integer or the symbol. Each pair holds the
    // message and the selector that its error must name.
    const std::pair<const char *, const char *> cases[] = {
        {"list 1.5 2", "list"},   {"list 5", "list"},     {"list foo 2", "list"},
        {"store 1.5 x", "store"}, {"store 5", "store"},   {"store", "store"},
        {"nstore 5 foo", "nstore"}, {"nstore 5 6 x", "nstore"}, {"nstore foo bar x", "nstore"},
        {"nstore 1.5 foo x", "nstore"},
    };
    for (const auto &[message, sel] : cases) {
        EXPECT_EQ(run(a, {message}), events{std::string("error: vark: bad arguments for message '") + sel + "'"})
            << message;
    }
    // One dump after all the bad messages is enough, because any entry added, changed or lost on
    // the way would still show here.
    EXPECT_EQ(dump(a), (events{"a.1: int 1", "a.0: symbol keep", "a.3: bang"}));
}

TEST_F(store, empty_data_and_missing_index) {
    kel_object *a = make("a", "st_empty");
    // An entry without data atoms comes from insert.
    run(a, {"insert 4"});
    // The entry exists, so its index is sent as usual, and its empty data goes out as a bare
    // "list". A missing entry would send nothing.
    EXPECT_EQ(run(a, {"4"}), (events{"a.1: int 4", "a.0: list"}));
}

TEST_F(store, float_recall_out_of_range_and_not_a_number_recall_zero) {
    kel_object *a = make("a", "st_float_edge");
    // The entry at the lowest 32-bit integer is there to catch a conversion that turns
    // out-of-range values into that number: it would send low instead of zero.
    run(a, {"store 0 zero", "store -2147483648 low"});
    const double cases[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 1e30, -1e30};
    for (double f : cases) {
        kel_atom at = kel::atom_float(f);
        // These atoms go straight to box_send instead of through run, so the record has to be
        // emptied by hand before each one.
        harness::take();
        kel::box_send(a, gensym("float"), std::span<const kel_atom>(&at, 1));
        EXPECT_EQ(harness::take(), (events{"a.1: int 0", "a.0: symbol zero"})) << f;
    }
    // 2^32 truncates to a 64-bit value whose low 32 bits are 0.
    kel_atom big = kel::atom_float(4294967296.0);
    harness::take();
    kel::box_send(a, gensym("float"), std::span<const kel_atom>(&big, 1));
    EXPECT_EQ(harness::take(), (events{"a.1: int 0", "a.0: symbol zero"}));
    // 2^31 truncates to 2147483648, whose low 32 bits read -2147483648.
    kel_atom edge = kel::atom_float(2147483648.0);
    harness::take();
    kel::box_send(a, gensym("float"), std::span<const kel_atom>(&edge, 1));
    EXPECT_EQ(harness::take(), (events{"a.1: int -2147483648", "a.0: symbol low"}));
}

TEST_F(store, boxes_on_one_ledger_share_storing_and_recall) {
    kel_object *a = make("a", "st_shared");
    kel_object *b = make("b", "st_shared");
    run(a, {"list 3 1 2"});
    // The answer comes only from the box that was asked: every line starts with "b.", and a, whose
    // message stored the entry, sends nothing.
    EXPECT_EQ(run(b, {"3"}), (events{"b.1: int 3", "b.0: list 1 2"}));
}

TEST_F(store, too_many_atoms_are_refused_whole) {
    kel_object *a = make("a", "st_large");
    run(a, {"store 1 keep"});
    const long most = store_test::entry_most_atoms;
    const std::string too_many = std::to_string(most + 1) + " data atoms are more than an entry holds (at most " +
                                 std::to_string(most) + ")";
    std::vector<kel_atom> atoms{kel::atom_int(1)};
    // One index atom plus one data atom too many: 1 + 6551 + 1 = 6553 atoms.
    atoms.resize(1 + most + 1, kel::atom_int(7));
    for (const char *sel : {"list", "store"}) {
        harness::take();
        kel::box_send(a, gensym(sel), atoms);
        EXPECT_EQ(harness::take(), events{std::string("error: vark: ") + sel + ": " + too_many});
    }
    EXPECT_EQ(dump(a), (events{"a.1: int 1", "a.0: symbol keep", "a.3: bang"}));
    // The largest entry that fits is stored and recalled whole.
    atoms.resize(1 + most);
    kel::box_send(a, gensym("list"), atoms);
    EXPECT_EQ(harness::take(), events{});
    harness::send(a, "1");
    events out = harness::take();
    // Must stop the test on failure, since the next line reads out[1].
    ASSERT_EQ(out.size(), 2u);
    // Comparing lengths is enough to show that no atom was lost: 9 characters for "a.0: list" and
    // 2 for each " 7" give 9 + 6551 * 2 = 13111.
    EXPECT_EQ(out[1].size(), std::string("a.0: list").size() + most * std::string(" 7").size());
}

// Longer than a message's 16-bit count: the host refuses it whole, so the
// store never sees a message cut to another length.
TEST_F(store, a_message_longer_than_its_count_holds_is_refused_by_the_host) {
    kel_object *a = make("a", "st_huge");
    run(a, {"store 1 keep"});
    // Cut to 16 bits, 1000000 would become 16960, still more than an entry holds. The store would
    // then refuse it with an error of its own, so the "kel:" text expected below shows that the
    // host stopped the message first.
    std::vector<kel_atom> atoms(1000000, kel::atom_int(7));
    harness::take();
    kel::box_send(a, gensym("list"), atoms);
    EXPECT_EQ(harness::take(), events{"error: kel: message 'list' not sent: 1000000 atoms, more than "
                                      "the 32767 a message holds"});
    EXPECT_EQ(dump(a), (events{"a.1: int 1", "a.0: symbol keep", "a.3: bang"}));
}

} // namespace
