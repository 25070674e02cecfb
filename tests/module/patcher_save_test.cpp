// Tests of saving a ledger with the patcher: the records a box writes, the
// flag, the modified marks, and patchers saved and loaded again.
#include "file_fixture.h"

#include <gtest/gtest.h>

using filefix::binbuf_atoms;
using filefix::put;
using filefix::temp_dir;
using strings = std::vector<std::string>;

namespace {

// Saves the box into a binbuf of its own and returns the atoms as text. The binbuf is freed here,
// so each call stands alone. A failed save is only recorded by EXPECT, and the caller still gets
// what was written.
strings saved(kel_object *box) {
    void *bb = binbuf_new();
    EXPECT_TRUE(kel::box_save(box, bb));
    strings atoms = binbuf_atoms(bb);
    freeobject(bb);
    return atoms;
}

strings pstate(kel_object *box) {
    std::vector<kel_atom> atoms;
    EXPECT_TRUE(kel::box_pstate(box, &atoms));
    return filefix::describe(atoms);
}

// Works in a patcher of its own, so that saving and closing it touches no
// other test's boxes; the first patcher is current again afterwards.
struct own_patcher {
    // Selected on construction, so boxes made afterwards belong to it. The destructor only selects
    // "main" and never touches p, which lets a test close the patcher while this object is still
    // in scope.
    kel::patcher *p;
    explicit own_patcher(const std::string &name) : p(kel::patcher_select(name)) {}
    ~own_patcher() { kel::patcher_select("main"); }
};

// Reads text into the box's ledger through a file.
void load_text(kel_object *box, const temp_dir &dir, const std::string &text) {
    put(dir.at("load.txt"), text);
    harness::send(box, "read " + dir.at("load.txt"));
    // The read finishes in deferred work, so the entries are there only after the pump; the take
    // then drops whatever the load reported.
    kel::pump();
    harness::take();
}

} // namespace

TEST(patcher_save, creation_record_with_the_flag_off) {
    kel_object *named = harness::make("n", "ps_notes 1");
    kel_object *skip = harness::make("s", "ps_skip -5");
    kel_object *plain = harness::make("p");
    {
        temp_dir dir;
        // A box made with a name alone looks for a file of that name, so it is made in a fresh
        // directory where none exists. The other named boxes pass a nonzero second argument, which
        // turns the search off.
        filefix::cwd_guard in(dir.path);
        kel_object *loads = harness::make("l", "ps_loads");
        harness::send(loads, "store 1 x"); // contents are not saved with the flag off
        EXPECT_EQ(saved(loads), (strings{"'#N'", "'vark'", "'ps_loads'", ";"}));
        kel::box_free(loads);
    }
    EXPECT_EQ(saved(named), (strings{"'#N'", "'vark'", "'ps_notes'", "1", ";"}));
    // The argument is saved as an on/off value: -5 comes back as 1.
    EXPECT_EQ(saved(skip), (strings{"'#N'", "'vark'", "'ps_skip'", "1", ";"}));
    EXPECT_EQ(saved(plain), (strings{"'#N'", "'vark'", ";"}));
    // After refer, the name saved is the ledger's now.
    harness::send(plain, "refer ps_notes");
    EXPECT_EQ(saved(plain), (strings{"'#N'", "'vark'", "'ps_notes'", ";"}));
    kel::box_free(named);
    kel::box_free(skip);
    kel::box_free(plain);
}

TEST(patcher_save, records_of_every_kind_of_entry) {
    temp_dir dir;
    kel_object *a = harness::make("a", "ps_kinds 1");
    // Each entry is "index , data ;". An integer index gives a bare list record, a symbol gives
    // store, both give nstore with the symbol first, no index gives 0, and no data leaves the
    // index alone. The second 5 is kept by the file load and gets a record too.
    load_text(a, dir, "5 , 1 2.5 foo ; bar , 7 ; 5 bar , 7 ; , 8 9 ; 6 , ; 5 , dup $1 ;");
    harness::send(a, "flags 1 0");
    // The '#N' record makes the box. The '#T' records after it are messages to the box made last,
    // so they must follow their own box's creation record.
    EXPECT_EQ(saved(a), (strings{"'#N'", "'vark'", "'ps_kinds'", "1", ";",
                                 "'#T'", "'flags'", "1", "0", ";",
                                 "'#T'", "5", "1", "2.5f", "'foo'", ";",
                                 "'#T'", "'store'", "'bar'", "7", ";",
                                 "'#T'", "'nstore'", "'bar'", "5", "7", ";",
                                 "'#T'", "0", "8", "9", ";",
                                 "'#T'", "6", ";",
                                 "'#T'", "5", "'dup'", "$1", ";"}));
    kel::box_free(a);
}

TEST(patcher_save, flags_and_pstate) {
    kel_object *a = harness::make("a", "ps_flags 1");
    struct step {
        const char *message;
        const char *state;
    };
    // The steps run in order on one box. Only the lowest bit of the first argument counts: 2 turns
    // the flag off again, 3 and 7 turn it on. The second argument changes nothing, as 3 9 and 0 1
    // show.
    const std::vector<step> steps = {
        {nullptr, "0"}, {"flags 1 0", "1"}, {"flags 2 0", "0"}, {"flags 3 9", "1"},
        {"flags 0 1", "0"}, {"flags 7 0", "1"},
    };
    for (const step &s : steps) {
        if (s.message)
            harness::send(a, s.message);
        SCOPED_TRACE(s.message ? s.message : "new");
        EXPECT_EQ(pstate(a), (strings{"'vark'", s.state, ";"}));
    }
    EXPECT_EQ(harness::take(), strings{});
    kel::box_free(a);
}

TEST(patcher_save, changes_mark_the_patchers_modified_while_the_flag_is_on) {
    temp_dir dir;
    own_patcher one("ps_mod1");
    kel_object *a = harness::make("a", "ps_mod 1");
    std::string why;
    ASSERT_TRUE(kel::patcher_save(one.p, dir.at("one.kelp"), &why)) << why;
    harness::take();
    harness::send(a, "store 1 x");
    EXPECT_EQ(harness::take(), strings{});
    // Turning the flag on is not itself a change to the contents, so it must not mark the patcher.
    harness::send(a, "flags 1 0");
    EXPECT_EQ(harness::take(), strings{});
    EXPECT_FALSE(kel::patcher_is_modified(one.p));
    // A box in another patcher on the same ledger: both are marked.
    own_patcher two("ps_mod2");
    kel_object *b = harness::make("b", "ps_mod 1");
    ASSERT_TRUE(kel::patcher_save(two.p, dir.at("two.kelp"), &why)) << why;
    harness::take();
    harness::send(b, "store 2 y");
    EXPECT_EQ(harness::take(), (strings{"patcher ps_mod2: modified", "patcher ps_mod1: modified"}));
    harness::send(b, "flags 0 0");
    ASSERT_TRUE(kel::patcher_save(two.p, dir.at("two.kelp"), &why)) << why;
    harness::take();
    harness::send(b, "store 3 z");
    EXPECT_EQ(harness::take(), strings{});
    kel::patcher_close(two.p);
    kel::patcher_close(one.p);
}

namespace {

// Saves the patcher, closes it and loads the file again as `name`.
void save_and_reload(kel::patcher *p, const std::string &file, const std::string &name) {
    std::string why;
    ASSERT_TRUE(kel::patcher_save(p, file, &why)) << why;
    // Closing before loading matters: boxes of one name share a ledger, so a box left open would
    // hand its live entries to the new one and hide a record that failed to save. The caller must
    // not use p or its boxes after this.
    kel::patcher_close(p);
    harness::take();
    // A failed ASSERT leaves only this helper, not the test that called it, so callers check
    // box_find for null before going on.
    ASSERT_TRUE(kel::patcher_load(file, name, &why)) << why;
}

} // namespace

TEST(patcher_save, saved_patcher_brings_the_entries_back) {
    temp_dir dir;
    {
        own_patcher p("ps_round");
        kel_object *a = harness::make("a", "ps_round 1");
        kel_object *u = harness::make("u");
        // Sent as atoms because a symbol with spaces would be split into several words in a text
        // message.
        kel::box_send(a, gensym("store"), std::vector<kel_atom>{kel::atom_sym("s p a c e"), kel::atom_int(1)});
        harness::send(a, "nstore both 4 2.5 x");
        harness::send(a, "3 a b c");
        harness::send(a, "flags 1 0");
        harness::send(u, "store 8 private");
        harness::send(u, "flags 1 0");
        save_and_reload(p.p, dir.at("round.kelp"), "ps_round_again");
    }
    kel::patcher_select("ps_round_again");
    kel_object *a = kel::box_find("a");
    kel_object *u = kel::box_find("u");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(filefix::dump(a), (strings{"a.1: symbol \"s p a c e\"", "a.0: int 1", "a.1: int 4",
                                         "a.0: list 2.5 x", "a.1: int 3", "a.0: a b c"}));
    // The dump shows only the integer index of an nstore entry, so the symbol is checked by
    // looking the entry up with it.
    harness::send(a, "both");
    EXPECT_EQ(harness::take(), (strings{"a.1: int 4", "a.0: list 2.5 x"}));
    EXPECT_EQ(filefix::dump(u), (strings{"u.1: int 8", "u.0: symbol private"}));
    EXPECT_EQ(pstate(a), (strings{"'vark'", "1", ";"}));
    kel::patcher_close(kel::patcher_current());
    kel::patcher_select("main");
}

TEST(patcher_save, with_the_flag_off_only_the_box_comes_back) {
    temp_dir dir;
    {
        own_patcher p("ps_off");
        kel_object *a = harness::make("a", "ps_off 1");
        harness::send(a, "store 1 x");
        save_and_reload(p.p, dir.at("off.kelp"), "ps_off_again");
    }
    kel::patcher_select("ps_off_again");
    kel_object *a = kel::box_find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(filefix::dump(a), strings{});
    EXPECT_EQ(pstate(a), (strings{"'vark'", "0", ";"}));
    EXPECT_EQ(saved(a), (strings{"'#N'", "'vark'", "'ps_off'", "1", ";"}));
    kel::patcher_close(kel::patcher_current());
    kel::patcher_select("main");
}

// What the records cannot bring back: an entry without data, one without an
// index, a second entry with the same integer index.
TEST(patcher_save, records_keep_their_form_where_they_lose_entries) {
    temp_dir dir;
    {
        own_patcher p("ps_lossy");
        kel_object *a = harness::make("a", "ps_lossy 1");
        // The records are "1 x", "2", "0 y z" and "1 w". On loading, the lone 2 is a lookup and
        // stores nothing, the entry without an index comes back under 0, and w replaces x in the
        // first place.
        load_text(a, dir, "1 , x ; 2 , ; , y z ; 1 , w ;");
        harness::send(a, "flags 1 0");
        save_and_reload(p.p, dir.at("lossy.kelp"), "ps_lossy_again");
    }
    kel::patcher_select("ps_lossy_again");
    kel_object *a = kel::box_find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(filefix::dump(a), (strings{"a.1: int 1", "a.0: symbol w", "a.1: int 0", "a.0: y z"}));
    kel::patcher_close(kel::patcher_current());
    kel::patcher_select("main");
}

// A named box that searches its file at creation loads it first; the
// saved records then replace entries of their index and append the rest.
TEST(patcher_save, file_at_creation_then_the_records) {
    temp_dir dir;
    filefix::cwd_guard in(dir.path);
    {
        own_patcher p("ps_file");
        put(dir.at("ps_file.txt"), "1 , from file ; 9 , only file ;");
        kel_object *a = harness::make("a", "ps_file.txt");
        kel::pump();
        // Empties what the file brought, so the records hold only 1 and 2. Entry 9 after the
        // reload can then come only from the file being read again.
        harness::send(a, "clear");
        harness::send(a, "1 saved");
        harness::send(a, "2 also saved");
        harness::send(a, "flags 1 0");
        save_and_reload(p.p, dir.at("file.kelp"), "ps_file_again");
    }
    kel::patcher_select("ps_file_again");
    kel_object *a = kel::box_find("a");
    ASSERT_NE(a, nullptr);
    // Entry 1 keeps the place the file gave it but takes the saved data; 2 is new and goes last.
    EXPECT_EQ(filefix::dump(a), (strings{"a.1: int 1", "a.0: symbol saved", "a.1: int 9",
                                         "a.0: only file", "a.1: int 2", "a.0: also saved"}));
    kel::patcher_close(kel::patcher_current());
    kel::patcher_select("main");
}

TEST(patcher_save, two_boxes_on_one_ledger_both_save_the_contents) {
    temp_dir dir;
    {
        own_patcher p("ps_two");
        kel_object *a = harness::make("a", "ps_two 1");
        kel_object *b = harness::make("b", "ps_two 1");
        harness::send(a, "1 x");
        harness::send(b, "2 y");
        harness::send(a, "flags 1 0");
        EXPECT_EQ(saved(a), (strings{"'#N'", "'vark'", "'ps_two'", "1", ";", "'#T'", "'flags'", "1", "0",
                                     ";", "'#T'", "1", "'x'", ";", "'#T'", "2", "'y'", ";"}));
        strings from_a = saved(a), from_b = saved(b);
        // Skips the five atoms of the creation record. The flag was sent to a alone, yet b writes
        // the same contents, since the flag belongs to the ledger.
        EXPECT_EQ(strings(from_b.begin() + 5, from_b.end()), strings(from_a.begin() + 5, from_a.end()));
        save_and_reload(p.p, dir.at("two.kelp"), "ps_two_again");
    }
    kel::patcher_select("ps_two_again");
    kel_object *a = kel::box_find("a");
    ASSERT_NE(a, nullptr);
    // The contents were saved twice, but b's records meet indices that a's have already filled and
    // replace them, so each entry appears once.
    EXPECT_EQ(filefix::dump(a), (strings{"a.1: int 1", "a.0: symbol x", "a.1: int 2", "a.0: symbol y"}));
    kel::patcher_close(kel::patcher_current());
    kel::patcher_select("main");
}
