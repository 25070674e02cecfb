// Saving patchers to files and loading them back: boxes, names, records,
// connections; damaged files; names that are taken.
#include "kel_own.h"
#include "files_fixture.h"
#include "hang_guard.h"
#include "runtime/objects.h"
#include "runtime/classes.h"
#include "runtime/outlets.h"
#include "runtime/patchers.h"

#include <cstring>
#include <sys/stat.h>

using files_fixture::files_test;
using files_fixture::read_file;
using files_fixture::write_file;

namespace {

// A test class that keeps the messages it gets and saves them back as "#T"
// records after its creation record, like a store that saves its contents.
struct keeper_obj {
    kel_object head;
    kel_symbol *tag;
    void *patcher; // the thing of "#P" while it was made
    std::vector<std::string> *got;
};

kel_class *keeper_cls = nullptr, *plain_cls = nullptr, *rogue_cls = nullptr;

void *keeper_new(kel_symbol *tag) {
    auto *x = static_cast<keeper_obj *>(newobject(keeper_cls));
    x->tag = tag;
    x->patcher = gensym("#P")->s_thing;
    x->got = new std::vector<std::string>;
    outlet_new(x, nullptr);
    outlet_new(x, nullptr);
    gensym("#T")->s_thing = &x->head;
    return x;
}

void keeper_free(keeper_obj *x) { delete x->got; }

void keeper_anything(keeper_obj *x, kel_symbol *sel, short argc, kel_atom *argv) {
    x->got->push_back(kel::message_to_text(sel, {argv, static_cast<size_t>(argc)}));
    patcher_dirty(x->patcher);
}

void keeper_int(keeper_obj *x, long v) {
    x->got->push_back("int " + std::to_string(v));
    patcher_dirty(x->patcher);
}

void keeper_list(keeper_obj *x, kel_symbol *sel, short argc, kel_atom *argv) {
    keeper_anything(x, sel, argc, argv);
}

void keeper_save(keeper_obj *x, void *bb) {
    if (x->tag && x->tag->s_name[0])
        binbuf_vinsert(bb, "sss", gensym("#N"), gensym("test_keeper"), x->tag);
    else
        binbuf_vinsert(bb, "ss", gensym("#N"), gensym("test_keeper"));
    // Each message got comes back as a "#T" record.
    for (const std::string &m : *x->got) {
        std::vector<kel_atom> atoms = kel::text_to_atoms(m);
        size_t skip = 0;
        if (!atoms.empty() && atoms[0].a_type == KEL_SYMBOL &&
            (std::strcmp(atoms[0].a_w.w_sym->s_name, "int") == 0 ||
             std::strcmp(atoms[0].a_w.w_sym->s_name, "list") == 0))
            skip = 1; // numbers lead the record themselves
        kel_atom t = kel::atom_sym("#T");
        binbuf_append(bb, nullptr, 1, &t);
        binbuf_insert(bb, nullptr, static_cast<short>(atoms.size() - skip), atoms.data() + skip);
    }
}

// A box that writes a record of the host's own.
void rogue_save(kel_object *, void *bb) {
    binbuf_vinsert(bb, "ss", gensym("#N"), gensym("test_rogue"));
    binbuf_vinsert(bb, "ss", gensym("#H"), gensym("connect"));
}

void classes_setup() {
    if (keeper_cls)
        return;
    setup(&keeper_cls, reinterpret_cast<kel_method>(keeper_new),
          reinterpret_cast<kel_method>(keeper_free), sizeof(keeper_obj), nullptr, KEL_OPT_SYMBOL, 0);
    addint(reinterpret_cast<kel_method>(keeper_int));
    addmess(reinterpret_cast<kel_method>(keeper_list), "list", KEL_ANY, 0);
    addmess(reinterpret_cast<kel_method>(keeper_anything), "anything", KEL_ANY, 0);
    addmess(reinterpret_cast<kel_method>(keeper_save), "save", KEL_HOST_ONLY, 0);
    kel::class_set_name(keeper_cls, "test_keeper");
    // No save row: saved from its creation arguments.
    plain_cls = kel::class_new_internal("test_plain", sizeof(kel_object), nullptr, false);
    rogue_cls = kel::class_new_internal("test_rogue", sizeof(kel_object), nullptr, false);
    kel::class_add_row(rogue_cls, "save", reinterpret_cast<kel_method>(rogue_save), {KEL_HOST_ONLY});
}

struct patcher_test : files_test {
    void SetUp() override {
        files_test::SetUp();
        classes_setup();
    }
    void TearDown() override {
        // Close what the test made, newest first.
        std::vector<kel::patcher *> all = kel::patchers_all();
        for (kel::patcher *p : all)
            if (p->name.rfind("t_", 0) == 0)
                kel::patcher_close(p);
        files_test::TearDown();
    }
};

kel_object *make(const std::string &name, const std::string &cls, const std::string &args) {
    std::vector<kel_atom> a = kel::text_to_atoms(args);
    return kel::box_new(name, cls, a);
}

void send(kel_object *box, const std::string &text) {
    std::vector<kel_atom> a = kel::text_to_atoms(text);
    kel::box_send_atoms(box, a);
}

// What a patcher holds, as text: each box's class, name, creation
// arguments and messages kept, then its connections by box position.
std::vector<std::string> describe(const kel::patcher *p) {
    std::vector<std::string> out;
    for (kel_object *box : p->boxes) {
        const kel::object_rec *rec = kel::object_record(box);
        std::string line = std::string(kel::box_class_name(box)) + " [" +
                           std::string(kel::box_name(box)) + "] " +
                           kel::atoms_to_text(rec->box_args);
        if (rec->cls == keeper_cls)
            for (const std::string &m : *reinterpret_cast<keeper_obj *>(box)->got)
                line += " | " + m;
        out.push_back(line);
    }
    for (size_t i = 0; i < p->boxes.size(); i++) {
        const kel::object_rec *rec = kel::object_record(p->boxes[i]);
        for (size_t o = 0; o < rec->outlets.size(); o++)
            for (const kel::connection &c : rec->outlets[o]->links) {
                auto j = std::find(p->boxes.begin(), p->boxes.end(), c.to) - p->boxes.begin();
                out.push_back("connect " + std::to_string(i) + " " + std::to_string(o) + " " +
                              std::to_string(j) + " " + std::to_string(c.inlet));
            }
    }
    return out;
}

TEST_F(patcher_test, saved_and_loaded_gives_the_same_patcher) {
    kel::patcher *orig = kel::patcher_select("t_orig");
    kel_object *a = make("a", "test_keeper", "notes");
    kel_object *b = make("", "test_keeper", "");
    kel_object *c = make("c", "test_plain", "5 \"two words\" 2.5");
    kel_object *d = make("d", "test_keeper", "");
    ASSERT_TRUE(a && b && c && d);
    send(a, "5 1 2.5 foo");
    send(a, "store bar 7");
    send(a, "9");
    send(d, "flags 1 0");
    ASSERT_TRUE(kel::box_connect(a, 0, b, 0));
    ASSERT_TRUE(kel::box_connect(a, 1, d, 0));
    ASSERT_TRUE(kel::box_connect(a, 0, d, 0));
    ASSERT_TRUE(kel::box_connect(d, 1, a, 0));
    ASSERT_TRUE(kel::patcher_is_modified(orig));
    std::string why;
    ASSERT_TRUE(kel::patcher_save(orig, "p.kelp", &why)) << why;
    EXPECT_FALSE(kel::patcher_is_modified(orig));

    ASSERT_TRUE(kel::patcher_load("p.kelp", "t_copy", &why)) << why;
    kel::patcher *copy = kel::patcher_current();
    ASSERT_EQ(kel::patcher_name(copy), "t_copy");
    EXPECT_EQ(describe(copy), describe(orig));
    EXPECT_EQ(describe(copy), (std::vector<std::string>{
                                  "test_keeper [a] notes | list 5 1 2.5 foo | store bar 7 | int 9",
                                  "test_keeper [] ",
                                  "test_plain [c] 5 \"two words\" 2.5",
                                  "test_keeper [d]  | flags 1 0",
                                  "connect 0 0 1 0",
                                  "connect 0 0 3 0",
                                  "connect 0 1 3 0",
                                  "connect 3 1 0 0",
                              }));
    // "#P" was the patcher being loaded; its marks were dropped.
    auto *ka = reinterpret_cast<keeper_obj *>(copy->boxes[0]);
    EXPECT_EQ(kel::patcher_of_object(ka->patcher), copy);
    EXPECT_FALSE(kel::patcher_is_modified(copy));
    EXPECT_TRUE(fe.errors().empty()) << fe.errors().front();

    // Saving the copy writes the very same file.
    ASSERT_TRUE(kel::patcher_save(copy, "q.kelp", &why)) << why;
    EXPECT_EQ(read_file(dir / "work/q.kelp"), read_file(dir / "work/p.kelp"));
    EXPECT_FALSE(kel::patcher_load("q.kelp", "t_copy", &why)); // the name is in use
    EXPECT_NE(why.find("t_copy"), std::string::npos);
}

// Files that break the format stop the load at the faulty line, naming the
// file and the line; the boxes made before stay.
TEST_F(patcher_test, damaged_files_stop_at_the_line) {
    struct row {
        const char *what;
        std::string text;
        long line;
        size_t boxes;
        bool made = true; // false: refused before a patcher was made
    } rows[] = {
        {"unknown record", "#N test_keeper ;\n#T 1 ;\n#Q x ;\n#N test_keeper ;\n", 3, 1},
        {"not a symbol first", "#N test_keeper ;\n5 , 6 ;\n", 2, 1},
        {"class missing", "#H name x ;\n#N ;\n", 2, 0},
        {"name then no box", "#N test_keeper ;\n#H name x ;\n#T 3 ;\n", 3, 1},
        {"name at the end", "#N test_keeper ;\n#H name x ;\n", 2, 1},
        {"bad name record", "#H name 5 ;\n#N test_keeper ;\n", 1, 0},
        {"connect past the boxes", "#N test_keeper ;\n#H connect 0 0 1 0 ;\n", 2, 1},
        {"connect too short", "#N test_keeper ;\n#N test_keeper ;\n#H connect 0 0 1 ;\n", 3, 2},
        {"connect negative", "#N test_keeper ;\n#H connect 0 -1 0 0 ;\n", 2, 1},
        {"unknown host record", "#N test_keeper ;\n\n#H frob ;\n", 3, 1},
        {"record not closed", "#N test_keeper ;\n#N test_keeper", 2, 0, false},
    };
    int k = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string file = "bad" + std::to_string(k) + ".kelp";
        std::string name = "t_bad" + std::to_string(k++);
        write_file(dir / ("work/" + file), r.text);
        std::string why;
        EXPECT_FALSE(kel::patcher_load(file, name, &why));
        EXPECT_NE(why.find(file + ": line " + std::to_string(r.line) + ":"), std::string::npos) << why;
        bool made = false;
        for (kel::patcher *p : kel::patchers_all())
            if (p->name == name) {
                made = true;
                EXPECT_EQ(p->boxes.size(), r.boxes);
                EXPECT_FALSE(p->modified);
            }
        EXPECT_EQ(made, r.made);
    }
    std::string why;
    EXPECT_FALSE(kel::patcher_load("missing.kelp", "t_missing", &why));
    EXPECT_FALSE(why.empty());
}

// A FIFO named as the patcher file, which nothing writes to: refused at
// once as a file that can't be read, and no patcher is made.
TEST_F(patcher_test, a_fifo_is_refused_without_waiting) {
    hang_guard guard;
    ASSERT_EQ(mkfifo((dir / "work/pipe.kelp").c_str(), 0600), 0);
    std::string why;
    EXPECT_FALSE(kel::patcher_load("pipe.kelp", "t_pipe", &why));
    EXPECT_NE(why.find("pipe.kelp"), std::string::npos) << why;
    for (kel::patcher *p : kel::patchers_all())
        EXPECT_NE(p->name, "t_pipe");
}

// A taken name refuses the box (and the records and connections meant for
// it); a box that cannot be made gets no records meant for it; the load
// goes on.
TEST_F(patcher_test, refused_boxes_get_nothing) {
    write_file(dir / "work/dup.kelp",
               "#H name a ;\n#N test_keeper ;\n#T 1 ;\n"
               "#H name a ;\n#N test_keeper ;\n#T 2 ;\n"
               "#N no_such_class ;\n#T 3 ;\n"
               "#N test_keeper ;\n#T 4 ;\n"
               "#H connect 0 0 1 0 ;\n#H connect 0 0 3 0 ;\n#H connect 0 0 2 0 ;\n");
    std::string why;
    ASSERT_TRUE(kel::patcher_load("dup.kelp", "t_dup", &why)) << why;
    kel::patcher *p = kel::patcher_current();
    EXPECT_EQ(describe(p), (std::vector<std::string>{"test_keeper [a]  | int 1",
                                                     "test_keeper []  | int 4",
                                                     "connect 0 0 1 0"}));
    auto errors = fe.errors();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(errors[0].find("dup.kelp: line 5: box name a is taken"), std::string::npos) << errors[0];
    EXPECT_NE(errors.back().find("dup.kelp: line 7:"), std::string::npos) << errors.back();
    EXPECT_FALSE(kel::patcher_is_modified(p));
}

// A box that writes the host's own records makes the save fail; the old
// file stays whole.
TEST_F(patcher_test, save_refuses_host_records_from_boxes) {
    kel::patcher *p = kel::patcher_select("t_rogue");
    ASSERT_TRUE(make("r", "test_rogue", ""));
    write_file(dir / "work/old.kelp", "#N test_keeper ;\n");
    std::string why;
    EXPECT_FALSE(kel::patcher_save(p, "old.kelp", &why));
    EXPECT_NE(why.find("test_rogue"), std::string::npos) << why;
    EXPECT_EQ(read_file(dir / "work/old.kelp"), "#N test_keeper ;\n");

    p = kel::patcher_select("t_nowhere");
    ASSERT_TRUE(make("x", "test_plain", ""));
    EXPECT_FALSE(kel::patcher_save(p, dir / "nowhere/x.kelp", &why));
    EXPECT_FALSE(why.empty());
}

} // namespace
