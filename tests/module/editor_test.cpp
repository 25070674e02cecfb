// Tests of the editor window: one window per ledger, its title, the close
// question and its answers, text taken back, and a ledger freed under its
// window.
#include "file_fixture.h"
#include "module/store_fixture.h"
#include "object/ledger.h" // the ledger's editor
#include "object/vark.h"

#include <gtest/gtest.h>

#include <cstring>

using filefix::put;
using filefix::temp_dir;
using filefix::text_atoms;
using strings = std::vector<std::string>;

namespace {

// The number of the window that the events say was opened; 0 when none.
int opened(const strings &events) {
    for (const std::string &e : events) {
        int n = 0;
        char tail[8] = {};
        if (std::sscanf(e.c_str(), "window %d: %7s", &n, tail) == 2 && std::strcmp(tail, "open") == 0)
            return n;
    }
    return 0;
}

// Sends `open`, runs the deferred work and returns the new window's number.
int open_window(kel_object *box) {
    harness::take();
    harness::send(box, "open");
    kel::pump();
    return opened(harness::take());
}

std::string w(int n, const std::string &what) { return "window " + std::to_string(n) + ": " + what; }

// The question and its answer as the front end shows them, the quotation
// marks as UTF-8; `who` is a window number or "N" in a table of steps.
std::string ask(const std::string &who, const std::string &title, short answer) {
    return "window " + who + ": ask Store changes to \u201c" + title + "\u201d before closing? -> " +
           std::to_string(answer);
}
std::string asked(int n, const std::string &title, short answer) {
    return ask(std::to_string(n), title, answer);
}

// A host-only row of the ledger class, called as the host's editor calls it.
kel_method ledger_row(kel_object *ledger, const char *sel) {
    kel_symbol *s = gensym(sel);
    for (kel_messlist *m = ledger->o_messlist + 1; m->m_sym; m++)
        if (m->m_sym == s)
            return m->m_fun;
    return nullptr;
}

kel_handle handle_of(const std::string &bytes) {
    kel_handle h = sysmem_newhandle((long)bytes.size());
    std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// One step of a user at the window, and what it must lead to.
struct step {
    std::string action; // open, type TEXT, save, close ANSWER, message M
    strings events;     // with "N" standing for the window's number
    const char *entries; // the ledger's entries afterwards, as text
};

strings with_number(const strings &events, int n) {
    strings out;
    for (std::string e : events) {
        for (size_t at = e.find("window N"); at != std::string::npos; at = e.find("window N"))
            e.replace(at, std::strlen("window N"), "window " + std::to_string(n));
        out.push_back(e);
    }
    return out;
}

// The ledger's entries as "INDEX DATA;" per entry, read with dump: the
// file fields, which name a window, stay as they are.
std::string entries_of(kel_object *box) {
    std::string out;
    for (const std::string &e : filefix::dump(box)) {
        std::string body = e.substr(e.find(": ") + 2);
        for (const char *type : {"int ", "symbol ", "float ", "list "})
            if (body.rfind(type, 0) == 0)
                body = body.substr(std::strlen(type));
        out += body + (e.find(".1: ") != std::string::npos ? " " : ";");
    }
    return out;
}

// The entries of a text in the form entries_of gives.
std::string entries_in(std::string text) {
    std::string out;
    for (char c : text)
        if (c != ',')
            out += c;
    std::string squeezed;
    for (size_t i = 0; i < out.size(); i++) {
        if (out[i] == ' ' && (i + 1 == out.size() || out[i + 1] == ' ' || out[i + 1] == ';'))
            continue;
        if (out[i] == ' ' && !squeezed.empty() && squeezed.back() == ';')
            continue;
        squeezed += out[i];
    }
    return squeezed;
}

// Boxes made with make() are freed when the test ends, however it ended,
// and the test checks that the module gave back every block it took.
class editor : public store_test::box_test {
  protected:
    // Plays the steps at the window of a box e on ednotes holding 1 a, 2 b.
    void play(const std::vector<step> &steps);
};

void editor::play(const std::vector<step> &steps) {
    kel_object *box = make("e", "ednotes 1");
    ASSERT_NE(box, nullptr);
    harness::send(box, "1 a");
    harness::send(box, "2 b");
    int n = 0;
    for (const step &s : steps) {
        SCOPED_TRACE(s.action);
        harness::take();
        std::string verb = s.action.substr(0, s.action.find(' '));
        std::string arg = s.action.size() > verb.size() ? s.action.substr(verb.size() + 1) : "";
        if (verb == "open") {
            harness::send(box, "open");
            kel::pump();
        } else if (verb == "type") {
            EXPECT_TRUE(kel::window_type(n, arg));
        } else if (verb == "save") {
            EXPECT_TRUE(kel::window_save(n));
        } else if (verb == "close") {
            harness::rec().questions.push_back((short)std::stoi(arg));
            EXPECT_TRUE(kel::window_close(n, std::nullopt));
        } else if (verb == "message") {
            harness::send(box, arg);
        }
        strings events = harness::take();
        if (int made = opened(events))
            n = made;
        EXPECT_EQ(events, with_number(s.events, n));
        EXPECT_EQ(entries_of(box), entries_in(s.entries));
    }
    free_box(box); // the next play makes e again
}

} // namespace

TEST_F(editor, open_shows_the_entries_as_text) {
    kel_object *box = make("e", "ednotes 1");
    harness::send(box, "1 a 2.5");
    harness::send(box, "store foo bar");
    harness::send(box, "nstore baz 3 x");
    harness::take();
    harness::send(box, "open");
    EXPECT_EQ(harness::take(), strings{}); // deferred
    kel::pump();
    strings events = harness::take();
    int n = opened(events);
    ASSERT_NE(n, 0);
    EXPECT_EQ(events, (strings{w(n, "open"), w(n, "title ednotes")}));
    EXPECT_EQ(text_atoms(kel::window_text(n)), text_atoms("1 , a 2.5 ; foo , bar ; 3 baz , x ;"));
    free_box(box);
    EXPECT_FALSE(kel::window_exists(n));
}

TEST_F(editor, close_answers) {
    // Answer 1 stores the edited text.
    play({{"open", {"window N: open", "window N: title ednotes"}, "1 , a ; 2 , b ;"},
          {"type 5 , new ;", {}, "1 , a ; 2 , b ;"},
          {"close 1", {ask("N", "ednotes", 1), "window N: closed",
                       "post: vark: finished, 1 lines"},
           "5 , new ;"}});
    // Answer 2 leaves the ledger as it was.
    play({{"open", {"window N: open", "window N: title ednotes"}, "1 , a ; 2 , b ;"},
          {"type 5 , new ;", {}, "1 , a ; 2 , b ;"},
          {"close 2", {ask("N", "ednotes", 2), "window N: closed"},
           "1 , a ; 2 , b ;"}});
    // Answer 3 keeps the window open; it can still be closed and stored.
    play({{"open", {"window N: open", "window N: title ednotes"}, "1 , a ; 2 , b ;"},
          {"type 5 , new ;", {}, "1 , a ; 2 , b ;"},
          {"close 3", {ask("N", "ednotes", 3)}, "1 , a ; 2 , b ;"},
          {"close 1", {ask("N", "ednotes", 1), "window N: closed",
                       "post: vark: finished, 1 lines"},
           "5 , new ;"}});
    // An unchanged window closes without a question and takes nothing.
    play({{"open", {"window N: open", "window N: title ednotes"}, "1 , a ; 2 , b ;"},
          {"message 3 c", {}, "1 , a ; 2 , b ; 3 , c ;"},
          {"close 1", {"window N: closed"}, "1 , a ; 2 , b ; 3 , c ;"}});
}

TEST_F(editor, save_takes_the_text_whatever_the_close_answer) {
    play({{"open", {"window N: open", "window N: title ednotes"}, "1 , a ; 2 , b ;"},
          {"type 7 , saved ;", {}, "1 , a ; 2 , b ;"},
          {"save", {"post: vark: finished, 1 lines"}, "7 , saved ;"},
          {"type 8 , later ;", {}, "7 , saved ;"},
          {"close 2", {ask("N", "ednotes", 2), "window N: closed"},
           "7 , saved ;"}});
}

// The window keeps the text it opened with; opening again brings it
// forward, and a stored close undoes what messages changed meanwhile.
TEST_F(editor, window_text_is_not_refreshed) {
    play({{"open", {"window N: open", "window N: title ednotes"}, "1 , a ; 2 , b ;"},
          {"message 3 c", {}, "1 , a ; 2 , b ; 3 , c ;"},
          {"open", {"window N: front"}, "1 , a ; 2 , b ; 3 , c ;"},
          {"type 1 , a ; 2 , b ;", {}, "1 , a ; 2 , b ; 3 , c ;"},
          {"close 1", {ask("N", "ednotes", 1), "window N: closed",
                       "post: vark: finished, 2 lines"},
           "1 , a ; 2 , b ;"},
          // Reopened, a new window shows the entries as they are now.
          {"message 4 d", {}, "1 , a ; 2 , b ; 4 , d ;"},
          {"open", {"window N: open", "window N: title ednotes"}, "1 , a ; 2 , b ; 4 , d ;"}});
}

TEST_F(editor, text_that_breaks_the_format_keeps_the_entries_before_it) {
    kel_object *box = make("e", "ednotes 1");
    harness::send(box, "1 a");
    int n = open_window(box);
    ASSERT_NE(n, 0);
    const std::string text = "1 , x ; 2 , y ; 2.5 , z ; 3 , w ;";
    kel::window_type(n, text);
    kel::window_save(n);
    EXPECT_EQ(harness::take(), (strings{"error: vark: ednotes: errors in text file in line 3"}));
    EXPECT_EQ(kel::window_text(n), text);
    EXPECT_EQ(filefix::dump(box), (strings{"e.1: int 1", "e.0: symbol x", "e.1: int 2", "e.0: symbol y"}));
    // Mended and saved again.
    kel::window_type(n, "1 , x ; 2 , y ; 25 , z ; 3 , w ;");
    kel::window_save(n);
    harness::send(box, "length");
    EXPECT_EQ(harness::take(), (strings{"post: vark: finished, 4 lines", "e.0: int 4"}));
}

// A save the ledger could not take wholly -- a line that breaks the format,
// or no memory for the entries -- leaves the window changed, so closing it
// asks instead of dropping the text; a save that was taken does not.
TEST_F(editor, a_save_not_taken_leaves_the_window_changed) {
    struct {
        const char *text;
        long fail_at; // allocation to refuse during the save (0: none)
        bool asks;
    } cases[] = {
        {"1 , x ; 2 , y ;", 0, false},
        {"1 , x ; 2.5 , y ;", 0, true},
        {"1 , x ; 2 , y ;", 2, true}, // the handle, then the parse's first block
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " refusing " + std::to_string(c.fail_at));
        kel_object *box = make("e", "edsavefail 1");
        harness::send(box, "1 a");
        int n = open_window(box);
        ASSERT_NE(n, 0);
        kel::window_type(n, c.text);
        kel::alloc_fail_at(c.fail_at);
        EXPECT_TRUE(kel::window_save(n));
        kel::alloc_fail_at(0);
        harness::take();
        harness::rec().questions = {2};
        EXPECT_TRUE(kel::window_close(n, std::nullopt));
        strings closing = harness::take();
        EXPECT_EQ(closing.front() == ask(std::to_string(n), "edsavefail", 2), c.asks)
            << testing::PrintToString(closing);
        EXPECT_EQ(closing.back(), w(n, "closed"));
        harness::rec().questions.clear();
        free_box(box);
    }
}

// Closed with the answer to store it, text that breaks the format keeps the
// entries before the faulty line and comes back in a new window, whole.
TEST_F(editor, broken_text_closed_with_store_is_shown_again) {
    kel_object *box = make("e", "edbroken 1");
    harness::send(box, "1 a");
    int n = open_window(box);
    ASSERT_NE(n, 0);
    const std::string text = "1 , x ; 2.5 , z ; 3 , w ;";
    kel::window_type(n, text);
    kel::window_close(n, 1);
    EXPECT_EQ(harness::take(), (strings{w(n, "closed"),
                                        "error: vark: edbroken: errors in text file in line 2",
                                        w(n + 1, "open"), w(n + 1, "title edbroken")}));
    EXPECT_FALSE(kel::window_exists(n));
    ASSERT_TRUE(kel::window_exists(n + 1));
    EXPECT_EQ(kel::window_text(n + 1), text);
    EXPECT_EQ(filefix::dump(box), (strings{"e.1: int 1", "e.0: symbol x"}));
    // Mended there, it is stored like any other text.
    kel::window_type(n + 1, "1 , x ; 25 , z ; 3 , w ;");
    kel::window_close(n + 1, 1);
    EXPECT_EQ(harness::take(), (strings{w(n + 1, "closed"), "post: vark: finished, 3 lines"}));
    harness::send(box, "length");
    EXPECT_EQ(harness::take(), (strings{"e.0: int 3"}));
}

// Taking text back marks the ledger changed (the patchers too while the
// flag is on) and starts both cursors afresh.
TEST_F(editor, taking_the_text_back_is_a_change) {
    temp_dir dir;
    kel::patcher *p = kel::patcher_select("ed_changes");
    kel_object *box = make("e", "edchanges 1");
    harness::send(box, "1 a");
    harness::send(box, "2 b");
    harness::send(box, "flags 1 0");
    std::string why;
    ASSERT_TRUE(kel::patcher_save(p, dir.at("p.kelp"), &why)) << why;
    harness::send(box, "next");
    int n = open_window(box);
    kel::window_type(n, "1 , c ; 2 , d ;");
    kel::window_save(n);
    EXPECT_EQ(harness::take(), (strings{"patcher ed_changes: modified", "post: vark: finished, 2 lines"}));
    harness::send(box, "next");
    EXPECT_EQ(harness::take(), (strings{"e.1: int 1", "e.0: symbol c"}));
    free_box(box); // before the patcher that holds it goes
    kel::patcher_close(p);
    kel::patcher_select("main");
}

TEST_F(editor, two_boxes_share_one_window) {
    kel_object *a = make("a", "edshared 1");
    kel_object *b = make("b", "edshared 1");
    int n = open_window(a);
    ASSERT_NE(n, 0);
    harness::send(b, "open");
    kel::pump();
    EXPECT_EQ(harness::take(), (strings{w(n, "front")}));
    harness::take();
    EXPECT_TRUE(kel::box_dblclick(b));
    EXPECT_EQ(harness::take(), (strings{w(n, "front")}));
    // The window stays while a box is left on the ledger.
    free_box(a);
    EXPECT_TRUE(kel::window_exists(n));
    kel::window_type(n, "9 , typed ;");
    harness::rec().questions.push_back(1);
    harness::send(b, "wclose");
    EXPECT_TRUE(kel::window_exists(n));
    kel::pump();
    EXPECT_EQ(harness::take(), (strings{asked(n, "edshared", 1), w(n, "closed"), "post: vark: finished, 1 lines"}));
    harness::send(b, "9");
    EXPECT_EQ(harness::take(), (strings{"b.1: int 9", "b.0: symbol typed"}));
}

TEST_F(editor, titles) {
    temp_dir dir;
    put(dir.at("scores.txt"), "1 , x ;");
    kel_object *file = make("f", "edtitle 1");
    harness::send(file, "read " + dir.at("scores.txt"));
    kel::pump();
    kel_object *named = make("n", "notes 1");
    kel_object *plain = make("p");
    const std::string longname(100, 'L');
    kel_object *longer = make("l", longname + " 1");
    // A two-byte character across the 79th byte goes whole.
    const std::string accented = std::string(78, 'L') + "\xC3\xA9x";
    kel_object *uncut = make("u", accented + " 1");
    struct title_case {
        kel_object *box;
        std::string event;
        std::string title;
    };
    for (const title_case &c : std::vector<title_case>{{file, "file scores.txt", "scores.txt"},
                                                     {named, "title notes", "notes"},
                                                     {plain, "title Untitled", "Untitled"},
                                                     {longer, "title " + longname.substr(0, 79),
                                                      longname.substr(0, 79)},
                                                     {uncut, "title " + accented.substr(0, 78),
                                                      accented.substr(0, 78)}}) {
        SCOPED_TRACE(c.title);
        harness::take();
        EXPECT_TRUE(kel::box_dblclick(c.box)); // at once, not deferred
        strings events = harness::take();
        int n = opened(events);
        ASSERT_NE(n, 0);
        EXPECT_EQ(events, (strings{w(n, "open"), w(n, c.event)}));
        EXPECT_EQ(kel::window_title(n), c.title);
        kel::window_type(n, "1 , y ;");
        harness::rec().questions.push_back(2);
        kel::window_close(n, std::nullopt);
        EXPECT_EQ(harness::take(), (strings{asked(n, c.title, 2), w(n, "closed")}));
    }
}

// The prompt stays inside the host's prompt buffer with both quotation
// marks, however long the window's title: the title is what is cut.
TEST_F(editor, prompt_fits_whatever_the_title) {
    const std::string head = "Store changes to ", tail = " before closing?";
    const size_t marks = 2; // one byte each in the prompt
    const size_t room = (size_t)KEL_PROMPT_CHARS - 1 - head.size() - tail.size() - marks;
    kel_object *box = make("e", "edprompt 1");
    for (size_t length : {room - 1, room, room + 1, (size_t)KEL_PROMPT_CHARS * 4}) {
        SCOPED_TRACE(length);
        int n = open_window(box);
        ASSERT_NE(n, 0);
        const ledger *l = reinterpret_cast<vark_object *>(box)->ledger;
        const std::string title(length, 'T');
        wind_settitle(ed_window(l->editor), title.c_str(), 0); // as the host may name it
        kel::window_type(n, "1 , y ;");
        harness::take();
        harness::rec().questions.push_back(2);
        EXPECT_TRUE(kel::window_close(n, std::nullopt));
        EXPECT_EQ(harness::take(), (strings{asked(n, title.substr(0, room), 2), w(n, "closed")}));
    }
}

TEST_F(editor, wclose_without_a_window_does_nothing) {
    kel_object *box = make("e", "ednone 1");
    harness::take();
    harness::send(box, "wclose");
    kel::pump();
    EXPECT_EQ(harness::take(), strings{});
}

// Freeing the last box frees the window without a question; nothing the
// host or a queued message does afterwards reaches the freed ledger.
TEST_F(editor, freeing_the_last_box_frees_the_window) {
    kel_object *a = make("a", "edfree 1");
    harness::send(a, "1 x");
    int n = open_window(a);
    ASSERT_NE(n, 0);
    kel::window_type(n, "2 , y ;");
    harness::send(a, "wclose");
    free_box(a);
    EXPECT_EQ(harness::take(), (strings{w(n, "closed")}));
    EXPECT_FALSE(kel::window_exists(n));
    EXPECT_FALSE(kel::window_close(n, 1));
    EXPECT_FALSE(kel::window_save(n));
    kel::pump();
    EXPECT_EQ(harness::take(), strings{});
    // The name is free again and its new ledger has no window.
    kel_object *b = make("b", "edfree 1");
    harness::send(b, "length");
    EXPECT_EQ(harness::take(), (strings{"b.0: int 0"}));
    int m = open_window(b);
    EXPECT_GT(m, n);
}

TEST_F(editor, last_box_referred_away_frees_the_window) {
    kel_object *a = make("a", "edaway 1");
    make("o", "edaway2 1"); // where a goes
    int n = open_window(a);
    ASSERT_NE(n, 0);
    harness::send(a, "refer edaway2");
    EXPECT_EQ(harness::take(), (strings{w(n, "closed")}));
    EXPECT_FALSE(kel::window_exists(n));
}

TEST_F(editor, edeval_prints_up_to_the_first_zero_within_the_handle) {
    make("e", "edeval 1");
    kel_object *led = gensym("edeval")->s_thing;
    ASSERT_NE(led, nullptr);
    auto edeval = reinterpret_cast<void (*)(kel_object *, char **)>(ledger_row(led, "edeval"));
    ASSERT_NE(edeval, nullptr);
    harness::take();
    for (const std::string &bytes : {std::string("no zero at the end"), std::string("two\0parts", 9),
                                     std::string()}) {
        kel_handle h = handle_of(bytes);
        edeval(led, h);
        sysmem_freehandle(h);
    }
    EXPECT_EQ(harness::take(), (strings{"post: some of this text no zero at the end",
                                        "post: some of this text two", "post: some of this text "}));
    // A length beyond the handle is read no further than the handle.
    auto edsave = reinterpret_cast<short (*)(kel_object *, char **, long)>(ledger_row(led, "edsave"));
    ASSERT_NE(edsave, nullptr);
    kel_handle h = handle_of("1 , x ;");
    EXPECT_EQ(edsave(led, h, 4096), 0);
    sysmem_freehandle(h);
    EXPECT_EQ(harness::take(), (strings{"post: vark: finished, 1 lines"}));
}
