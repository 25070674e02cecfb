// Tests of reading and writing files: the deferred workers, the dialogs,
// the file fields each event leaves, the load at creation and the read-done
// broadcast while the patch changes the ledger under it.
#include "file_fixture.h"
#include "module/store_fixture.h"
#include "hang_guard.h"
#include "object/ledger.h" // the ledger's file fields
#include "object/vark.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using filefix::cwd_guard;
using filefix::file_atoms;
using filefix::get;
using filefix::only;
using filefix::put;
using filefix::temp_dir;
using filefix::text_atoms;
using strings = std::vector<std::string>;

namespace {

// True when the file is in the host's binary form: it starts as a file
// that binbuf_write was asked to write in that form does.
bool is_binary(const std::string &file) {
    temp_dir ref;
    void *bb = binbuf_new();
    binbuf_vinsert(bb, "l", 1L);
    short path = kel::path_id_of(ref.path);
    binbuf_write(bb, "ref", path, 1);
    freeobject(bb);
    std::string magic = get(ref.at("ref")).substr(0, sizeof(uint32_t));
    return !magic.empty() && get(file).compare(0, magic.size(), magic) == 0;
}

// Boxes made with make() are freed when the test ends, however it ended,
// and the test checks that the module gave back every block it took.
class files : public store_test::box_test {
  protected:
    // Sends one message, runs the deferred work and returns what came out.
    strings run(kel_object *box, const std::string &message) {
        harness::take();
        harness::send(box, message);
        kel::pump();
        return harness::take();
    }
};

class files_at_creation : public files {};

const std::vector<uint32_t> both_types = {KEL_TYPE_TEXT, KEL_TYPE_KELB};

} // namespace

TEST_F(files, again_before_any_file_asks_with_the_dialogs) {
    kel_object *a = make("a", "f1 1");
    EXPECT_EQ(run(a, "readagain"), (strings{"dialog: open TEXT kelb -> cancel"}));
    EXPECT_EQ(run(a, "writeagain"), (strings{"dialog: save TEXT kelb -> cancel"}));
    EXPECT_EQ(run(a, "read"), (strings{"dialog: open TEXT kelb -> cancel"}));
    EXPECT_EQ(run(a, "write"), (strings{"dialog: save TEXT kelb -> cancel"}));
    EXPECT_EQ(harness::rec().dialog_types, (std::vector<std::vector<uint32_t>>(4, both_types)));
}

TEST_F(files, handlers_only_defer) {
    temp_dir dir;
    put(dir.at("a.txt"), "1 , x ;");
    kel_object *a = make("a", "f2 1");
    harness::send(a, "read " + dir.at("a.txt"));
    harness::send(a, "length");
    EXPECT_EQ(harness::take(), (strings{"a.0: int 0"}));
    EXPECT_EQ(kel::deferred_pending(), 1u);
    kel::pump();
    EXPECT_EQ(harness::take(), (strings{"post: vark: finished, 1 lines", "a.2: bang"}));
}

TEST_F(files, named_read_not_found_forgets_the_name) {
    temp_dir dir;
    kel_object *a = make("a", "f3 1");
    harness::send(a, "store 1 keep");
    EXPECT_EQ(run(a, "read " + dir.at("nosuch.txt")),
              (strings{"error: vark: can't find file " + dir.at("nosuch.txt")}));
    EXPECT_EQ(run(a, "readagain"), (strings{"dialog: open TEXT kelb -> cancel"}));
    EXPECT_EQ(run(a, "1"), (strings{"a.1: int 1", "a.0: symbol keep"}));
}

// After a named read the ledger holds the name as found and its folder:
// readagain and writeagain use that file without searching again.
TEST_F(files, named_read_remembers_the_file_found) {
    temp_dir dir, elsewhere;
    put(dir.at("a.txt"), "1 , x ;");
    put(elsewhere.at("a.txt"), "1 , wrong ;");
    kel_object *a = make("a", "f4 1");
    EXPECT_EQ(run(a, "read " + dir.at("a.txt")), (strings{"post: vark: finished, 1 lines", "a.2: bang"}));
    put(dir.at("a.txt"), "1 , y ; 2 , z ;");
    {
        cwd_guard in(elsewhere.path); // a search would now find the wrong file
        EXPECT_EQ(run(a, "readagain"), (strings{"post: vark: finished, 2 lines", "a.2: bang"}));
        harness::send(a, "store 3 w");
        run(a, "writeagain");
    }
    EXPECT_EQ(file_atoms(dir.at("a.txt")), text_atoms("1 , y ; 2 , z ; 3 , w ;"));
    EXPECT_EQ(get(elsewhere.at("a.txt")), "1 , wrong ;");
}

TEST_F(files, named_write_uses_the_default_folder_and_records_nothing) {
    temp_dir dir;
    kel_object *a = make("a", "f5 1");
    harness::send(a, "store 1 x");
    {
        cwd_guard in(dir.path);
        EXPECT_EQ(run(a, "write out.txt"), strings{});
        EXPECT_EQ(file_atoms(dir.at("out.txt")), text_atoms("1 , x ;"));
        // Still no folder known: readagain searches for the name.
        EXPECT_EQ(run(a, "readagain"), (strings{"post: vark: finished, 1 lines", "a.2: bang"}));
    }
}

TEST_F(files, read_through_the_dialog_then_again) {
    temp_dir dir;
    put(dir.at("t.txt"), "1 , x ;");
    kel_object *a = make("a", "f6 1");
    harness::rec().open_answers.push_back({dir.at("t.txt"), 0});
    EXPECT_EQ(run(a, "read"), (strings{"dialog: open TEXT kelb -> " + dir.at("t.txt"),
                                       "post: vark: finished, 1 lines", "a.2: bang"}));
    put(dir.at("t.txt"), "2 , y ;");
    EXPECT_EQ(run(a, "readagain"), (strings{"post: vark: finished, 1 lines", "a.2: bang"}));
    EXPECT_EQ(run(a, "2"), (strings{"a.1: int 2", "a.0: symbol y"}));
    // A text file read through the dialog is written back as text.
    run(a, "writeagain");
    EXPECT_FALSE(is_binary(dir.at("t.txt")));
    EXPECT_EQ(file_atoms(dir.at("t.txt")), text_atoms("2 , y ;"));
}

// The form of the last file decides how writeagain writes: a binary file
// read or written through a dialog is written back in the binary form,
// a text file as text.
TEST_F(files, form_of_the_last_file) {
    temp_dir dir;
    kel_object *a = make("a", "f7 1");
    harness::send(a, "store 1 x");
    harness::rec().save_answers.push_back({dir.at("b.kelb"), KEL_TYPE_KELB});
    EXPECT_EQ(run(a, "write"), (strings{"dialog: save TEXT kelb -> " + dir.at("b.kelb")}));
    EXPECT_TRUE(is_binary(dir.at("b.kelb")));
    harness::send(a, "store 2 y");
    run(a, "writeagain");
    EXPECT_TRUE(is_binary(dir.at("b.kelb")));
    EXPECT_EQ(file_atoms(dir.at("b.kelb")), text_atoms("1 , x ; 2 , y ;"));

    harness::rec().save_answers.push_back({dir.at("t.txt"), KEL_TYPE_TEXT});
    run(a, "write");
    harness::send(a, "store 3 z");
    run(a, "writeagain");
    EXPECT_FALSE(is_binary(dir.at("t.txt")));
    EXPECT_EQ(file_atoms(dir.at("t.txt")), text_atoms("1 , x ; 2 , y ; 3 , z ;"));

    // Read through the open dialog, a binary file is written back binary.
    kel_object *b = make("b", "g7 1");
    harness::rec().open_answers.push_back({dir.at("b.kelb"), 0});
    EXPECT_EQ(run(b, "read"), (strings{"dialog: open TEXT kelb -> " + dir.at("b.kelb"),
                                       "post: vark: finished, 2 lines", "b.2: bang"}));
    harness::send(b, "store 4 w");
    run(b, "writeagain");
    EXPECT_TRUE(is_binary(dir.at("b.kelb")));
    EXPECT_EQ(file_atoms(dir.at("b.kelb")), text_atoms("1 , x ; 2 , y ; 4 , w ;"));
}

TEST_F(files, cancelled_dialogs_change_nothing) {
    temp_dir dir;
    put(dir.at("a.txt"), "1 , x ;");
    kel_object *a = make("a", "f8 1");
    run(a, "read " + dir.at("a.txt"));
    EXPECT_EQ(run(a, "read"), (strings{"dialog: open TEXT kelb -> cancel"}));
    EXPECT_EQ(run(a, "write"), (strings{"dialog: save TEXT kelb -> cancel"}));
    harness::send(a, "store 2 y");
    EXPECT_EQ(run(a, "writeagain"), strings{});
    EXPECT_EQ(file_atoms(dir.at("a.txt")), text_atoms("1 , x ; 2 , y ;"));
}

TEST_F(files, filetype_override) {
    temp_dir dir;
    kel_object *a = make("a", "f9 1");
    harness::send(a, "store 1 x");
    harness::send(a, "filetype TEXT");
    run(a, "read");
    run(a, "write");
    harness::send(a, "filetype A");
    run(a, "read");
    harness::send(a, "filetype abcdef");
    run(a, "read");
    harness::send(a, "filetype");
    run(a, "read");
    const uint32_t a_blanks = ((uint32_t)'A' << 24) | ((uint32_t)' ' << 16) | ((uint32_t)' ' << 8) | ' ';
    const uint32_t abcd = ((uint32_t)'a' << 24) | ((uint32_t)'b' << 16) | ((uint32_t)'c' << 8) | 'd';
    EXPECT_EQ(harness::rec().dialog_types,
              (std::vector<std::vector<uint32_t>>{{KEL_TYPE_TEXT}, {KEL_TYPE_TEXT}, {a_blanks}, {abcd}, both_types}));

    // A binary file read through the dialog, then written by name.
    harness::rec().save_answers.push_back({dir.at("b.kelb"), KEL_TYPE_KELB});
    run(a, "write");
    harness::send(a, "filetype TEXT");
    run(a, "writeagain");
    EXPECT_FALSE(is_binary(dir.at("b.kelb")));
    harness::send(a, "filetype abcd");
    run(a, "write " + dir.at("c.txt"));
    EXPECT_TRUE(is_binary(dir.at("c.txt")));
    harness::rec().save_answers.push_back({dir.at("d.abcd"), 0}); // the type offered first
    run(a, "write");
    EXPECT_TRUE(is_binary(dir.at("d.abcd")));
    EXPECT_EQ(file_atoms(dir.at("d.abcd")), text_atoms("1 , x ;"));
}

// A file that cannot be read leaves the entries alone; the request has
// still been dealt with, so the boxes bang.
TEST_F(files, failed_read_keeps_the_entries) {
    temp_dir dir;
    put(dir.at("gone.txt"), "1 , x ;");
    kel_object *a = make("a", "f10 1");
    run(a, "read " + dir.at("gone.txt"));
    harness::send(a, "store 2 y");
    std::filesystem::remove(dir.at("gone.txt"));
    EXPECT_EQ(run(a, "readagain"), (strings{"error: vark: error reading gone.txt", "a.2: bang"}));
    EXPECT_EQ(filefix::dump(a), (strings{"a.1: int 1", "a.0: symbol x", "a.1: int 2", "a.0: symbol y"}));

    // A damaged binary file.
    harness::rec().save_answers.push_back({dir.at("b.kelb"), KEL_TYPE_KELB});
    run(a, "write");
    std::string bytes = get(dir.at("b.kelb"));
    put(dir.at("b.kelb"), bytes.substr(0, bytes.size() - 1));
    harness::send(a, "store 3 z");
    EXPECT_EQ(run(a, "readagain"), (strings{"error: vark: error reading b.kelb", "a.2: bang"}));
    harness::send(a, "length");
    EXPECT_EQ(harness::take(), (strings{"a.0: int 3"}));
}

// A FIFO where the ledger's file is, which nothing writes to: every path
// that reads refuses it at once with the read error, keeps the entries and
// deals with the request as it does for any file it can't read.
TEST_F(files, a_fifo_is_refused_on_every_path_without_waiting) {
    temp_dir dir;
    cwd_guard in(dir.path);
    hang_guard guard;
    auto make_fifo = [&](const std::string &name) {
        std::filesystem::remove(dir.at(name));
        EXPECT_EQ(mkfifo(dir.at(name).c_str(), 0600), 0);
    };
    struct path_case {
        const char *path;
        std::function<strings(kel_object *)> read; // leads to the read, gives its events
        strings events;
    };
    const std::vector<path_case> cases = {
        {"named read",
         [&](kel_object *a) {
             make_fifo("fifo1.txt");
             return run(a, "read " + dir.at("fifo1.txt"));
         },
         {"error: vark: error reading fifo1.txt", "a.2: bang"}},
        {"readagain after the file became one",
         [&](kel_object *a) {
             put(dir.at("fifo2.txt"), "1 , keep ;");
             run(a, "read " + dir.at("fifo2.txt"));
             make_fifo("fifo2.txt");
             return run(a, "readagain");
         },
         {"error: vark: error reading fifo2.txt", "a.2: bang"}},
        {"open dialog answered with one",
         [&](kel_object *a) {
             make_fifo("fifo3.txt");
             harness::rec().open_answers.push_back({dir.at("fifo3.txt"), 0});
             return run(a, "read");
         },
         {"dialog: open TEXT kelb -> " + dir.at("fifo3.txt"), "error: vark: error reading fifo3.txt",
          "a.2: bang"}},
    };
    int made = 0;
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.path);
        kel_object *a = make("a", "fifo_case" + std::to_string(made++) + " 1");
        harness::send(a, "store 1 keep");
        EXPECT_EQ(c.read(a), c.events);
        EXPECT_EQ(filefix::dump(a), (strings{"a.1: int 1", "a.0: symbol keep"}));
        free_box(a);
    }
    // The load at creation: found, refused, and the bang comes as usual.
    make_fifo("fifo4.txt");
    harness::take();
    kel_object *a = make("a", "fifo4.txt");
    EXPECT_EQ(harness::take(), (strings{"error: vark: error reading fifo4.txt"}));
    kel::pump();
    EXPECT_EQ(harness::take(), (strings{"a.2: bang"}));
    EXPECT_EQ(run(a, "length"), (strings{"a.0: int 0"}));
}

TEST_F(files, failed_write_is_reported) {
    temp_dir dir;
    kel_object *a = make("a", "f11 1");
    harness::send(a, "store 1 x");
    const std::string bad = dir.at("no/such/folder/x.txt");
    auto events = run(a, "write " + bad);
    EXPECT_EQ(only(events, "error: vark:"), (strings{"error: vark: error writing " + bad}));
    // What is not a regular file is refused and stays what it was.
    hang_guard guard;
    ASSERT_EQ(mkfifo(dir.at("pipe").c_str(), 0600), 0);
    EXPECT_EQ(run(a, "write " + dir.at("pipe")), (strings{"error: kel: can't write " + dir.at("pipe") + ": not a regular file",
                                                          "error: vark: error writing " + dir.at("pipe")}));
    struct stat st;
    ASSERT_EQ(lstat(dir.at("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(files, names_too_long_are_refused) {
    temp_dir dir;
    put(dir.at("a.txt"), "1 , x ;");
    kel_object *a = make("a", "f12 1");
    run(a, "read " + dir.at("a.txt"));
    const std::string longname = dir.path + "/" + std::string(KEL_NAME_CHARS, 'n');
    for (const char *message : {"read ", "write "}) {
        SCOPED_TRACE(message);
        harness::take();
        harness::send(a, message + longname);
        auto events = harness::take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].rfind("error: vark: ", 0), 0u) << events[0];
        EXPECT_EQ(kel::deferred_pending(), 0u);
    }
    // The file fields are those of the last read.
    harness::send(a, "store 2 y");
    run(a, "writeagain");
    EXPECT_EQ(file_atoms(dir.at("a.txt")), text_atoms("1 , x ; 2 , y ;"));

    const std::string longbox = std::string(KEL_NAME_CHARS, 'b');
    harness::take();
    kel_object *b = make("b", longbox);
    ASSERT_NE(b, nullptr);
    auto events = harness::take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("error: vark: ", 0), 0u) << events[0];
    kel::pump();
    EXPECT_EQ(harness::take(), strings{});
}

// ---- the file fields after each event ------------------------------------------------

namespace {

// The file fields of the ledger a box is bound to.
struct file_fields {
    std::string name;
    short path;
    uint32_t type;
    short binary;
    bool operator==(const file_fields &) const = default;
};

std::ostream &operator<<(std::ostream &out, const file_fields &f) {
    return out << "{'" << f.name << "', path " << f.path << ", type " << std::hex << f.type << std::dec
               << ", binary " << f.binary << "}";
}

file_fields fields_of(kel_object *box) {
    const ledger *l = reinterpret_cast<vark_object *>(box)->ledger;
    return {l->file_name->s_name, l->file_path, l->file_type, l->file_binary};
}

std::string in_dir(std::string s, const std::string &dir) {
    for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + dir.size()))
        s.replace(at, 1, dir);
    return s;
}

// One event of the table: steps that lead to it (after a setup that leaves
// known fields behind), and the fields afterwards. Steps: "open FILE [TYPE]"
// and "save FILE [TYPE]" answer the next dialog, "msg M" sends M, "run M"
// sends M and runs the deferred work. '@' stands for the folder.
struct field_case {
    const char *event;
    const char *box_args; // null: a named box that skips the load at creation
    strings steps;
    const char *name;
    bool path_is_folder; // else 0
    uint32_t type;
    short binary;
};

} // namespace

TEST_F(files, file_fields_after_each_event) {
    temp_dir dir;
    cwd_guard in(dir.path);
    put(dir.at("fld_t.txt"), "1 , x ;");
    {
        void *bb = binbuf_new();
        binbuf_vinsert(bb, "sl", gensym(","), 1L); // any atoms will do
        for (const char *file : {"fld_b.kelb", "fld_c.kelb"})
            binbuf_write(bb, file, kel::path_id_of(dir.path), 1);
        freeobject(bb);
    }
    std::filesystem::create_directory(dir.at("sub"));
    const uint32_t T = KEL_TYPE_TEXT, K = KEL_TYPE_KELB;
    // A dialog read of the binary file leaves every field set and binary 1.
    const strings bin = {"open @/fld_b.kelb", "run read"};
    auto after = [](strings first, const strings &then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    const std::vector<field_case> cases = {
        {"read with a name", nullptr, after(bin, {"msg read @/fld_t.txt"}), "@/fld_t.txt", false, 0, 1},
        {"write with a name", nullptr, after(bin, {"msg write @/fld_w.txt"}), "@/fld_w.txt", false, 0, 1},
        {"requests without a name", nullptr, after(bin, {"msg read", "msg write", "msg readagain", "msg writeagain"}),
         "fld_b.kelb", true, K, 1},
        {"open dialog cancelled", nullptr, after(bin, {"run read"}), "fld_b.kelb", true, K, 1},
        {"open dialog, binary file", nullptr, bin, "fld_b.kelb", true, K, 1},
        {"open dialog, text file", nullptr, after(bin, {"open @/fld_t.txt", "run read"}), "fld_t.txt", true, T, 0},
        {"open dialog, file unreadable", nullptr, {"open @/fld_gone.txt", "run read"}, "fld_gone.txt", true, T, 0},
        {"named read, not found", nullptr, after(bin, {"run read @/fld_none.txt"}), "", false, 0, 1},
        {"named read, found", nullptr, after(bin, {"run read @/fld_t.txt"}), "fld_t.txt", true, T, 1},
        {"named read, path known", nullptr, {"save @/fld_w.kelb kelb", "run write", "run readagain"},
         "fld_w.kelb", true, K, 2},
        {"save dialog cancelled", nullptr, after(bin, {"run write"}), "fld_b.kelb", true, K, 1},
        {"save dialog, binary", nullptr, {"save @/fld_w.kelb kelb", "run write"}, "fld_w.kelb", true, K, 2},
        {"save dialog, text", nullptr, after(bin, {"save @/fld_w.txt TEXT", "run write"}), "fld_w.txt", true, T, 0},
        {"save dialog, write fails", nullptr, after(bin, {"save @/sub TEXT", "run write"}), "sub", true, T, 0},
        {"named write", nullptr, after(bin, {"run write @/fld_w.txt"}), "@/fld_w.txt", false, 0, 1},
        {"named write again, override", nullptr,
         {"open @/fld_c.kelb", "run read", "msg filetype TEXT", "run writeagain"}, "fld_c.kelb", true, K, 1},
        {"creation, text file found", "fld_t.txt", {}, "fld_t.txt", true, T, 0},
        {"creation, binary file found", "fld_b.kelb", {}, "fld_b.kelb", true, K, 1},
        {"creation, no file", "fld_none.txt", {}, "", false, 0, 0},
    };
    int made = 0;
    for (const field_case &c : cases) {
        SCOPED_TRACE(c.event);
        std::string args = c.box_args ? c.box_args : "fld" + std::to_string(made) + " 1";
        made++;
        kel_object *box = make("a", args);
        ASSERT_NE(box, nullptr);
        for (const std::string &raw : c.steps) {
            std::string s = in_dir(raw, dir.path);
            std::string verb = s.substr(0, s.find(' '));
            std::string rest = s.substr(verb.size() + 1);
            if (verb == "open" || verb == "save") {
                std::string file = rest.substr(0, rest.find(' '));
                std::string type = rest.size() > file.size() ? rest.substr(file.size() + 1) : "";
                kel::dialog_answer a{file, type == "kelb" ? K : type == "TEXT" ? T : 0};
                (verb == "open" ? harness::rec().open_answers : harness::rec().save_answers).push_back(a);
            } else {
                harness::send(box, rest);
                if (verb == "run")
                    kel::pump();
            }
        }
        const file_fields expected{in_dir(c.name, dir.path), c.path_is_folder ? kel::path_id_of(dir.path) : (short)0,
                                   c.type, c.binary};
        EXPECT_EQ(fields_of(box), expected);
        free_box(box);
        kel::pump();
        harness::take();
    }
}

// Two requests before the worker runs: both workers carry out the later.
TEST_F(files, workers_take_the_request_as_they_find_it) {
    temp_dir dir;
    put(dir.at("a.txt"), "1 , a ;");
    put(dir.at("b.txt"), "1 , b ; 2 , b ;");
    kel_object *a = make("a", "f13 1");
    harness::send(a, "read " + dir.at("a.txt"));
    harness::send(a, "read " + dir.at("b.txt"));
    kel::pump();
    EXPECT_EQ(harness::take(), (strings{"post: vark: finished, 2 lines", "a.2: bang",
                                        "post: vark: finished, 2 lines", "a.2: bang"}));
}

// A read and a write in one chain both carry out the write's request: when
// its file is not there yet the read finds none and says so, and the write
// still makes it, under the name it was given; readagain then reads it.
TEST_F(files, a_read_then_a_write_in_one_chain_make_the_written_file) {
    temp_dir dir;
    put(dir.at("a.txt"), "1 , a ;");
    const std::string g = dir.at("g.txt");
    kel_object *a = make("a", "f14 1");
    harness::send(a, "store 1 kept");
    harness::send(a, "read " + dir.at("a.txt"));
    harness::send(a, "write " + g);
    kel::pump();
    EXPECT_EQ(harness::take(), (strings{"error: vark: can't find file " + g}));
    EXPECT_EQ(file_atoms(g), text_atoms("1 , kept ;"));
    EXPECT_EQ(fields_of(a), (file_fields{g, 0, 0, 0}));
    EXPECT_EQ(run(a, "readagain"), (strings{"post: vark: finished, 1 lines", "a.2: bang"}));
    // Alone, a read of a missing file still forgets the name.
    EXPECT_EQ(run(a, "read " + dir.at("none.txt")), (strings{"error: vark: can't find file " + dir.at("none.txt")}));
    EXPECT_EQ(fields_of(a), (file_fields{"", 0, 0, 0}));
}

// ---- loading at creation ------------------------------------------------------------

TEST_F(files_at_creation, named_box_loads_its_file_and_bangs_later) {
    temp_dir dir;
    put(dir.at("ledg.txt"), "1 , x ; 2 , y ;");
    cwd_guard in(dir.path);
    harness::take();
    kel_object *a = make("a", "ledg.txt");
    EXPECT_EQ(harness::take(), (strings{"post: vark: finished, 2 lines"}));
    harness::send(a, "2");
    EXPECT_EQ(harness::take(), (strings{"a.1: int 2", "a.0: symbol y"}));
    // A second box joins before the bang: no search, and it bangs too.
    make("b", "ledg.txt");
    EXPECT_EQ(harness::take(), strings{});
    kel::pump();
    EXPECT_EQ(harness::take(), (strings{"b.2: bang", "a.2: bang"}));
    kel::pump();
    EXPECT_EQ(harness::take(), strings{});
}

// Also for a box name that holds a folder: the ledger remembers the file's
// own name with its folder's path, so the same file is read and written.
TEST_F(files_at_creation, readagain_uses_the_file_found) {
    for (const std::string name : {"ledg2.txt", "sub2/ledg2.txt"}) {
        SCOPED_TRACE(name);
        temp_dir dir, elsewhere;
        std::filesystem::create_directory(dir.at("sub2"));
        put(dir.at(name), "1 , x ;");
        kel_object *a;
        {
            cwd_guard in(dir.path);
            a = make("a", name);
            kel::pump();
        }
        put(dir.at(name), "1 , again ;");
        cwd_guard in(elsewhere.path);
        EXPECT_EQ(run(a, "readagain"), (strings{"post: vark: finished, 1 lines", "a.2: bang"}));
        EXPECT_EQ(run(a, "1"), (strings{"a.1: int 1", "a.0: symbol again"}));
        harness::send(a, "store 2 y");
        EXPECT_EQ(run(a, "writeagain"), strings{});
        EXPECT_EQ(file_atoms(dir.at(name)), text_atoms("1 , again ; 2 , y ;"));
        free_box(a);
    }
}

TEST_F(files_at_creation, binary_file_found_is_written_back_binary) {
    temp_dir dir;
    kel_object *w = make("w", "writer 1");
    harness::send(w, "store 1 x");
    harness::rec().save_answers.push_back({dir.at("bin.kelb"), KEL_TYPE_KELB});
    run(w, "write");
    free_box(w);
    cwd_guard in(dir.path);
    harness::take();
    kel_object *a = make("a", "bin.kelb");
    EXPECT_EQ(harness::take(), (strings{"post: vark: finished, 1 lines"}));
    harness::send(a, "store 2 y");
    run(a, "writeagain");
    EXPECT_TRUE(is_binary(dir.at("bin.kelb")));
    EXPECT_EQ(file_atoms(dir.at("bin.kelb")), text_atoms("1 , x ; 2 , y ;"));
}

TEST_F(files_at_creation, no_file_or_skip_loads_nothing) {
    temp_dir dir;
    put(dir.at("skipped.txt"), "1 , x ;");
    cwd_guard in(dir.path);
    harness::take();
    kel_object *a = make("a", "nofile.txt");
    EXPECT_EQ(harness::take(), (strings{"post: vark: no file nofile.txt"}));
    kel::pump();
    EXPECT_EQ(harness::take(), strings{});
    kel_object *b = make("b", "skipped.txt 7");
    harness::send(b, "length");
    EXPECT_EQ(harness::take(), (strings{"b.0: int 0"}));
    kel::pump();
    EXPECT_EQ(harness::take(), strings{});
    // No file was found: the fields are the initial ones and writeagain asks.
    EXPECT_EQ(run(a, "writeagain"), (strings{"dialog: save TEXT kelb -> cancel"}));
}

// ---- the read-done broadcast --------------------------------------------------------

namespace {

class read_done : public files {
  protected:
    // Boxes a, b and c on the ledger `name` (made through the fixture), and
    // a file in.txt for them to read.
    struct three_boxes {
        temp_dir dir;
        kel_object *a, *b, *c;
        three_boxes(read_done &fixture, const std::string &name) {
            put(dir.at("in.txt"), "1 , x ;");
            a = fixture.make("a", name + " 1");
            b = fixture.make("b", name + " 1");
            c = fixture.make("c", name + " 1");
        }
        strings read() {
            harness::take();
            harness::send(a, "read " + dir.at("in.txt"));
            kel::pump();
            return only(harness::take(), "");
        }
    };
};

} // namespace

TEST_F(read_done, every_bound_box_bangs_most_recent_first) {
    three_boxes t(*this, "rd1");
    EXPECT_EQ(t.read(), (strings{"post: vark: finished, 1 lines", "c.2: bang", "b.2: bang", "a.2: bang"}));
}

TEST_F(read_done, reaction_frees_a_box_still_due) {
    three_boxes t(*this, "rd2");
    harness::react(t.c, 2, [&] { free_box(t.b); });
    EXPECT_EQ(t.read(), (strings{"post: vark: finished, 1 lines", "c.2: bang", "a.2: bang"}));
}

TEST_F(read_done, reaction_frees_the_ledger) {
    three_boxes t(*this, "rd3");
    make("o", "rd3other 1"); // where c goes
    harness::react(t.c, 2, [&] {
        free_box(t.a);
        free_box(t.b);
        harness::send(t.c, "refer rd3other");
    });
    EXPECT_EQ(t.read(), (strings{"post: vark: finished, 1 lines", "c.2: bang"}));
    // The ledger and its name are gone: a new box on the name starts empty.
    kel_object *fresh = make("f", "rd3 1");
    harness::send(fresh, "length");
    EXPECT_EQ(harness::take(), (strings{"f.0: int 0"}));
}

TEST_F(read_done, reaction_refers_boxes_away_and_back) {
    three_boxes t(*this, "rd4");
    make("o", "rd4other 1"); // where b and a go
    harness::react(t.c, 2, [&] {
        harness::send(t.b, "refer rd4other"); // b is no longer bound
        harness::send(t.a, "refer rd4other");
        harness::send(t.a, "refer rd4");      // a is bound again when its turn comes
        make("l", "rd4 1");                   // not bound when the read ended
    });
    EXPECT_EQ(t.read(), (strings{"post: vark: finished, 1 lines", "c.2: bang", "a.2: bang"}));
}

// A request made while the boxes bang is the one carried out next: the read
// that ended has recorded its file before the first bang.
TEST_F(read_done, reaction_makes_a_new_request) {
    three_boxes t(*this, "rd6");
    put(t.dir.at("other.txt"), "1 , o ; 2 , p ;");
    harness::react(t.c, 2, [&] {
        harness::rec().reactions.erase({t.c, 2});
        harness::send(t.b, "read " + t.dir.at("other.txt"));
    });
    EXPECT_EQ(t.read(), (strings{"post: vark: finished, 1 lines", "c.2: bang", "b.2: bang", "a.2: bang",
                                 "post: vark: finished, 2 lines", "c.2: bang", "b.2: bang", "a.2: bang"}));
    EXPECT_EQ(run(t.a, "readagain"), (strings{"post: vark: finished, 2 lines", "c.2: bang", "b.2: bang", "a.2: bang"}));
}

// Each bang under the lockout, and the state found before it given back
// afterwards, whichever it was.
TEST_F(read_done, bangs_under_the_lockout) {
    three_boxes t(*this, "rd5");
    strings seen;
    harness::react(t.b, 2, [&] {
        long was = lockout_set(0);
        seen.push_back("lockout " + std::to_string(was));
        lockout_set(was);
    });
    for (long before : {0L, 1L}) {
        SCOPED_TRACE(before);
        seen.clear();
        harness::take();
        harness::send(t.a, "read " + t.dir.at("in.txt"));
        lockout_set(before);
        kel::pump();
        long after = lockout_set(0);
        EXPECT_EQ(seen, (strings{"lockout 1"}));
        EXPECT_EQ(after, before);
    }
}
