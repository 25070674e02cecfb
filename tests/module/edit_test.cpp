// Editing: insert (with renumbering), delete (closing the gap), remove,
// merge, clear, and the refusal of entries too large.
#include "case_names.h"
#include "module/store_fixture.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"

using store_test::box_test;
using store_test::events;
using store_test::ledger_text;

namespace {

// Setup and edit are whole messages, sent in order to one box. After is the dump of the entire
// ledger in list order, one "index:data" word per entry with the data atoms joined by underscores,
// and "" for an empty ledger. An entry with both keys shows only its integer, so "nstore 1 s a b"
// reads 1:a_b; one with only a symbol shows that, as in foo:f.
struct edit_case {
    // Also goes into the ledger's name, which is the box's first argument, so it must be a single
    // word without spaces.
    const char *name;
    std::vector<std::string> setup;
    std::vector<std::string> edit;
    std::string after;
};

class edit_table : public box_test, public testing::WithParamInterface<edit_case> {};

// Each case three times: with the index as the set-up left it, with the
// integer index stale (its lookups walk the list, and delete by an integer
// then finds and closes the gap in one walk), and on a ledger that never
// uses its index.
TEST_P(edit_table, leaves_the_ledger_as_expected) {
    const edit_case &c = GetParam();
    const char *const states[] = {"as set up", "integer index stale", "plain walk"};
    for (int state = 0; state < 3; state++) {
        SCOPED_TRACE(states[state]);
        kel_object *a = make("a", std::string("edit_") + c.name + std::to_string(state));
        ledger *l = reinterpret_cast<vark_object *>(a)->ledger;
        // Set before the set-up, so that the set-up's own messages already run without the index.
        l->plain_walk = state == 2;
        run(a, c.setup);
        if (state == 1) { // as a renumbering leaves it, no key changed
            // Only the integer bit is added; the other stale bits stay as the set-up left them.
            // This has to follow the set-up, whose state it changes, and precede the edit under
            // test.
            l->index.stale |= ENTRY_HAS_INT;
            l->index.walked_ints = 0;
        }
        // Errors come back from run as events too, so this also proves that deleting a missing key
        // is silent.
        EXPECT_EQ(run(a, c.edit), events{}) << "edits send nothing";
        EXPECT_EQ(ledger_text(dump(a)), c.after);
        // The next round makes a box named a again, on a ledger of its own.
        free_box(a);
    }
}

// An insert at an existing index goes in front of its first entry, and the integer entries behind
// it are numbered on from there: 1 2 7 9 with "insert 2" becomes 1 2 3 4 5. Entries ahead in the
// list keep their index, which can leave duplicates, and a missing index is just appended. A
// delete by integer instead lowers every greater index by one, wherever it stands: 9 2 4 7 without
// 4 becomes 8 2 6. Deleting by symbol or a missing key, and remove, renumber nothing.
const edit_case edit_cases[] = {
    {"insert_renumbers", {"store 1 a", "store 2 b", "store 3 c", "store 5 e"}, {"insert 2 x y"},
     "1:a 2:x_y 3:b 4:c 5:e"},
    {"insert_closes_gaps", {"store 1 a", "store 2 b", "store 7 c", "store 9 d"}, {"insert 2 z"}, "1:a 2:z 3:b 4:c 5:d"},
    {"insert_leaves_earlier", {"store 5 a", "store 3 b", "store 4 c"}, {"insert 3 w"}, "5:a 3:w 4:b 5:c"},
    {"insert_skips_symbol_only", {"store 1 a", "store 2 b", "store foo f", "store 3 c"}, {"insert 1 n"},
     "1:n 2:a 3:b foo:f 4:c"},
    {"insert_appends_missing", {"store 1 a", "store 2 b", "store 3 c"}, {"insert 10 a"}, "1:a 2:b 3:c 10:a"},
    {"insert_into_empty", {}, {"insert 4 a"}, "4:a"},
    {"insert_without_data", {"store 1 a", "store 2 b"}, {"insert 2"}, "1:a 2: 3:b"},
    {"insert_wraps_at_the_top", {"store 2147483647 a", "store 5 b"}, {"insert 2147483647 n"},
     "2147483647:n -2147483648:a -2147483647:b"},
    {"delete_closes_the_gap", {"store 1 a", "store 2 b", "store 3 c", "store 4 d"}, {"delete 2"}, "1:a 2:c 3:d"},
    {"delete_tests_every_entry", {"store 5 a", "store 3 b", "store 4 c"}, {"delete 3"}, "4:a 3:c"},
    {"delete_by_symbol_keeps_ints", {"store 1 a", "nstore 2 foo b", "store 3 c"}, {"delete foo"}, "1:a 3:c"},
    {"delete_missing", {"store 1 a"}, {"delete 7", "delete nope"}, "1:a"},
    {"delete_missing_moves_nothing", {"store 1 a", "store 5 b", "store foo c", "store 3 d", "store 2 e"}, {"delete 4"},
     "1:a 5:b foo:c 3:d 2:e"},
    {"delete_missing_lowest_moves_nothing", {"store -2147483647 a", "store 3 b", "store 2147483647 c"},
     {"delete -2147483648"}, "-2147483647:a 3:b 2147483647:c"},
    {"delete_missing_highest", {"store 2147483646 a", "store 3 b"}, {"delete 2147483647"}, "2147483646:a 3:b"},
    {"delete_moves_down_in_front_and_behind", {"store 9 a", "store 2 b", "store 4 c", "store 7 d"}, {"delete 4"},
     "8:a 2:b 6:d"},
    {"delete_highest", {"store 2147483647 a", "store 5 b"}, {"delete 5"}, "2147483646:a"},
    // insert leaves 5 twice: the first goes, the other keeps 5 (only greater ones move down)
    {"delete_keeps_the_other_duplicates", {"store 5 a", "store 3 b", "store 4 c", "insert 3 w"}, {"delete 5"},
     "3:w 4:b 5:c"},
    {"delete_below_duplicates_moves_both", {"store 5 a", "store 3 b", "store 4 c", "insert 3 w"}, {"delete 4"},
     "4:a 3:w 4:c"},
    {"delete_lowest", {"store -2147483648 a", "store 5 b"}, {"delete -2147483648"}, "4:b"},
    {"remove_keeps_indices", {"store 1 a", "store 2 b", "store 3 c"}, {"remove 2"}, "1:a 3:c"},
    {"remove_by_symbol", {"store 1 a", "store foo b"}, {"remove foo"}, "1:a"},
    {"merge_appends_in_place", {"nstore 1 s a b", "store 2 c"}, {"merge 1 d e"}, "1:a_b_d_e 2:c"},
    {"merge_new_int", {"store 1 a"}, {"merge 9 x"}, "1:a 9:x"},
    {"merge_new_symbol", {"store 1 a"}, {"merge foo x"}, "1:a foo:x"},
    {"merge_by_symbol", {"store foo a", "store 1 b"}, {"merge foo x 2"}, "foo:a_x_2 1:b"},
    {"clear_empties", {"store 1 a", "store 2 b"}, {"clear"}, ""},
};

INSTANTIATE_TEST_SUITE_P(cases, edit_table, testing::ValuesIn(edit_cases),
                         case_name());

// Recalls right after an insert or a delete, which leave the integer index
// stale but know the first entry of the key they used: each row's recalls
// (as "index:data" words, "" for nothing) in the same three index states.
struct recall_case {
    const char *name;
    std::vector<std::string> setup;
    std::vector<std::string> edit;
    // Sent in order to the same ledger, so only the first recall meets the index exactly as the
    // edit left it; put the key most at risk first.
    std::vector<std::pair<std::string, std::string>> recalls; // message, what comes out
};

class recall_after_edit : public box_test, public testing::WithParamInterface<recall_case> {};

TEST_P(recall_after_edit, finds_the_first_entry) {
    const recall_case &c = GetParam();
    const char *const states[] = {"as set up", "integer index stale", "plain walk"};
    for (int state = 0; state < 3; state++) {
        SCOPED_TRACE(states[state]);
        kel_object *a = make("a", std::string("recall_edit_") + c.name + std::to_string(state));
        ledger *l = reinterpret_cast<vark_object *>(a)->ledger;
        l->plain_walk = state == 2;
        run(a, c.setup);
        if (state == 1) {
            l->index.stale |= ENTRY_HAS_INT;
            l->index.walked_ints = 0;
        }
        // What the edit sends is not compared here, only what the recalls bring out afterwards.
        run(a, c.edit);
        for (const auto &[message, out] : c.recalls)
            EXPECT_EQ(ledger_text(run(a, {message})), out) << message;
        free_box(a);
    }
}

// With duplicates, the entry nearest the front must answer. In
// delete_moves_an_earlier_one_to_the_index, 4:a 3:b 5:c without 3 becomes 3:a 4:c, so the new
// holder of 3 stood ahead of the deleted entry, not behind it. In delete_then_sort_by_data the
// list is 4:9 3:6 4:8 after the delete; sorting by data puts 8 before 9, so recalling 4 has to
// change from 9 to 8.
const recall_case recall_cases[] = {
    {"insert_then_its_index", {"store 1 a", "store 2 b", "store 3 c"}, {"insert 2 x"},
     {{"2", "2:x"}, {"3", "3:b"}, {"1", "1:a"}}},
    {"insert_behind_an_equal_later_index", {"store 5 a", "store 3 b", "store 4 c"}, {"insert 3 w"},
     {{"3", "3:w"}, {"5", "5:a"}, {"4", "4:b"}}},
    {"delete_moves_an_earlier_one_to_the_index", {"store 4 a", "store 3 b", "store 5 c"}, {"delete 3"},
     {{"3", "3:a"}, {"4", "4:c"}}},
    {"delete_keeps_a_later_duplicate", {"store 5 a", "store 3 b", "store 4 c", "insert 3 w"}, {"delete 5"},
     {{"5", "5:c"}, {"4", "4:b"}, {"3", "3:w"}}},
    {"delete_of_the_last_leaves_none", {"store 1 a", "store 2 b"}, {"delete 2"}, {{"2", ""}, {"1", "1:a"}}},
    {"delete_then_a_store_under_the_index", {"store 1 a", "store 2 b", "store 3 c"}, {"delete 2", "store 2 z"},
     {{"2", "2:z"}, {"3", ""}}},
    {"insert_then_remove", {"store 1 a", "store 2 b", "store 3 c"}, {"insert 2 x", "remove 2"},
     {{"2", ""}, {"3", "3:b"}}},
    {"insert_then_delete_of_its_index", {"store 1 a", "store 2 b", "store 3 c"}, {"insert 2 x", "delete 2"},
     {{"2", "2:b"}, {"3", "3:c"}}},
    {"delete_then_insert_at_its_index", {"store 1 a", "store 2 b", "store 3 c"}, {"delete 2", "insert 2 y"},
     {{"2", "2:y"}, {"3", "3:c"}}},
    {"insert_then_swap", {"store 1 a", "store 2 b"}, {"insert 1 x", "swap 1 2"}, {{"1", "1:a"}, {"2", "2:x"}}},
    {"delete_then_sort", {"store 3 a", "store 1 b", "store 2 c"}, {"delete 1", "sort 1"},
     {{"1", "1:c"}, {"2", "2:a"}}},
    {"delete_then_sort_by_data", {"store 5 9", "store 3 7", "store 4 8", "insert 3 6"}, {"delete 4", "sort -1 0"},
     {{"4", "4:8"}, {"3", "3:6"}}},
    {"insert_then_renumber", {"store 1 a", "store 2 b"}, {"insert 2 x", "renumber 5"},
     {{"2", ""}, {"6", "6:x"}}},
    {"delete_the_last_then_store_its_index", {"store 1 a", "store 2 b", "store 3 c"}, {"delete 3", "store 3 z"},
     {{"3", "3:z"}, {"2", "2:b"}}},
};

INSTANTIATE_TEST_SUITE_P(cases, recall_after_edit, testing::ValuesIn(recall_cases), case_name());

class edit : public box_test {};

// The merge finds the entry by its symbol alone, yet both keys must still lead to the one entry
// with all three atoms, and its integer must still come out ahead of the data.
TEST_F(edit, merge_keeps_both_indices) {
    kel_object *a = make("a", "edit_merge_both");
    run(a, {"nstore 1 s a b", "merge s c"});
    EXPECT_EQ(run(a, {"symbol s"}), (events{"a.1: int 1", "a.0: a b c"}));
    EXPECT_EQ(run(a, {"1"}), (events{"a.1: int 1", "a.0: a b c"}));
}

TEST_F(edit, bad_arguments_change_nothing) {
    kel_object *a = make("a", "edit_bad");
    run(a, {"store 1 keep"});
    // A float key is refused rather than cut to an integer. Merge needs data after its key,
    // whereas insert does not: "insert 2" makes an empty entry in the table above.
    const std::pair<const char *, const char *> cases[] = {
        {"insert foo 1", "insert"}, {"insert 2.5 1", "insert"}, {"insert", "insert"},
        {"delete", "delete"},       {"delete 2.5", "delete"},   {"remove", "remove"},
        {"remove 1.5", "remove"},   {"merge 1", "merge"},       {"merge", "merge"},
        {"merge 1.5 x", "merge"},
    };
    for (const auto &[m, sel] : cases)
        EXPECT_EQ(run(a, {m}), events{std::string("error: vark: bad arguments for message '") + sel + "'"}) << m;
    // One check after the whole loop is enough, since a change by any of the messages would still
    // show here.
    EXPECT_EQ(ledger_text(dump(a)), "1:keep");
}

TEST_F(edit, merge_insert_and_nstore_past_the_largest_entry_are_refused) {
    kel_object *a = make("a", "edit_merge_large");
    constexpr long most = store_test::entry_most_atoms;
    // The number reported is the size the entry would have had: for a merge, the atoms already
    // there plus the new ones.
    auto refusal = [](const char *sel, long n) {
        return events{std::string("error: vark: ") + sel + ": " + std::to_string(n) +
                      " data atoms are more than an entry holds (at most " + std::to_string(most) + ")"};
    };
    std::vector<kel_atom> atoms{kel::atom_int(1)};
    // The key 1 followed by most - 10 data atoms, leaving room for exactly ten more.
    atoms.resize(1 + most - 10, kel::atom_int(3));
    kel::box_send(a, gensym("list"), atoms);
    // Shrinks the message to the key and 11 atoms, which makes most + 1 in the entry, one too
    // many. This relies on most being at least 21; below that, resize would add atoms instead.
    atoms.resize(1 + 11);
    // Drops whatever the list message sent, so that the next take holds the merge's events alone.
    harness::take();
    kel::box_send(a, gensym("merge"), atoms);
    EXPECT_EQ(harness::take(), refusal("merge", most + 1));
    // Positions count from 1, so the old last atom is still there and the next position gives
    // nothing: a refused merge adds no part of its data.
    EXPECT_EQ(run(a, {"nth 1 " + std::to_string(most - 10)}), events{"a.0: int 3"});
    EXPECT_EQ(run(a, {"nth 1 " + std::to_string(most - 9)}), events{});
    // Up to the limit it is taken.
    atoms.resize(1 + 10);
    kel::box_send(a, gensym("merge"), atoms);
    EXPECT_EQ(run(a, {"nth 1 " + std::to_string(most)}), events{"a.0: int 3"});
    // The first atom is the key 2, the other most + 1 are data.
    atoms.assign(1 + most + 1, kel::atom_int(2));
    harness::take();
    kel::box_send(a, gensym("insert"), atoms);
    EXPECT_EQ(harness::take(), refusal("insert", most + 1));
    // Nstore takes two keys, so one more atom keeps the data at most + 1 once the second atom
    // becomes the symbol.
    atoms.push_back(kel::atom_int(2));
    atoms[1] = kel::atom_sym("s");
    kel::box_send(a, gensym("nstore"), atoms);
    EXPECT_EQ(harness::take(), refusal("nstore", most + 1));
    // Only the entry under 1 exists; neither refused message left an entry behind.
    EXPECT_EQ(run(a, {"length"}), events{"a.0: int 1"});
}

} // namespace
