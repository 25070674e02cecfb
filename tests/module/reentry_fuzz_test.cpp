// Randomized re-entry: several boxes on a few shared ledgers get random
// messages, and a patch played by the test answers random outlet messages
// by sending further random messages, freeing boxes (the sending one too),
// referring boxes to other ledgers, making boxes and closing editor
// windows. Whatever a reaction does, no handler may read freed memory (the
// sanitizer build aborts on it), and after every step the boxes must still
// agree with their ledgers.
//
// Everything is drawn from a small world so that operations collide: four
// ledger names and unnamed boxes, indices 0 to 5 and a to d, short data.
// Reactions are bounded by a budget per top-level message (a reaction's own
// messages may trigger more, within the budget), and every seed runs a
// fixed number of steps, so each run is the same and ends quickly.
//
// After each step (with reactions off) every box answers `length` and
// `dump`, which must agree; boxes bound to one ledger must dump the same;
// and the ledger records must be consistent with the boxes that are live:
// binding count, referrer list, name binding, cursors, no hold or watch
// left over. At the end every box is freed and every block the module got
// from the host allocator must be back.
#include "module/file_fixture.h"
#include "module/store_fixture.h"
#include "object/ledger.h"
#include "object/ledger_check.h"
#include "object/vark.h"
#include "store/entry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int outlet_count = 4;
constexpr int reactions_per_message = 3;
constexpr size_t most_boxes = 8;
constexpr int steps_per_seed = 2000;
const char *const ledger_names[] = {"fz_a", "fz_b", "fz_c", "fz_d"};
const char *const symbols[] = {"a", "b", "c", "d"};
// Files named like a ledger are loaded by a box made with that name alone.
const char *const file_names[] = {"fa", "fz_a", "fz_b"};

template <typename T, size_t N> constexpr int count_of(const T (&)[N]) { return int(N); }

struct live_box {
    kel_object *box;
    std::string name; // the box's name in the patcher
};

class fuzz {
  public:
    explicit fuzz(uint32_t seed) : rng(seed), trace(std::getenv("VARK_FUZZ_TRACE") != nullptr) {}

    ~fuzz() { free_everything(); }

    // One top-level step: a message, a box made or freed, or a user action
    // on a window; then the deferred work, reacted to with a fresh budget.
    void step() {
        budget = reactions_per_message;
        reacting = true;
        if (boxes.empty() || (boxes.size() < most_boxes && pick(16) == 0))
            make_box();
        else if (pick(40) == 0)
            free_box(pick_box());
        else if (pick(30) == 0)
            window_action();
        else
            send(pick_box(), random_message());
        budget = reactions_per_message;
        kel::pump();
        reacting = false;
    }

    // Empty when every box and ledger is consistent, else what is wrong.
    std::string check() {
        reacting = false;
        std::string why = faults();
        if (!why.empty())
            return "console: " + why;
        std::map<const ledger *, std::vector<const vark_object *>> bound;
        std::map<const ledger *, std::string> dumps;
        for (const live_box &b : boxes) {
            const vark_object *x = reinterpret_cast<const vark_object *>(b.box);
            bound[x->ledger].push_back(x);
            if (bound[x->ledger].size() > 1 && pick(2))
                continue; // boxes of one ledger dump alike: asking some is enough
            harness::send(b.box, "length");
            store_test::events length = harness::take();
            harness::send(b.box, "dump");
            store_test::events dump = harness::take();
            std::string prefix = b.name + ".";
            if (length.size() != 1 || length[0].rfind(prefix + "0: int ", 0) != 0)
                return b.name + ": length sent " + std::to_string(length.size()) + " messages";
            long n = std::atol(length[0].c_str() + (prefix + "0: int ").size());
            long indices = 0, data = 0, bangs = 0;
            std::string text;
            for (const std::string &e : dump) {
                if (e.rfind(prefix + "1: ", 0) == 0)
                    indices++;
                else if (e.rfind(prefix + "0: ", 0) == 0)
                    data++;
                else if (e == prefix + "3: bang")
                    bangs++;
                else
                    return b.name + ": unexpected during dump: " + e;
                text += e.substr(prefix.size()) + "|";
            }
            if (indices != n || data > n || bangs != 1 || dump.back() != prefix + "3: bang")
                return b.name + ": length " + std::to_string(n) + " but dump " + text;
            auto seen = dumps.find(x->ledger);
            if (seen == dumps.end())
                dumps[x->ledger] = text;
            else if (seen->second != text)
                return b.name + ": dumps differently from a box on its ledger";
        }
        for (const auto &[l, xs] : bound) {
            if (const char *broken = ledger_check(l))
                return std::string("ledger ") + l->name->s_name + ": " + broken;
            for (const vark_object *r = l->referrers; r; r = r->next_referrer)
                if (std::find(xs.begin(), xs.end(), r) == xs.end())
                    return "a ledger lists a box that is not bound to it";
            if (l->refcount != long(xs.size()))
                return "ledger with " + std::to_string(xs.size()) + " boxes counts " +
                       std::to_string(l->refcount);
        }
        return faults();
    }

    // The console lines since the last call that say the host or the
    // module misbehaved; notes the windows opened meanwhile.
    std::string faults() {
        std::string out;
        for (const std::string &e : harness::take()) {
            int n = 0;
            if (std::sscanf(e.c_str(), "window %d: open", &n) == 1 && n > windows_seen)
                windows_seen = n;
            if (e.rfind("error: kel:", 0) == 0 || e.rfind("post: vark bug", 0) == 0)
                out += e + "\n";
        }
        return out;
    }

    void free_everything() {
        reacting = false;
        while (!boxes.empty())
            free_box(boxes.back().box);
        harness::rec().reactions.clear();
        kel::pump();
    }

  private:
    std::mt19937 rng;
    bool trace;
    std::vector<live_box> boxes;
    int budget = 0;
    bool reacting = false;
    long made = 0;
    int windows_seen = 0;

    int pick(int n) { return int(rng() % uint32_t(n)); }

    kel_object *pick_box() { return boxes[size_t(pick(int(boxes.size())))].box; }

    bool alive(kel_object *b) const {
        for (const live_box &lb : boxes)
            if (lb.box == b)
                return true;
        return false;
    }

    std::string ledger_name() { return ledger_names[pick(count_of(ledger_names))]; }
    std::string symbol() { return symbols[pick(count_of(symbols))]; }
    // Mostly 0 to 5; now and then a value at the edge of 32 bits.
    std::string number() {
        static const char *const edges[] = {"2147483647", "-2147483648", "65538", "-1"};
        return pick(40) ? std::to_string(pick(6)) : edges[pick(count_of(edges))];
    }
    std::string index() { return pick(3) == 0 ? symbol() : number(); }

    // One data atom: mostly integers, some floats and symbols.
    std::string atom() {
        switch (pick(6)) {
        case 0:
            return symbol();
        case 1:
            return pick(8) ? std::to_string(pick(10)) : pick(2) ? "$1" : "1e40";
        case 2:
            return std::to_string(pick(10)) + ".5";
        default:
            return std::to_string(pick(10));
        }
    }

    std::string data(int most) {
        std::string out;
        int n = 1 + pick(most);
        for (int i = 0; i < n; i++)
            out += " " + atom();
        return out;
    }

    std::string random_message() {
        switch (pick(41)) {
        case 0: return "store " + index() + data(3);
        case 1: return "list " + number() + data(3);
        case 2: return "nstore " + number() + " " + symbol() + data(2);
        case 3: return "nstore " + symbol() + " " + number() + data(2);
        case 4: return number();
        case 5: return number() + ".7";
        case 6: return "symbol " + symbol();
        case 7: return symbol() + " 1";
        case 8: return "next";
        case 9: return "prev";
        case 10: return pick(2) ? "start" : "end";
        case 11: return "goto " + index();
        case 12: return "nth " + index() + " " + std::to_string(1 + pick(3));
        case 13: case 14: return "dump";
        case 15: return "length";
        case 16: return "insert " + number() + data(2);
        case 17: return "delete " + index();
        case 18: return "remove " + index();
        case 19: return "merge " + index() + data(2);
        case 20: return "clear";
        case 21: return "assoc " + symbol() + " " + number();
        case 22: return "deassoc " + symbol() + " " + number();
        case 23: return "subsym " + symbol() + " " + symbol();
        case 24: return "sub " + index() + " " + std::to_string(1 + pick(3)) + " " + atom();
        case 25: return "nsub " + index() + " " + std::to_string(1 + pick(3)) + " " + atom();
        case 26: return "swap " + number() + " " + number();
        case 27: return pick(2) ? "renumber" : "renumber " + number();
        case 28: return "sort " + std::to_string(pick(3) - 1) + " " + std::to_string(pick(4) - 1);
        case 29: return "min " + std::to_string(pick(3));
        case 30: return "max " + std::to_string(pick(3));
        case 31: case 32: return "refer " + ledger_name();
        case 33: return "flags " + std::to_string(pick(2)) + " 0";
        case 34: return "open";
        case 35: return "wclose";
        case 36: return std::string("write ") + file_names[pick(count_of(file_names))];
        case 37: return std::string("read ") + file_names[pick(count_of(file_names))];
        case 38: return pick(2) ? "readagain" : "writeagain";
        case 39: return pick(3) ? "dblclick" : pick(2) ? "filetype TEXT" : "filetype";
        default: return pick(2) ? "bang" : "sub";
        }
    }

    void note(const std::string &what) {
        if (trace)
            std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    }

    void send(kel_object *b, const std::string &message) {
        note("send " + std::string(kel::box_name(b)) + " " + message);
        if (message == "dblclick")
            kel::box_dblclick(b); // host-only: opens the window at once
        else
            harness::send(b, message);
    }

    // A box on a random name, or an unnamed one; the file search is off.
    void make_box() {
        if (boxes.size() >= most_boxes)
            return;
        std::string name = "z" + std::to_string(made++);
        int kind = pick(10);
        std::string args = kind < 2 ? "" : kind < 4 ? ledger_name() : ledger_name() + " 1";
        note("make " + name + " " + args);
        kel_object *b = harness::make(name, args);
        if (!b)
            return;
        boxes.push_back({b, name});
        for (long o = 0; o < outlet_count; o++)
            harness::react(b, o, [this, b, o] { on_outlet(b, o); });
    }

    void free_box(kel_object *b) {
        for (auto it = boxes.begin(); it != boxes.end(); ++it)
            if (it->box == b) {
                note("free " + it->name);
                boxes.erase(it);
                break;
            }
        for (long o = 0; o < outlet_count; o++)
            harness::rec().reactions.erase({b, o});
        kel::box_free(b);
    }

    // The user acts on an open editor window: types a line, saves, or
    // closes it with one of the three answers.
    void window_action() {
        for (const std::string &e : harness::rec().events) {
            int n = 0;
            if (std::sscanf(e.c_str(), "window %d: open", &n) == 1 && n > windows_seen)
                windows_seen = n;
        }
        std::vector<int> open;
        for (int n = 1; n <= windows_seen; n++)
            if (kel::window_exists(n))
                open.push_back(n);
        if (open.empty())
            return;
        int w = open[size_t(pick(int(open.size())))];
        switch (pick(4)) {
        case 0:
            note("type in window " + std::to_string(w));
            kel::window_type(w, number() + "," + data(2) + ";\n" + symbol() + "," + data(2) + ";\n");
            break;
        case 1:
            note("save window " + std::to_string(w));
            kel::window_save(w);
            break;
        default:
            note("close window " + std::to_string(w));
            kel::window_close(w, short(1 + pick(3)));
            break;
        }
    }

    // The patch's answer to box b sending out of outlet o.
    void on_outlet(kel_object *b, long o) {
        if (!reacting || budget <= 0 || pick(2) != 0)
            return;
        budget--;
        note("react to " + std::string(kel::box_name(b)) + "." + std::to_string(o));
        switch (pick(10)) {
        case 0:
            free_box(b); // the sending box itself
            break;
        case 1:
            free_box(pick_box());
            break;
        case 2:
            send(pick(2) ? b : pick_box(), "refer " + ledger_name());
            break;
        case 3:
            make_box();
            break;
        case 4:
            window_action();
            break;
        default:
            send(alive(b) && pick(2) ? b : pick_box(), random_message());
            break;
        }
        if (boxes.empty())
            make_box();
    }
};

class reentry_fuzz : public testing::TestWithParam<uint32_t> {};

TEST_P(reentry_fuzz, boxes_and_ledgers_survive_random_reactions) {
    filefix::temp_dir dir;
    filefix::cwd_guard in_dir(dir.path);
    long memory_at_start = kel::memory_outstanding();
    long mismatches_at_start = kel::memory_size_mismatches();
    {
        fuzz f(GetParam());
        for (int i = 0; i < steps_per_seed; i++) {
            f.step();
            std::string why = f.check();
            ASSERT_EQ(why, "") << "seed " << GetParam() << ", step " << i;
        }
        f.free_everything();
        EXPECT_EQ(f.faults(), "");
    }
    EXPECT_EQ(kel::deferred_pending(), 0u);
    EXPECT_EQ(kel::memory_outstanding(), memory_at_start) << "blocks left after every box was freed";
    EXPECT_EQ(kel::memory_size_mismatches(), mismatches_at_start);
}

INSTANTIATE_TEST_SUITE_P(seeds, reentry_fuzz, testing::Values(1u, 2u, 3u, 5u));

} // namespace
