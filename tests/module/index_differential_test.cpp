// Differential test of the ledger index: two worlds of boxes get the same
// random messages, one on ledgers that look entries up through their index,
// the other on ledgers that walk the list from its head (plain_walk). Every
// outlet message and console line of a step must be the same in both.
//
// The messages are those that look entries up or change indices: stores
// of every index kind over a few keys (so duplicates are common after
// insert, renumber, subsym and file reads), recall, goto, nth, sub, delete,
// remove, insert, merge, assoc, deassoc, subsym, swap, renumber, sort, read
// and write, editor text taken back, and bad arguments. A patch played by
// the test answers outlet messages by sending further messages, to the same
// box or another on the same ledger. Both worlds draw from generators with
// the same seed and make the same choices as long as they behave alike.
//
// After every few steps each ledger is asked for every key of the world
// and dumps itself, with reactions off, so a lookup that differs shows even
// when the random messages missed it.
//
// The narrow worlds use a few keys, so duplicates abound; the wide ones
// draw from hundreds, so that the index's tables grow again and again, and
// probe also whenever a table is in the middle of growing (its keys half in
// new places, half in old): the test counts those moments and fails when
// it met none.
//
// The budget is small in the suite; VARK_DIFF_STEPS and VARK_DIFF_SEEDS
// run it longer (bench/run does).
#include "module/file_fixture.h"
#include "module/store_fixture.h"
#include "object/ledger.h"
#include "object/vark.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int reactions_per_message = 3;
constexpr int check_every = 8;
const char *const ledger_stems[] = {"p", "q"};
const char *const files[] = {"f1", "f2"};

// The keys a world draws from: integers 0 .. ints-1 (and a few edges), and
// `symbols` symbols.
struct key_range {
    int ints;
    int symbols;
};
constexpr key_range narrow_keys = {6, 4};
constexpr key_range wide_keys = {400, 120};

std::vector<std::string> symbol_names(int n) {
    static const char *const narrow[] = {"a", "b", "c", "d"};
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back(i < 4 ? narrow[i] : "s" + std::to_string(i));
    return out;
}

template <typename T, size_t N> constexpr int count_of(const T (&)[N]) { return int(N); }

long env_or(const char *name, long fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

// Replaces every `from` in s by `to`.
void replace_all(std::string &s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

struct world_box {
    kel_object *box;
    std::string ledger; // stem of the ledger name, or "" for a ledger of its own
};

// One world: its boxes, its folder, its windows, its random choices.
class world {
  public:
    world(char world_tag, bool plain_walk, uint32_t seed, key_range range)
        : tag(world_tag), plain(plain_walk), rng(seed), keys(range), symbols(symbol_names(range.symbols)) {}

    ~world() { free_all(); }

    // What this world calls the shared name `stem` of a ledger or box.
    std::string name(const std::string &stem) const { return std::string("W") + tag + "_" + stem; }

    // The events of this world in the form both worlds share.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (std::string e : harness::take()) {
            int n = 0;
            if (std::sscanf(e.c_str(), "window %d: open", &n) == 1)
                windows.push_back(n);
            replace_all(e, dir.path, "DIR");
            replace_all(e, std::string("W") + tag + "_", "W_");
            if (e.rfind("window ", 0) == 0)
                e = "window" + e.substr(e.find(':'));
            if (e.rfind("error: vark: sort: unknown data type", 0) == 0)
                e = "error: vark: sort: unknown data type"; // the numbers are record addresses
            out.push_back(e);
        }
        return out;
    }

    void make_box(const std::string &ledger, bool load) {
        std::string stem = "b" + std::to_string(made++);
        std::string args = ledger.empty() ? "" : name(ledger) + (load ? "" : " 1");
        kel_object *b = harness::make(name(stem), args);
        if (!b)
            return;
        if (plain)
            reinterpret_cast<vark_object *>(b)->ledger->plain_walk = 1;
        boxes.push_back({b, ledger});
        for (long o = 0; o < 4; o++)
            harness::react(b, o, [this, b] { on_outlet(b); });
    }

    void step() {
        filefix::cwd_guard in(dir.path);
        budget = reactions_per_message;
        reacting = true;
        if (pick(60) == 0)
            window_action();
        else if (pick(80) == 0)
            make_box(pick(3) ? ledger_stems[pick(count_of(ledger_stems))] : "", pick(2));
        else
            send(pick_box(), message());
        kel::pump();
        reacting = false;
    }

    // Every key of the world recalled, and a dump, on one box per ledger.
    void probe() {
        filefix::cwd_guard in(dir.path);
        reacting = false;
        std::vector<const ledger *> seen;
        for (const world_box &b : boxes) {
            const ledger *l = reinterpret_cast<vark_object *>(b.box)->ledger;
            bool again = false;
            for (const ledger *s : seen)
                again = again || s == l;
            if (again)
                continue;
            seen.push_back(l);
            for (int n = -1; n <= keys.ints; n++)
                harness::send(b.box, std::to_string(n));
            for (const std::string &s : symbols)
                harness::send(b.box, "symbol " + s);
            harness::send(b.box, "2147483647");
            harness::send(b.box, "dump");
        }
        kel::pump();
    }

    // True when some ledger's index has a table that is growing.
    bool index_growing() const {
        for (const world_box &b : boxes) {
            const ledger_index &ix = reinterpret_cast<vark_object *>(b.box)->ledger->index;
            if (ix.ints.old.memory || ix.symbols.old.memory)
                return true;
        }
        return false;
    }

    void free_all() {
        harness::rec().reactions.clear();
        while (!boxes.empty()) {
            kel::box_free(boxes.back().box);
            boxes.pop_back();
        }
        kel::pump();
    }

  private:
    char tag;
    bool plain;
    std::mt19937 rng;
    key_range keys;
    std::vector<std::string> symbols;
    filefix::temp_dir dir;
    std::vector<world_box> boxes;
    std::vector<int> windows; // this world's editor windows, in the order opened
    int budget = 0;
    bool reacting = false;
    long made = 0;

    int pick(int n) { return int(rng() % uint32_t(n)); }

    kel_object *pick_box() { return boxes[size_t(pick(int(boxes.size())))].box; }

    // A box on the same ledger as b (b itself included).
    kel_object *neighbour(kel_object *b) {
        const ledger *l = reinterpret_cast<vark_object *>(b)->ledger;
        std::vector<kel_object *> same;
        for (const world_box &wb : boxes)
            if (reinterpret_cast<vark_object *>(wb.box)->ledger == l)
                same.push_back(wb.box);
        return same[size_t(pick(int(same.size())))];
    }

    std::string symbol() { return symbols[size_t(pick(int(symbols.size())))]; }
    std::string number() {
        static const char *const edges[] = {"2147483647", "-2147483648", "-1"};
        return pick(30) ? std::to_string(pick(keys.ints)) : edges[pick(count_of(edges))];
    }
    std::string index() { return pick(3) == 0 ? symbol() : number(); }
    std::string atom() {
        switch (pick(7)) {
        case 0:
            return symbol();
        case 1:
            return std::to_string(pick(6)) + ".5";
        case 2:
            return pick(10) ? std::to_string(pick(4)) : "$1";
        default:
            return std::to_string(pick(10));
        }
    }
    std::string data(int most) {
        std::string out;
        for (int i = 0, n = 1 + pick(most); i < n; i++)
            out += " " + atom();
        return out;
    }
    std::string bad_index() { return pick(2) ? "2.5" : ""; }

    std::string message() {
        if (keys.ints > narrow_keys.ints && pick(3) == 0)
            return pick(2) ? "store " + index() + data(2) : "nstore " + number() + " " + symbol() + data(1);
        switch (pick(40)) {
        case 0: case 1: case 2: return "store " + index() + data(3);
        case 3: return "list " + number() + data(2);
        case 4: return "nstore " + number() + " " + symbol() + data(2);
        case 5: return "nstore " + symbol() + " " + number() + data(2);
        case 6: case 7: return number();
        case 8: return number() + ".7";
        case 9: return "symbol " + symbol();
        case 10: return symbol();
        case 11: return "goto " + index();
        case 12: return pick(2) ? "next" : "prev";
        case 13: return "nth " + index() + " " + std::to_string(pick(4));
        case 14: return "sub " + index() + " " + std::to_string(1 + pick(3)) + " " + atom();
        case 15: return "nsub " + index() + " 1 " + atom();
        case 16: return "delete " + index();
        case 17: return "remove " + index();
        case 18: case 19: return "insert " + number() + data(2);
        case 20: return "merge " + index() + data(2);
        case 21: return "assoc " + symbol() + " " + number();
        case 22: return "deassoc " + symbol() + " " + number();
        case 23: case 24: return "subsym " + symbol() + " " + symbol();
        case 25: return "swap " + index() + " " + index();
        case 26: return pick(2) ? "renumber" : "renumber " + number();
        case 27: return "sort " + std::to_string(pick(3) - 1) + " " + std::to_string(pick(4) - 1);
        case 28: return std::string("write ") + files[pick(count_of(files))];
        case 29: return std::string("read ") + files[pick(count_of(files))];
        case 30: return "dump";
        case 31: return pick(20) ? "length" : "clear";
        case 32: return "open";
        case 33: return "min " + std::to_string(pick(3));
        // bad arguments
        case 34: return "store " + bad_index() + data(1);
        case 35: return "goto " + bad_index();
        case 36: return "nth " + index();
        case 37: return "swap " + index();
        case 38: return "insert " + bad_index() + data(1);
        default: return "merge " + index();
        }
    }

    void send(kel_object *b, const std::string &m) {
        if (m == "open")
            kel::box_dblclick(b); // at once, so the window is there for the next step
        else
            harness::send(b, m);
    }

    // The user edits an open window of this world and takes the text back
    // (save, or close answering to keep it), or closes it otherwise.
    void window_action() {
        std::vector<int> open;
        for (int n : windows)
            if (kel::window_exists(n))
                open.push_back(n);
        if (open.empty())
            return;
        int w = open[size_t(pick(int(open.size())))];
        if (pick(3))
            kel::window_type(w, number() + "," + data(2) + ";\n" + symbol() + "," + data(2) + ";\n" +
                                    number() + "," + data(1) + ";\n");
        if (pick(2))
            kel::window_save(w);
        else
            kel::window_close(w, short(1 + pick(3)));
    }

    void on_outlet(kel_object *b) {
        if (!reacting || budget <= 0 || pick(3) != 0)
            return;
        budget--;
        send(neighbour(b), message());
    }
};

struct differential_case {
    uint32_t seed;
    bool wide;
};

void PrintTo(const differential_case &c, std::ostream *os) {
    *os << (c.wide ? "wide keys, seed " : "narrow keys, seed ") << c.seed;
}

class index_differential : public testing::TestWithParam<differential_case> {};

// Runs `what` in the indexed world, then in the plain one, and compares
// what each sent.
template <typename Action>
testing::AssertionResult same_events(world &indexed, world &plain, Action what) {
    what(indexed);
    std::vector<std::string> a = indexed.take();
    what(plain);
    std::vector<std::string> b = plain.take();
    if (a == b)
        return testing::AssertionSuccess();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    testing::AssertionResult r = testing::AssertionFailure();
    r << "event " << i << ": indexed '" << (i < a.size() ? a[i] : "(none)") << "', plain walk '"
      << (i < b.size() ? b[i] : "(none)") << "'; before it:";
    for (size_t k = i > 12 ? i - 12 : 0; k < i; k++)
        r << "\n  " << a[k];
    return r;
}

TEST_P(index_differential, indexed_ledgers_answer_as_the_plain_walk) {
    long memory_at_start = kel::memory_outstanding();
    long steps = env_or("VARK_DIFF_STEPS", 1500);
    const uint32_t seed = GetParam().seed;
    const bool wide = GetParam().wide;
    long growing_probes = 0;
    {
        key_range range = wide ? wide_keys : narrow_keys;
        world indexed('I', false, seed, range), plain('P', true, seed, range);
        ASSERT_TRUE(same_events(indexed, plain, [](world &w) {
            w.make_box("p", false);
            w.make_box("p", false);
            w.make_box("q", false);
            w.make_box("", false);
        }));
        for (long i = 0; i < steps; i++) {
            ASSERT_TRUE(same_events(indexed, plain, [](world &w) { w.step(); }))
                << "seed " << seed << ", step " << i;
            bool growing = wide && indexed.index_growing();
            growing_probes += growing;
            if (i % check_every == 0 || growing) {
                ASSERT_TRUE(same_events(indexed, plain, [](world &w) { w.probe(); }))
                    << "seed " << seed << ", probe after step " << i;
            }
        }
    }
    if (wide) {
        EXPECT_GT(growing_probes, 0) << "no probe met a growing table";
    }
    EXPECT_EQ(kel::deferred_pending(), 0u);
    EXPECT_EQ(kel::memory_outstanding(), memory_at_start) << "blocks left after every box was freed";
}

std::vector<differential_case> cases() {
    std::vector<differential_case> out;
    for (bool wide : {false, true})
        for (long s = 1, n = env_or("VARK_DIFF_SEEDS", 3); s <= n; s++)
            out.push_back({uint32_t(s * 7919), wide});
    return out;
}

std::string case_name(const testing::TestParamInfo<differential_case> &info) {
    return std::string(info.param.wide ? "wide_" : "narrow_") + std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(seeds, index_differential, testing::ValuesIn(cases()), case_name);

} // namespace

// With every allocation refused (and only messages that make no entry), an
// indexed ledger whose tables go stale (renumbering, sorting) or cannot take
// a duplicate answers through the walk, as a plain ledger does, for every
// key, also once memory is back.
TEST(index_without_memory, lookups_answer_as_the_plain_walk) {
    const std::vector<std::string> build = {
        "store 1 a", "store 2 b", "store c 3", "nstore 4 d x", "store 5 e", "store 6 f", "store g 9",
    };
    const std::vector<std::string> starved = {
        "renumber 1",   "2",        "5",     "assoc c 2", "symbol c", "subsym d c",
        "symbol d",     "swap 1 3", "1",     "3",         "delete 2", "2",
        "sort -1",      "6",        "remove c", "symbol c", "renumber 5", "7",
        "deassoc x 6",  "symbol d", "goto 7", "next",    "nth 8 1",
    };
    std::vector<std::string> probes;
    for (int n = 0; n <= 10; n++)
        probes.push_back(std::to_string(n));
    for (const char *sym : {"a", "b", "c", "d", "e", "f", "g", "x"})
        probes.push_back(std::string("symbol ") + sym);
    const std::vector<std::string> after = {"store 7 z", "insert 6 q", "6", "7", "8", "dump"};
    long memory_at_start = kel::memory_outstanding();
    std::vector<std::vector<std::string>> seen;
    for (bool plain : {false, true}) {
        std::string name = plain ? "starved_plain" : "starved_indexed";
        kel_object *b = harness::make(name);
        ASSERT_NE(b, nullptr);
        if (plain)
            reinterpret_cast<vark_object *>(b)->ledger->plain_walk = 1;
        for (const std::string &m : build)
            harness::send(b, m);
        harness::take();
        kel::alloc_fail_at(1, true);
        for (const std::string &m : starved) {
            harness::send(b, m);
            for (const std::string &p : probes)
                harness::send(b, p);
        }
        long refused = kel::alloc_failures();
        kel::alloc_fail_at(0);
        for (const std::string &m : after)
            harness::send(b, m);
        std::vector<std::string> events;
        for (std::string e : harness::take()) {
            replace_all(e, name, "box");
            events.push_back(e);
        }
        if (!plain) {
            EXPECT_GT(refused, 1) << "the indexed ledger asked for memory while starved";
        }
        seen.push_back(events);
        kel::box_free(b);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(kel::memory_outstanding(), memory_at_start);
}
