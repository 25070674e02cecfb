// file_memory_test.cpp -- reads and writes that meet a refused allocation.
//
// Each test plays one file operation once for every allocation it makes,
// refusing that one (and, in a second pass, every one from it on), and
// checks what the user is told and what is left: a read of a readable file
// that runs out of memory says so with the out-of-memory line (never that
// the file could not be read) and keeps the entries; a write that runs out
// of memory leaves the old file whole.
#include "file_fixture.h"
#include "hang_guard.h"
#include "harness.h"
#include "object/ledger.h" // the ledger's file fields
#include "object/vark.h"

#include <gtest/gtest.h>

namespace {

using strings = std::vector<std::string>;

bool mentions(const strings &events, const std::string &text) {
    for (const std::string &e : events)
        if (e.find(text) != std::string::npos)
            return true;
    return false;
}

// The box's entries, as dump and length show them.
strings entries(kel_object *box) {
    harness::take();
    harness::send(box, "dump");
    harness::send(box, "length");
    return harness::take();
}

// The file fields of the ledger a box is bound to, as text.
std::string fields_of(kel_object *box) {
    const ledger *l = reinterpret_cast<vark_object *>(box)->ledger;
    return std::string(l->file_name->s_name) + " path " + std::to_string(l->file_path) + " type " +
           std::to_string(l->file_type);
}

struct file_memory : testing::Test {
    filefix::temp_dir dir;
    void TearDown() override { kel::alloc_fail_at(0); }

    // Runs `message` on a box holding two entries, with the nth allocation
    // refused (every one from it on with persist); returns the events and
    // leaves the box's entries in *after. 0 when n is past the last
    // allocation the message makes.
    long attempt(const std::string &name, const std::string &message, long n, bool persist,
                 strings *events, strings *after, strings *before) {
        kel_object *box = harness::make("m", name + " 1");
        EXPECT_NE(box, nullptr);
        harness::send(box, "store 1 kept");
        harness::send(box, "store 2 also kept");
        *before = entries(box);
        kel::alloc_fail_at(n, persist);
        harness::send(box, message);
        kel::pump();
        long failures = kel::alloc_failures();
        kel::alloc_fail_at(0);
        *events = harness::take();
        *after = entries(box);
        kel::box_free(box);
        harness::take();
        return failures;
    }
};

// A text and a binary file, both readable: whatever allocation of the read
// is refused, the line is the out-of-memory one and the entries stay, and
// the read ends.
TEST_F(file_memory, a_read_without_memory_says_so_and_keeps_the_entries) {
    filefix::put(dir.at("r.txt"), "5, five;\n6, six 6.5;\n");
    {
        kel_object *w = harness::make("w", "memwriter 1");
        harness::send(w, "store 5 five");
        harness::send(w, "filetype kelb");
        harness::send(w, "write " + dir.at("r.bin"));
        kel::pump();
        kel::box_free(w);
        harness::take();
    }
    // Enough entries that the index, refused its room for them at once,
    // grows while the read's rebuild walk fills it, and is then too large.
    std::string many;
    for (int i = 1; i <= 40; i++)
        many += std::to_string(i) + ", " + std::to_string(3 * i) + " x" + std::to_string(i) + ";\n";
    filefix::put(dir.at("r40.txt"), many);
    hang_guard guard;
    for (const char *file : {"r.txt", "r.bin", "r40.txt"}) {
        for (bool persist : {false, true}) {
            long refused_runs = 0;
            for (long n = 1;; n++) {
                SCOPED_TRACE(std::string(file) + " refusing allocation " + std::to_string(n) +
                             (persist ? " and after" : ""));
                strings events, after, before;
                std::string name = "memread" + std::to_string(n) + (persist ? "p" : "") + file;
                if (attempt(name, std::string("read ") + dir.at(file), n, persist, &events,
                            &after, &before) == 0)
                    break;
                refused_runs++;
                EXPECT_FALSE(mentions(events, "error reading")) << testing::PrintToString(events);
                if (mentions(events, "out of memory for reading text")) {
                    EXPECT_EQ(after, before) << "a refused read changed the entries";
                }
                EXPECT_TRUE(mentions(events, "out of memory") || after != before)
                    << "a refusal without a word: " << testing::PrintToString(events);
            }
            EXPECT_GT(refused_runs, 2) << file << ": the read made no allocations to refuse";
        }
    }
}

// A named read whose search for the file runs out of memory is refused
// with the out-of-memory line, never taken for a file that is missing: the
// file it would have replaced stays the ledger's, so readagain reads that
// one again. Every allocation of the read is refused in turn, for a name
// with its folder and for one searched for from the default folder;
// wherever the refusal falls, a later readagain reads one of the two files
// (never the dialog of a ledger that forgot its file), and a run that
// reads the first again is one whose read was refused whole.
TEST_F(file_memory, a_search_without_memory_keeps_the_file_readagain_reads) {
    filefix::cwd_guard in_dir(dir.path);
    const std::string first = dir.at("first.txt");
    filefix::put(dir.at("second.txt"), "7, seven;\n");
    for (const std::string &second : {dir.at("second.txt"), std::string("second.txt")}) {
        SCOPED_TRACE("read " + second);
        strings first_entries, second_entries;
        {
            kel_object *box = harness::make("m", "memsearch_clean 1");
            ASSERT_NE(box, nullptr);
            harness::send(box, "store 1 kept");
            harness::send(box, "write " + first);
            kel::pump();
            harness::send(box, "readagain");
            kel::pump();
            first_entries = entries(box);
            harness::send(box, "read " + second);
            kel::pump();
            second_entries = entries(box);
            kel::box_free(box);
            harness::take();
            ASSERT_NE(first_entries, second_entries);
        }
        long search_refused = 0;
        for (bool persist : {false, true}) {
            for (long n = 1;; n++) {
                SCOPED_TRACE("refusing allocation " + std::to_string(n) +
                             (persist ? " and after" : ""));
                kel_object *box = harness::make("m", "memsearch" + std::to_string(n) +
                                                          (persist ? "p" : "") + " 1");
                ASSERT_NE(box, nullptr);
                harness::send(box, "store 1 kept");
                harness::send(box, "write " + first); // the file fields name the first file
                kel::pump();
                harness::send(box, "store 2 also kept"); // the entries differ from both files
                strings before = entries(box);
                kel::alloc_fail_at(n, persist);
                harness::send(box, "read " + second);
                kel::pump();
                long failures = kel::alloc_failures();
                kel::alloc_fail_at(0);
                strings events = harness::take();
                strings after = entries(box);
                harness::send(box, "readagain");
                kel::pump();
                strings again_events = harness::take();
                strings again = entries(box);
                kel::box_free(box);
                harness::take();
                if (failures == 0)
                    break;
                EXPECT_FALSE(mentions(events, "can't find file")) << testing::PrintToString(events);
                EXPECT_FALSE(mentions(again_events, "dialog"))
                    << "the ledger forgot its file: " << testing::PrintToString(again_events);
                if (again == first_entries) {
                    search_refused++;
                    EXPECT_TRUE(mentions(events, "out of memory")) << testing::PrintToString(events);
                    EXPECT_EQ(after, before) << "a refused read changed the entries";
                } else {
                    EXPECT_EQ(again, second_entries);
                }
            }
        }
        EXPECT_GT(search_refused, 1) << "no refusal fell in the search";
    }
}

// A request whose worker the host can't queue (no memory for the call) is
// refused whole: the file fields stay as they were, and the workers queued
// before it carry out the requests they were queued for. Each request is
// made after a dialog read and a dialog write were queued: were its mode or
// its name left behind, those would read or write that file without
// asking. The queue needs memory for a call only now and then, so the
// request is made behind every number of other calls in turn.
TEST_F(file_memory, a_request_whose_worker_cant_be_queued_changes_nothing) {
    const std::string first = dir.at("first.txt"), second = dir.at("second.txt");
    for (const std::string &message :
         {"read " + second, "write " + second, std::string("readagain"), std::string("writeagain")}) {
        SCOPED_TRACE(message);
        long refused = 0;
        for (int others = 0; others < 64; others++) {
            kel_object *box = harness::make("m", "memdefer" + std::to_string(others) + " 1");
            ASSERT_NE(box, nullptr);
            harness::send(box, "store 1 kept");
            harness::send(box, "write " + first);
            kel::pump();
            harness::send(box, "read");
            harness::send(box, "write");
            for (int i = 0; i < others; i++)
                defer(nullptr, [](void *, kel_symbol *, short, kel_atom *) {}, nullptr, 0, nullptr);
            harness::take();
            std::string before = fields_of(box);
            kel::alloc_fail_at(1, true);
            harness::send(box, message);
            kel::alloc_fail_at(0);
            strings events = harness::take();
            if (events == strings{"error: kel: out of memory in defer"}) {
                refused++;
                EXPECT_EQ(fields_of(box), before);
                kel::pump();
                EXPECT_EQ(harness::take(),
                          (strings{"dialog: open TEXT kelb -> cancel", "dialog: save TEXT kelb -> cancel"}));
                EXPECT_FALSE(filefix::exists(second));
            } else {
                EXPECT_TRUE(events.empty()) << testing::PrintToString(events);
                kel::pump();
            }
            kel::box_free(box);
            harness::take();
            std::filesystem::remove(second);
        }
        EXPECT_GT(refused, 0) << "the queue never needed memory for the request";
    }
}

// A read and a named write made in one chain both carry out the later
// request, the write's: whatever allocation is refused, the write goes to
// the file it named, or is refused with a line, and never to the file the
// ledger named before (which a read refused in its search would have put
// back). For a name with its folder and one searched for.
TEST_F(file_memory, a_write_behind_a_refused_read_goes_where_it_was_asked) {
    filefix::cwd_guard in_dir(dir.path);
    const std::string first = dir.at("first.txt"), third = dir.at("third.txt");
    hang_guard guard;
    for (const std::string &named : {third, std::string("third.txt")}) {
        SCOPED_TRACE("write " + named);
        long search_refused = 0;
        for (long n = 1;; n++) {
            SCOPED_TRACE("refusing allocation " + std::to_string(n));
            filefix::put(third, "5,five;"); // not as a write spells it
            kel_object *box = harness::make("m", "memchain" + std::to_string(n) + " 1");
            ASSERT_NE(box, nullptr);
            harness::send(box, "store 1 kept");
            harness::send(box, "write " + first);
            kel::pump();
            const std::string first_bytes = filefix::get(first);
            harness::send(box, "store 2 also kept");
            harness::take();
            kel::alloc_fail_at(n);
            harness::send(box, "read " + dir.at("second.txt"));
            harness::send(box, "write " + named);
            kel::pump();
            long failures = kel::alloc_failures();
            kel::alloc_fail_at(0);
            strings events = harness::take();
            std::string now = filefix::get(third);
            kel::box_free(box);
            harness::take();
            if (failures == 0)
                break;
            EXPECT_EQ(filefix::get(first), first_bytes) << "the write went to the file before";
            EXPECT_FALSE(mentions(events, "bad name")) << testing::PrintToString(events);
            if (now.find("also kept") != std::string::npos)
                search_refused++; // the read was refused, the write made
            else if (now == "5,five;") {
                EXPECT_TRUE(mentions(events, "out of memory")) << testing::PrintToString(events);
            }
        }
        EXPECT_GT(search_refused, 0) << "no refusal fell in the read's search";
    }
}

// The old file stays whole whatever allocation of a write is refused: it
// holds the old bytes or the new ones, never a part.
TEST_F(file_memory, a_write_without_memory_leaves_the_old_file_whole) {
    const std::string old_bytes = "9, old;\n";
    const std::string file = dir.at("w.txt");
    std::string new_bytes;
    {
        kel_object *box = harness::make("m", "memwrite_clean 1");
        harness::send(box, "store 1 kept");
        harness::send(box, "store 2 also kept");
        harness::send(box, "write " + file);
        kel::pump();
        kel::box_free(box);
        harness::take();
        new_bytes = filefix::get(file);
        ASSERT_FALSE(new_bytes.empty());
    }
    for (bool persist : {false, true}) {
        long refused_runs = 0;
        for (long n = 1;; n++) {
            SCOPED_TRACE("refusing allocation " + std::to_string(n) + (persist ? " and after" : ""));
            filefix::put(file, old_bytes);
            strings events, after, before;
            std::string name = "memwrite" + std::to_string(n) + (persist ? "p" : "");
            if (attempt(name, "write " + file, n, persist, &events, &after, &before) == 0)
                break;
            refused_runs++;
            std::string now = filefix::get(file);
            EXPECT_TRUE(now == old_bytes || now == new_bytes) << "the file holds: " << now;
            if (now == old_bytes) {
                EXPECT_TRUE(mentions(events, "out of memory")) << testing::PrintToString(events);
            }
            EXPECT_EQ(after, before);
        }
        EXPECT_GT(refused_runs, 2) << "the write made no allocations to refuse";
    }
}

} // namespace
