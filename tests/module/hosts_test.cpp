// hosts_test.cpp -- two hosts in one process, and the reset between tests.
//
// The harness's host (the first) has the module started in it. A second
// host starts its own copy of the module (a module keeps the symbols and
// class it registered with, so each host needs its own copy, as a module
// loaded into two programs would be), then both make boxes of the same
// names on ledgers of the same name. Everything each holds -- ledgers,
// symbols, classes, patchers and boxes, the deferred queue and the front
// end -- must stay its own across switches back and forth.
#include "module/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using events = std::vector<std::string>;
namespace fs = std::filesystem;

// A copy of the module under its own path, so that the loader opens it
// again; removed with its folder when the test ends.
struct module_copy {
    fs::path dir;
    fs::path file;
    module_copy() {
        std::string tmpl = (fs::temp_directory_path() / "vark-hosts-XXXXXX").string();
        dir = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
        file = dir / "vark.so";
        std::error_code ec;
        fs::copy_file(VARK_MODULE_PATH, file, ec);
    }
    ~module_copy() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A host made for the test, freed when the test ends (first host current).
struct second_host {
    kel::host_state *h = kel::host_new();
    ~second_host() {
        kel::host_use(nullptr);
        kel::host_free(h);
    }
};

int deferred_runs = 0;
void count_run(void *, kel_symbol *, short, kel_atom *) { deferred_runs++; }

// Sends each message and returns what the recorder heard meanwhile.
events run(trace_recorder &r, kel_object *box, const std::vector<std::string> &messages) {
    r.events.clear();
    for (const std::string &m : messages)
        harness::send(box, m);
    events out;
    out.swap(r.events);
    return out;
}

TEST(hosts, two_hosts_keep_ledgers_names_boxes_classes_and_queues_apart) {
    kel::host_state *first = kel::host_in_use();
    const uint64_t first_id = kel::host_id();
    trace_recorder &rec_a = harness::rec();
    kel_symbol *shared_a = gensym("hosts_shared");
    kel_object *a = harness::make("box", "hosts_shared");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(run(rec_a, a, {"store 1 from_a", "length"}), events{"box.0: int 1"});
    deferred_runs = 0;
    defer(nullptr, count_run, nullptr, 0, nullptr);
    ASSERT_EQ(kel::deferred_pending(), 1u);

    module_copy copy;
    second_host b;
    kel::host_use(b.h);
    EXPECT_EQ(kel::host_in_use(), b.h);
    const uint64_t b_id = kel::host_id();
    EXPECT_NE(b_id, first_id);
    // A new host knows no class, no patcher, no symbol and no queued work.
    EXPECT_FALSE(kel::class_exists("vark"));
    EXPECT_TRUE(kel::patchers_all().empty());
    EXPECT_EQ(kel::deferred_pending(), 0u);
    EXPECT_NE(gensym("hosts_shared"), shared_a);
    trace_recorder rec_b;
    kel::set_frontend(&rec_b);
    // The harness's file is started in the first host: B needs a copy.
    std::string why;
    EXPECT_FALSE(kel::load_module(VARK_MODULE_PATH, &why));
    EXPECT_NE(why.find("another host"), std::string::npos) << why;
    EXPECT_FALSE(kel::class_exists("vark"));
    ASSERT_TRUE(kel::load_module(copy.file.string(), &why)) << why;
    EXPECT_TRUE(kel::class_exists("vark"));
    EXPECT_EQ(kel::box_find("box"), nullptr);
    kel_object *b_box = harness::make("box", "hosts_shared");
    ASSERT_NE(b_box, nullptr);
    EXPECT_NE(b_box, a);
    EXPECT_EQ(kel::box_find("box"), b_box);
    // B's ledger of that name is a new one; what B stores stays in B, and
    // B's messages reach B's front end alone.
    rec_a.events.clear();
    EXPECT_EQ(run(rec_b, b_box, {"length"}), events{"box.0: int 0"});
    EXPECT_EQ(run(rec_b, b_box, {"store 1 from_b", "store 2 more", "length"}),
              events{"box.0: int 2"});
    EXPECT_EQ(run(rec_b, b_box, {"1"}), (events{"box.1: int 1", "box.0: symbol from_b"}));
    EXPECT_TRUE(rec_a.events.empty());
    // A's queued call waits for A's pump; B's pump runs B's own.
    kel::pump();
    EXPECT_EQ(deferred_runs, 0);
    defer(nullptr, count_run, nullptr, 0, nullptr);
    defer(nullptr, count_run, nullptr, 0, nullptr);
    EXPECT_EQ(kel::deferred_pending(), 2u);

    const events a_recalled{"box.0: int 1", "box.1: int 1", "box.0: symbol from_a"};
    EXPECT_EQ(kel::host_use(first), b.h);
    EXPECT_EQ(gensym("hosts_shared"), shared_a);
    EXPECT_EQ(kel::box_find("box"), a);
    EXPECT_EQ(kel::deferred_pending(), 1u);
    kel::pump();
    EXPECT_EQ(deferred_runs, 1);
    rec_b.events.clear();
    EXPECT_EQ(run(rec_a, a, {"length", "1"}), a_recalled);
    EXPECT_TRUE(rec_b.events.empty());

    kel::host_use(b.h);
    EXPECT_EQ(run(rec_b, b_box, {"length"}), events{"box.0: int 2"});
    kel::pump();
    EXPECT_EQ(deferred_runs, 3);

    // Each host numbers its own windows, and each window shows its own
    // host's ledger.
    harness::send(b_box, "open");
    kel::pump();
    EXPECT_EQ(kel::windows_open(), std::vector<int>{1});
    kel::host_use(first);
    EXPECT_TRUE(kel::windows_open().empty());
    harness::send(a, "open");
    kel::pump();
    std::vector<int> a_windows = kel::windows_open();
    ASSERT_EQ(a_windows.size(), 1u);
    EXPECT_NE(kel::window_text(a_windows[0]).find("from_a"), std::string::npos);
    kel::host_use(b.h);
    EXPECT_NE(kel::window_text(1).find("from_b"), std::string::npos);
    EXPECT_EQ(kel::window_text(1).find("from_a"), std::string::npos);

    // Freeing B frees its boxes and window and leaves A's as they were.
    kel::host_use(first);
    kel::host_free(b.h);
    b.h = nullptr;
    EXPECT_EQ(kel::host_id(), first_id);
    // A later host is told from the freed one, wherever it is made.
    kel::host_state *c = kel::host_new();
    kel::host_use(c);
    EXPECT_NE(kel::host_id(), b_id);
    EXPECT_NE(kel::host_id(), first_id);
    kel::host_use(first);
    kel::host_free(c);
    EXPECT_EQ(run(rec_a, a, {"length", "1"}), a_recalled);
    EXPECT_EQ(kel::windows_open(), a_windows);
    kel::box_free(a);
}

TEST(hosts, reset_frees_every_box_and_queued_call_and_keeps_the_module) {
    trace_recorder &r = harness::rec();
    kel_object *a = harness::make("kept", "hosts_reset");
    ASSERT_NE(a, nullptr);
    kel::patcher_select("other");
    kel_object *b = harness::make("kept", "hosts_reset");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(run(r, b, {"store 1 gone", "length"}), events{"kept.0: int 1"});
    deferred_runs = 0;
    defer(nullptr, count_run, nullptr, 0, nullptr);
    kel_symbol *name = gensym("hosts_reset");
    ASSERT_NE(name->s_thing, nullptr);

    kel::host_reset();
    EXPECT_EQ(kel::deferred_pending(), 0u);
    EXPECT_TRUE(kel::patchers_all().empty());
    EXPECT_EQ(kel::box_serial(a), 0u);
    EXPECT_EQ(kel::box_serial(b), 0u);
    EXPECT_EQ(name->s_thing, nullptr); // the ledger went with its last box
    kel::pump();
    EXPECT_EQ(deferred_runs, 0);

    // The module is still there, and the name makes a new, empty ledger.
    EXPECT_TRUE(kel::class_exists("vark"));
    EXPECT_EQ(gensym("hosts_reset"), name);
    EXPECT_EQ(kel::patcher_name(kel::patcher_current()), "main");
    kel_object *again = harness::make("kept", "hosts_reset");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(run(r, again, {"length"}), events{"kept.0: int 0"});
    kel::box_free(again);
}

} // namespace
