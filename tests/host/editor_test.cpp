// Editor windows: text, titles and events, the close protocol for each
// answer, saving, discarding, and owners or windows that go while the host
// is inside a call to the owner.
#include "kel_driver.h"
#include "files_fixture.h"
#include "runtime/objects.h"
#include "runtime/classes.h"

#include <cstdio>
#include <cstring>
#include <functional>

using files_fixture::answering_frontend;

namespace {

// A test owner: asks like a module does (result 3 after answers 1 and 2,
// 4 after 3) and logs what the editor sends it. Hooks run inside the rows.
struct owner_obj {
    kel_object head;
    void *editor;
    bool frees_editor; // its free routine frees the editor, as a module's would
};

std::vector<std::string> owner_log;
std::function<void(owner_obj *)> in_okclose, in_edclose, in_edsave;
bool okclose_sets_result = true;

std::string handle_text(char **text, long length) {
    EXPECT_NE(text, nullptr);
    EXPECT_GE(sysmem_handlesize(text), length);
    return std::string(*text, static_cast<size_t>(length));
}

void owner_okclose(owner_obj *x, char *prompt, short *result) {
    owner_log.push_back("okclose " + std::to_string(*result));
    kel_window *w = ed_window(x->editor);
    std::snprintf(prompt, KEL_PROMPT_CHARS, "Store \xD2%s\xD3?", wind_gettitle(w));
    short answer = wind_advise(w, prompt);
    owner_log.push_back("answer " + std::to_string(answer));
    if (okclose_sets_result)
        *result = answer == 3 ? 4 : 3;
    if (in_okclose)
        in_okclose(x);
}

void owner_edclose(owner_obj *x, char **text, long length) {
    owner_log.push_back("edclose " + handle_text(text, length));
    x->editor = nullptr;
    if (in_edclose)
        in_edclose(x);
}

short owner_edsave(owner_obj *x, char **text, long length) {
    owner_log.push_back("edsave " + handle_text(text, length));
    if (in_edsave)
        in_edsave(x);
    return 0;
}

void owner_free(owner_obj *x) {
    owner_log.push_back("free");
    if (x->frees_editor && x->editor)
        freeobject(x->editor);
}

kel_class *owner_class() {
    static kel_class *cls = [] {
        kel_class *c = kel::class_new_internal("", sizeof(owner_obj),
                                               reinterpret_cast<kel_method>(owner_free), true);
        kel::class_add_row(c, "okclose", reinterpret_cast<kel_method>(owner_okclose), {KEL_HOST_ONLY});
        kel::class_add_row(c, "edclose", reinterpret_cast<kel_method>(owner_edclose), {KEL_HOST_ONLY});
        kel::class_add_row(c, "edsave", reinterpret_cast<kel_method>(owner_edsave), {KEL_HOST_ONLY});
        return c;
    }();
    return cls;
}

struct editor_test : ::testing::Test {
    answering_frontend fe;
    owner_obj *owner = nullptr;
    int n = 0; // the window's number

    void SetUp() override {
        kel::set_frontend(&fe);
        owner_log.clear();
        in_okclose = in_edclose = in_edsave = nullptr;
        okclose_sets_result = true;
        owner = make_owner(true);
        n = open_window(owner, "first text");
    }
    void TearDown() override {
        if (owner && kel::object_alive(owner))
            freeobject(owner);
        in_okclose = in_edclose = in_edsave = nullptr;
        kel::set_frontend(nullptr);
    }

    owner_obj *make_owner(bool frees_editor) {
        auto *x = static_cast<owner_obj *>(newobject(owner_class()));
        x->frees_editor = frees_editor;
        return x;
    }

    // Makes the owner's editor with a title and text; its window's number.
    int open_window(owner_obj *x, const std::string &text) {
        x->editor = ed_new(x);
        EXPECT_NE(x->editor, nullptr);
        std::string last = fe.events.empty() ? "" : fe.events.back();
        EXPECT_EQ(last.rfind("opened ", 0), 0u) << last;
        int number = std::stoi(last.substr(std::strlen("opened ")));
        wind_settitle(ed_window(x->editor), "notes", 0);
        kel_handle h = sysmem_newhandle(static_cast<long>(text.size()));
        std::memcpy(*h, text.data(), text.size());
        ed_settext(x->editor, h, static_cast<long>(text.size()));
        sysmem_freehandle(h);
        return number;
    }

    std::string ev(const std::string &what) const { return what + " " + std::to_string(n); }
};

TEST_F(editor_test, window_shows_title_and_a_copy_of_the_text) {
    EXPECT_EQ(fe.events, (std::vector<std::string>{ev("opened"), ev("title") + " notes",
                                                   ev("text") + " first text"}));
    kel_window *w = ed_window(owner->editor);
    EXPECT_TRUE(kel::window_exists(n));
    EXPECT_EQ(wind_isvisible(w), 1);
    EXPECT_STREQ(wind_gettitle(w), "notes");
    EXPECT_EQ(kel::window_title(n), "notes");
    EXPECT_EQ(kel::window_text(n), "first text");
    fe.events.clear();
    ed_vis(owner->editor);
    wind_filename(w, "scores.txt", path_getdefault(), 0);
    EXPECT_EQ(fe.events, (std::vector<std::string>{ev("front"), ev("file") + " scores.txt"}));
    EXPECT_EQ(kel::window_title(n), "scores.txt");

    // Windows are numbered in the order made.
    owner_obj *other = make_owner(true);
    EXPECT_EQ(open_window(other, ""), n + 1);
    freeobject(other);
}

// The close protocol for each answer. Unmodified windows close without a
// question; answer 3 keeps the window open and modified.
TEST_F(editor_test, close_protocol_for_each_answer) {
    struct row {
        bool typed;
        std::optional<short> answer; // absent: the front end answers
        short frontend_answer;
        std::vector<std::string> log;
        bool closes;
    } rows[] = {
        {false, 1, 0, {"edclose first text"}, true},
        {true, 1, 0, {"okclose 0", "answer 1", "edclose typed"}, true},
        {true, 2, 0, {"okclose 0", "answer 2", "edclose typed"}, true},
        {true, 3, 0, {"okclose 0", "answer 3"}, false},
        {true, std::nullopt, 2, {"okclose 0", "answer 2", "edclose typed"}, true},
        {true, std::nullopt, 3, {"okclose 0", "answer 3"}, false},
        {true, 9, 0, {"okclose 0", "answer 3"}, false}, // out of range counts as cancel
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.log.back());
        if (!kel::window_exists(n)) {
            owner = make_owner(true);
            n = open_window(owner, "first text");
        }
        if (r.typed)
            kel::window_type(n, "typed");
        owner_log.clear();
        fe.events.clear();
        fe.questions.clear();
        if (!r.answer)
            fe.answers.push_back(r.frontend_answer);
        void *ed = owner->editor;
        EXPECT_TRUE(kel::window_close(n, r.answer));
        EXPECT_EQ(owner_log, r.log);
        EXPECT_EQ(kel::window_exists(n), !r.closes);
        EXPECT_EQ(fe.questions.size(), r.answer ? 0u : 1u);
        if (!r.answer) {
            EXPECT_EQ(fe.questions[0], "Store \xE2\x80\x9Cnotes\xE2\x80\x9D?");
        }
        if (r.closes) {
            EXPECT_EQ(fe.events.back(), ev("closed"));
            EXPECT_EQ(kel::object_record(ed), nullptr); // the host freed the editor
            EXPECT_FALSE(kel::window_close(n, 1));
        } else {
            EXPECT_EQ(kel::window_text(n), "typed");
            // Still modified: the next close asks again.
            owner_log.clear();
            EXPECT_TRUE(kel::window_close(n, 3));
            EXPECT_EQ(owner_log.front(), "okclose 0");
        }
    }
}

// An owner that leaves the result at 0 lets the window close.
TEST_F(editor_test, result_left_at_zero_closes) {
    okclose_sets_result = false;
    kel::window_type(n, "x");
    EXPECT_TRUE(kel::window_close(n, 3));
    EXPECT_EQ(owner_log, (std::vector<std::string>{"okclose 0", "answer 3", "edclose x"}));
    EXPECT_FALSE(kel::window_exists(n));
}

TEST_F(editor_test, save_sends_the_text_and_clears_modified) {
    kel::window_type(n, "edited ; text");
    EXPECT_TRUE(kel::window_save(n));
    EXPECT_EQ(owner_log, std::vector<std::string>{"edsave edited ; text"});
    owner_log.clear();
    EXPECT_TRUE(kel::window_close(n, 1)); // unmodified: no question
    EXPECT_EQ(owner_log, std::vector<std::string>{"edclose edited ; text"});

    EXPECT_FALSE(kel::window_save(n));
    EXPECT_FALSE(kel::window_type(n, "x"));
}

// ed_settext copies and leaves the window unmodified.
TEST_F(editor_test, set_text_copies_and_clears_modified) {
    kel::window_type(n, "typed");
    kel_handle h = sysmem_newhandle(3);
    std::memcpy(*h, "abc", 3);
    ed_settext(owner->editor, h, 100); // a length past the handle is cut to it
    std::memcpy(*h, "zzz", 3);
    sysmem_freehandle(h);
    EXPECT_EQ(kel::window_text(n), "abc");
    EXPECT_TRUE(kel::window_close(n, 3));
    EXPECT_EQ(owner_log, std::vector<std::string>{"edclose abc"});
}

// freeobject on the editor discards the window without asking; whatever
// still points at it finds it gone.
TEST_F(editor_test, freeing_the_editor_discards_without_asking) {
    kel::window_type(n, "unsaved");
    kel_window *w = ed_window(owner->editor);
    fe.events.clear();
    freeobject(owner->editor);
    owner->editor = nullptr;
    EXPECT_TRUE(owner_log.empty());
    EXPECT_EQ(fe.events, std::vector<std::string>{ev("closed")});
    EXPECT_FALSE(kel::window_exists(n));
    EXPECT_EQ(wind_isvisible(w), 0);
    EXPECT_STREQ(wind_gettitle(w), "");
    wind_close(w);
    wind_settitle(w, "late", 0);
    EXPECT_FALSE(kel::window_close(n, 1));
    EXPECT_TRUE(owner_log.empty());
}

// wind_close from the system goes the same way as the user's close.
TEST_F(editor_test, system_close_asks_like_the_user) {
    kel::window_type(n, "t");
    fe.answers.push_back(1);
    wind_close(ed_window(owner->editor));
    EXPECT_EQ(owner_log, (std::vector<std::string>{"okclose 0", "answer 1", "edclose t"}));
    EXPECT_FALSE(kel::window_exists(n));
}

// ---- re-entrancy: run these under the sanitizers -------------------------------------

TEST_F(editor_test, owner_freed_during_okclose_gets_nothing_more) {
    for (bool frees_editor : {true, false}) {
        SCOPED_TRACE(frees_editor);
        if (!owner || !kel::object_alive(owner)) {
            owner = make_owner(frees_editor);
            n = open_window(owner, "text");
        }
        owner->frees_editor = frees_editor;
        kel::window_type(n, "t");
        owner_log.clear();
        in_okclose = [](owner_obj *x) { freeobject(x); };
        EXPECT_TRUE(kel::window_close(n, 2));
        in_okclose = nullptr;
        EXPECT_EQ(owner_log, (std::vector<std::string>{"okclose 0", "answer 2", "free"}));
        EXPECT_FALSE(kel::window_exists(n));
        owner = nullptr;
    }
}

TEST_F(editor_test, window_freed_during_owner_calls) {
    // During edsave.
    in_edsave = [](owner_obj *x) {
        freeobject(x->editor);
        x->editor = nullptr;
    };
    kel::window_type(n, "a");
    EXPECT_TRUE(kel::window_save(n));
    EXPECT_FALSE(kel::window_exists(n));
    in_edsave = nullptr;

    // During okclose: nothing is left to close.
    n = open_window(owner, "b");
    kel::window_type(n, "b2");
    owner_log.clear();
    in_okclose = [](owner_obj *x) {
        freeobject(x->editor);
        x->editor = nullptr;
    };
    EXPECT_TRUE(kel::window_close(n, 1));
    EXPECT_EQ(owner_log, (std::vector<std::string>{"okclose 0", "answer 1"}));
    in_okclose = nullptr;

    // During edclose, the owner frees the editor itself: freed once.
    void *ed = nullptr;
    n = open_window(owner, "c");
    ed = owner->editor;
    in_edclose = [ed](owner_obj *) { freeobject(ed); };
    EXPECT_TRUE(kel::window_close(n, 1));
    EXPECT_EQ(kel::object_record(ed), nullptr);
    in_edclose = nullptr;

    // During edclose, the owner frees itself.
    n = open_window(owner, "d");
    in_edclose = [](owner_obj *x) { freeobject(x); };
    EXPECT_TRUE(kel::window_close(n, 1));
    EXPECT_EQ(owner_log.back(), "free");
    owner = nullptr;
}

// A close asked for while one is asking the owner is refused; the first
// goes on once.
TEST_F(editor_test, nested_close_is_refused) {
    kel::window_type(n, "t");
    in_okclose = [this](owner_obj *x) {
        EXPECT_FALSE(kel::window_close(n, 1));
        wind_close(ed_window(x->editor));
        EXPECT_TRUE(kel::window_type(n, "typed inside"));
    };
    EXPECT_TRUE(kel::window_close(n, 1));
    EXPECT_EQ(owner_log, (std::vector<std::string>{"okclose 0", "answer 1", "edclose typed inside"}));
}

// An owner freed without freeing its editor leaves a window that closes
// and saves without reaching it.
TEST_F(editor_test, window_outliving_its_owner) {
    owner->frees_editor = false;
    freeobject(owner);
    owner = nullptr;
    owner_log.clear();
    EXPECT_TRUE(kel::window_exists(n));
    EXPECT_TRUE(kel::window_type(n, "orphan"));
    EXPECT_FALSE(kel::window_save(n));
    fe.events.clear();
    EXPECT_TRUE(kel::window_close(n, std::nullopt));
    EXPECT_TRUE(owner_log.empty());
    EXPECT_TRUE(fe.questions.empty());
    EXPECT_EQ(fe.events, std::vector<std::string>{ev("closed")});
}

TEST_F(editor_test, editor_needs_a_live_owner) {
    int local = 0;
    EXPECT_EQ(ed_new(&local), nullptr);
    EXPECT_EQ(ed_new(nullptr), nullptr);
    EXPECT_EQ(ed_window(&local), nullptr);
    ed_vis(&local); // not an editor: nothing happens
    EXPECT_EQ(fe.errors().size(), 2u);
}

} // namespace
