// alloc_sweep_test.cpp -- every allocation of a working session, made to fail in turn.
//
// One compact session -- stores, merges, inserts, text and binary files
// written and read back (also by a box that loads its file when it is
// made), sort, renumber, an editor window opened, edited,
// saved and closed, a patcher saved and loaded -- is first run as it is,
// counting its allocation calls (getbytes, sysmem_newhandle,
// sysmem_resizehandle). Then it runs again once for every N up to that
// count with the host's fault switch making the Nth call fail, and once more
// for every N with every call from the Nth on failing. Each step that met a
// refused allocation must have said so with a console line from the module
// or the host, and must have left every ledger of the session as it was
// before the step (shown by dump and length, with the allocator working
// again). Steps on windows and patchers have their own checks: no window
// that pretends to show a ledger, no typed text lost, no patcher file
// written half, and a loaded patcher missing at most the one entry whose
// record was refused. After each run every byte the module got is given
// back.
#include "file_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

using strings = std::vector<std::string>;

namespace {

// What a session step is checked for when an allocation in it failed.
enum step_kind {
    MESSAGE,       // a message to a box: every ledger as before
    OPEN_WINDOW,   // no window opened, ledgers as before
    SAVE_WINDOW,   // ledgers as before
    CLOSE_WINDOW,  // ledgers as before; the typed text still in an open window
    SAVE_PATCHER,  // refused, no file left
    LOAD_PATCHER,  // the loaded ledger lacks at most one entry
    MAKE_LOADING,  // a box that loads its file at creation: its ledger empty
    QUIET,         // steps that must never allocate (typing, selecting)
};

struct session;

struct step {
    const char *what;
    step_kind kind;
    bool allocates; // surely, in a run without refusals
    std::function<void(session &)> run;
};

// The boxes and files of one run of the session.
struct session {
    std::string dir;
    std::string patcher_name;
    kel_object *a = nullptr; // on the named ledger "sweep"
    kel_object *p = nullptr; // saves its entries with the patcher
    kel_object *loaded = nullptr;
    kel_object *c = nullptr; // named after a file, which it loads at creation
    kel::patcher *loaded_patcher = nullptr;
    int window = 0;                  // the window `open` made, 0 when none
    std::string typed;               // the text last typed into it
    std::vector<int> windows;        // every window opened, in order
    bool saved_patcher = false;
    std::string why;                 // the host's reason for a refused patcher save or load

    std::string at(const std::string &name) const { return dir + "/" + name; }
};

void send(kel_object *box, const std::string &message) {
    if (box)
        harness::send(box, message);
}

constexpr bool ALLOCATES = true, MAYBE = false;

std::vector<step> session_steps() {
    auto msg = [](const char *what, bool allocates, kel_object *session::*box, std::string text) {
        return step{what, MESSAGE, allocates, [box, text](session &s) { send(s.*box, text); }};
    };
    auto file_msg = [](const char *what, bool allocates, std::string text, std::string file) {
        return step{what, MESSAGE, allocates,
                    [text, file](session &s) { send(s.a, text + " " + s.at(file)); }};
    };
    using S = session;
    return {
        msg("store int", ALLOCATES, &S::a, "store 1 alpha 2 3"),
        msg("store symbol", ALLOCATES, &S::a, "store beta 4.5 gamma"),
        msg("list", ALLOCATES, &S::a, "list 3 10 20 30"),
        msg("nstore", ALLOCATES, &S::a, "nstore 4 delta x y"),
        msg("nstore over both", ALLOCATES, &S::a, "nstore beta 3 joined"),
        msg("merge onto an entry", ALLOCATES, &S::a, "merge 1 more atoms"),
        msg("merge as a store", ALLOCATES, &S::a, "merge 9 new entry"),
        msg("insert", ALLOCATES, &S::a, "insert 2 inserted here"),
        msg("sort", MAYBE, &S::a, "sort -1"),
        msg("renumber", MAYBE, &S::a, "renumber 10"),
        file_msg("write text", MAYBE, "write", "t.txt"),
        msg("binary type", MAYBE, &S::a, "filetype kelb"),
        file_msg("write binary", MAYBE, "write", "t.bin"),
        msg("no type", MAYBE, &S::a, "filetype"),
        msg("store over", ALLOCATES, &S::a, "store 10 replaced"),
        file_msg("read text", ALLOCATES, "read", "t.txt"),
        msg("store after read", ALLOCATES, &S::a, "store 50 x"),
        file_msg("read binary", ALLOCATES, "read", "t.bin"),
        {"box loading its file", MAKE_LOADING, ALLOCATES,
         [](S &s) { s.c = harness::make("c", s.at("t.txt")); }},
        {"open", OPEN_WINDOW, ALLOCATES, [](S &s) { send(s.a, "open"); }},
        {"type", QUIET, MAYBE,
         [](S &s) {
             s.typed = "1, typed one; 2 two, typed two 2.5;";
             kel::window_type(s.window, s.typed);
         }},
        {"window save", SAVE_WINDOW, ALLOCATES, [](S &s) { kel::window_save(s.window); }},
        {"type again", QUIET, MAYBE,
         [](S &s) {
             s.typed = "3, typed three; sym, x y z;";
             kel::window_type(s.window, s.typed);
         }},
        {"window close storing", CLOSE_WINDOW, ALLOCATES,
         [](S &s) { kel::window_close(s.window, 1); }},
        msg("flags", MAYBE, &S::p, "flags 1 0"),
        msg("patcher entry 1", ALLOCATES, &S::p, "store 1 a b"),
        msg("patcher entry 2", ALLOCATES, &S::p, "store two c"),
        msg("patcher entry 3", ALLOCATES, &S::p, "nstore 3 three 4 5"),
        {"patcher save", SAVE_PATCHER, ALLOCATES,
         [](S &s) {
             s.why.clear();
             s.saved_patcher = kel::patcher_save(kel::patcher_current(), s.at("p.pat"), &s.why);
         }},
        {"patcher load", LOAD_PATCHER, ALLOCATES,
         [](S &s) {
             kel::patcher *mine = kel::patcher_current();
             s.why.clear();
             kel::patcher_load(s.at("p.pat"), s.patcher_name + "-loaded", &s.why);
             if (kel::patcher_current() == mine)
                 return;
             s.loaded_patcher = kel::patcher_current();
             s.loaded = kel::box_find("p"); // the saved box keeps its name
             kel::patcher_select(s.patcher_name);
         }},
        msg("loaded box stores", ALLOCATES, &S::loaded, "store 7 after load"),
    };
}

// What a box's ledger holds, as dump and length show it.
strings ledger_view(kel_object *box) {
    if (!box)
        return {};
    harness::take();
    harness::send(box, "dump");
    harness::send(box, "length");
    return harness::take();
}

struct views {
    strings a, p, loaded, c;
    bool operator==(const views &) const = default;
};

views view_all(const session &s) {
    return {ledger_view(s.a), ledger_view(s.p), ledger_view(s.loaded), ledger_view(s.c)};
}

// The entries of a dump view: the events before the dump-done bang, without
// the box's name (so views of two boxes compare), two events an entry.
strings entries_of(const strings &view) {
    strings out;
    for (const std::string &e : view) {
        size_t dot = e.find('.');
        std::string rest = dot == std::string::npos ? e : e.substr(dot);
        if (rest.rfind(".3: bang", 0) == 0)
            break;
        out.push_back(rest);
    }
    return out;
}

bool is_refusal_line(const std::string &e) {
    return e.rfind("error: vark: ", 0) == 0 || e.rfind("error: kel: ", 0) == 0;
}

// "window N: open"
bool is_window_opened(const std::string &e) {
    const std::string tail = ": open";
    return e.rfind("window ", 0) == 0 && e.size() > tail.size() &&
           e.compare(e.size() - tail.size(), tail.size(), tail) == 0;
}

bool mentions_memory(const std::string &e) { return e.find("out of memory") != std::string::npos; }

// What one run of the session saw.
struct run_report {
    long calls = 0;               // allocation calls made while armed
    std::set<std::string> failed; // steps that met a refusal
    std::vector<long> step_calls; // allocation calls each step made
    std::vector<views> after;     // the ledgers after each step
};

// Where the session's files go: a folder in memory when the system has one,
// since every run writes and flushes three files and a disk's flushes
// would be most of the sweep's time.
std::filesystem::path sweep_base() {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    if (std::filesystem::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0)
        return shm;
    return std::filesystem::temp_directory_path();
}

struct alloc_sweep : testing::Test {
    filefix::temp_dir dir{sweep_base()};
    void TearDown() override { kel::alloc_fail_at(0); }

    // Runs the session with the Nth allocation refused (every one from the
    // Nth on when `persist`; none when n is 0) and checks every step;
    // `clean` is the report of the run without refusals.
    run_report run(long n, bool persist, const run_report *clean) {
        const std::vector<step> steps = session_steps();
        run_report report;
        for (const auto &f : std::filesystem::directory_iterator(dir.path))
            std::filesystem::remove(f.path());
        long out_before = kel::memory_outstanding();
        long mismatches_before = kel::memory_size_mismatches();

        session s;
        s.dir = dir.path;
        s.patcher_name = "sweep-" + std::to_string(n) + (persist ? "+" : "");
        kel::patcher_select(s.patcher_name);
        s.a = harness::make("a", "sweep 1");
        s.p = harness::make("p");
        EXPECT_TRUE(s.a && s.p);

        long left = n; // calls to go until the refusal, while it has not come
        bool fired = false;
        views now = view_all(s);
        for (size_t i = 0; i < steps.size(); i++) {
            const step &st = steps[i];
            SCOPED_TRACE(std::string("step ") + st.what);
            views before = now;
            harness::take();
            if (fired && persist)
                kel::alloc_fail_at(1, true);
            else if (!fired && n > 0)
                kel::alloc_fail_at(left, persist);
            else
                kel::alloc_fail_at(0);
            st.run(s);
            kel::pump();
            long calls = kel::alloc_calls();
            bool failed_here = kel::alloc_failures() > 0;
            kel::alloc_fail_at(0);
            strings events = harness::take();
            now = view_all(s);
            report.after.push_back(now);
            report.step_calls.push_back(calls);
            if (!fired)
                report.calls += calls;
            for (const std::string &e : events)
                if (is_window_opened(e))
                    s.windows.push_back(std::stoi(e.substr(7)));
            if (st.kind == OPEN_WINDOW && !s.windows.empty() && !failed_here)
                s.window = s.windows.back();
            if (st.kind == QUIET) {
                EXPECT_EQ(calls, 0) << "a step that only types or selects allocated";
            }
            if (!failed_here) {
                for (const std::string &e : events)
                    EXPECT_FALSE(mentions_memory(e)) << e;
                if (!fired && n > 0)
                    left -= calls;
                continue;
            }
            // Until the first refusal the session ran as the clean one did.
            const views *as_clean = !fired && clean ? &clean->after[i] : nullptr;
            fired = true;
            report.failed.insert(st.what);
            check_refused(st, s, before, now, as_clean, events, persist);
        }
        EXPECT_EQ(fired, n > 0 && n <= report.calls) << "the refusal came when it was due";

        // Everything goes; every block the module got comes back.
        kel::alloc_fail_at(0);
        if (s.loaded_patcher)
            kel::patcher_close(s.loaded_patcher);
        kel::patcher_close(kel::patcher_select(s.patcher_name));
        kel::pump();
        harness::take();
        for (int w : s.windows)
            EXPECT_FALSE(kel::window_exists(w)) << "window " << w << " outlived its ledger";
        EXPECT_EQ(kel::memory_outstanding(), out_before);
        EXPECT_EQ(kel::memory_size_mismatches(), mismatches_before);
        return report;
    }

    // The checks of a step that met a refused allocation. `as_clean` is
    // what the ledgers held after the step in the clean run, when the
    // session had run as that one until the step.
    void check_refused(const step &st, session &s, const views &before, const views &after,
                       const views *as_clean, const strings &events, bool persist) {
        // A load refused on the way says so through its reason, which the
        // host's driver prints.
        bool said = st.kind == LOAD_PATCHER && mentions_memory(s.why);
        for (const std::string &e : events)
            said = said || is_refusal_line(e);
        if (st.kind == SAVE_PATCHER && s.saved_patcher) {
            // A refusal the save got round without a word (a walk that
            // could not copy its list walks the list itself): the file is
            // whole, the same as a save with memory to spare makes.
            EXPECT_FALSE(said) << testing::PrintToString(events);
            std::string again_why;
            ASSERT_TRUE(kel::patcher_save(kel::patcher_current(), s.at("again.pat"), &again_why)) << again_why;
            EXPECT_EQ(filefix::get(s.at("p.pat")), filefix::get(s.at("again.pat")));
        } else if (st.kind == SAVE_PATCHER) {
            // The host's driver prints the reason; here it comes back as `why`.
            EXPECT_FALSE(s.why.empty());
            EXPECT_FALSE(std::filesystem::exists(s.at("p.pat"))) << "a refused save left a file";
        } else if (st.kind == LOAD_PATCHER && !s.loaded && mentions_memory(s.why)) {
            // Refused whole before any box: the driver prints the reason.
            EXPECT_EQ(after, before) << "a load refused whole changed the ledgers";
            return;
        } else if (!said) {
            // A refusal the system got round without a word (a lookup index
            // that could not grow) must have changed nothing of the work.
            if (as_clean) {
                EXPECT_EQ(after, *as_clean) << "a refusal changed the work without a line:\n"
                                            << testing::PrintToString(events) << "\n" << s.why << "\n"
                                            << testing::PrintToString(after.loaded) << "\n"
                                            << testing::PrintToString(as_clean->loaded);
            }
            return;
        }
        if (st.kind == LOAD_PATCHER) {
            if (!s.loaded) {
                // The box was what memory was refused for (said).
                EXPECT_EQ(after, before) << "a load without its box changed the ledgers";
                return;
            }
            // The loaded entries are the saved ones less the refused
            // records': the one (with the Nth call refused), or it and all
            // after it (with every call from the Nth on refused, or when
            // the load itself stopped for want of memory).
            bool stopped = mentions_memory(s.why);
            strings saved = entries_of(after.p), got = entries_of(after.loaded);
            strings expected;
            bool skipped = false;
            for (size_t i = 0; i + 1 < saved.size(); i += 2) {
                bool in_got = expected.size() < got.size() && saved[i] == got[expected.size()] &&
                              saved[i + 1] == got[expected.size() + 1];
                if (!in_got && !skipped) {
                    skipped = true;
                    continue;
                }
                if (skipped && (persist || stopped))
                    break;
                expected.push_back(saved[i]);
                expected.push_back(saved[i + 1]);
            }
            // Or another box of the file was refused (its line says so).
            bool other_box = false;
            for (const std::string &e : events)
                other_box = other_box || e.find("can't make a box") != std::string::npos;
            EXPECT_TRUE(skipped || other_box || stopped) << "every record was stored:\n"
                                              << testing::PrintToString(events);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(after.a, before.a);
            EXPECT_EQ(after.p, before.p);
            return;
        }
        EXPECT_EQ(after.a, before.a) << "ledger a changed:\n" << testing::PrintToString(events);
        EXPECT_EQ(after.p, before.p) << "ledger p changed";
        EXPECT_EQ(after.loaded, before.loaded) << "the loaded ledger changed";
        if (st.kind == MAKE_LOADING) {
            // The box itself may be what memory was refused for (said); a
            // box made keeps no entries of a refused load, and one whose
            // load went through before a later refusal (its read-done bang)
            // holds the whole file.
            if (!entries_of(after.c).empty() && as_clean) {
                EXPECT_EQ(after.c, as_clean->c) << "a refused load left some entries:\n"
                                                << testing::PrintToString(events);
            }
        } else {
            EXPECT_EQ(after.c, before.c) << "ledger c changed";
        }
        if (st.kind == OPEN_WINDOW) {
            // None stays open (one whose text could not be had closes at once).
            for (const std::string &e : events)
                if (is_window_opened(e)) {
                    EXPECT_FALSE(kel::window_exists(std::stoi(e.substr(7)))) << "a window opened: " << e;
                }
        }
        if (st.kind == CLOSE_WINDOW) {
            // The typed text stays in a window, or comes back in a new one
            // when the ledger cannot take it -- unless memory stays short
            // for that new window too, which its line says.
            bool kept = false;
            for (int w : s.windows)
                kept = kept || (kel::window_exists(w) && kel::window_text(w) == s.typed);
            bool no_window = false;
            for (const std::string &e : events)
                no_window = no_window || e.find("out of memory in ed_new") != std::string::npos ||
                            e.find("out of memory for a window's text") != std::string::npos;
            EXPECT_TRUE(kept || (persist && no_window)) << "the typed text went with the window:\n"
                                                        << testing::PrintToString(events);
        }
    }
};

} // namespace

TEST_F(alloc_sweep, every_refused_allocation_is_survived) {
    run_report clean = run(0, false, nullptr);
    ASSERT_TRUE(clean.failed.empty());
    // The session reaches every allocating path it is meant to.
    const std::vector<step> steps = session_steps();
    for (size_t i = 0; i < steps.size(); i++) {
        if (steps[i].allocates) {
            EXPECT_GT(clean.step_calls[i], 0) << steps[i].what;
        }
    }
    std::set<std::string> reached;
    for (bool persist : {false, true}) {
        for (long n = 1; n <= clean.calls; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n) + (persist ? " and after" : ""));
            run_report r = run(n, persist, &clean);
            reached.insert(r.failed.begin(), r.failed.end());
            if (HasFailure())
                return; // the first failing N tells the story
        }
    }
    // Every allocating step met a refusal in some run.
    for (const step &st : steps)
        if (st.allocates) {
            EXPECT_TRUE(reached.count(st.what)) << st.what << " never met a refusal";
        }
}
