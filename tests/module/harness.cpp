/*
 * Implements a front end that turns host callbacks into trace lines in one shared event list, and
 * feeds scripted answers to dialogs and window questions. A test queues answers and reactions,
 * sends messages to boxes as text, then collects the lines that resulted. Outlet messages are
 * recorded first and then run their reaction, so the lines a reaction causes follow the line that
 * triggered it. main must create and register the recorder before any of the helpers are used.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace harness {

// Null until main assigns it, so static initializers must not reach the helpers that use it.
static recorder *the_recorder;

recorder &rec() { return *the_recorder; }

std::vector<std::string> take() {
    std::vector<std::string> out;
    // Swapping with an empty vector hands over the lines and empties the recorder in one step.
    out.swap(the_recorder->events);
    return out;
}

void recorder::outlet_message(kel_object *box, long outlet, kel_symbol *sel,
                              std::span<const kel_atom> atoms) {
    events.push_back(kel::trace_outlet_line(box, outlet, sel, atoms));
    auto it = reactions.find({box, outlet});
    if (it != reactions.end()) {
        // Calling react for the same box and outlet assigns over the stored function, which would
        // destroy it while it runs; the copy stays alive.
        auto fn = it->second; // the reaction may replace itself
        fn();
    }
}

void recorder::console(bool is_error, std::string_view line) {
    events.push_back(kel::trace_console_line(is_error, line));
}

static std::optional<kel::dialog_answer> next_answer(std::vector<kel::dialog_answer> &q) {
    // An empty queue gives no answer, and the trace line records that outcome too.
    if (q.empty())
        return std::nullopt;
    kel::dialog_answer a = q.front();
    q.erase(q.begin());
    return a;
}

std::optional<kel::dialog_answer> recorder::open_dialog(std::span<const uint32_t> types) {
    // The span is only a view, so the types are copied for tests to inspect later.
    dialog_types.emplace_back(types.begin(), types.end());
    auto a = next_answer(open_answers);
    events.push_back(kel::trace_dialog_line("open", types, a));
    return a;
}

std::optional<kel::dialog_answer> recorder::save_dialog(std::span<const uint32_t> types) {
    dialog_types.emplace_back(types.begin(), types.end());
    auto a = next_answer(save_answers);
    events.push_back(kel::trace_dialog_line("save", types, a));
    return a;
}

short recorder::window_question(int window, std::string_view prompt) {
    // With no scripted answer left, the reply is 3.
    short a = 3;
    if (!questions.empty()) {
        a = questions.front();
        questions.erase(questions.begin());
    }
    events.push_back(kel::trace_question_line(window, prompt, a));
    return a;
}

void recorder::window_opened(int w) { events.push_back(kel::trace_window_line(w, "open")); }
void recorder::window_title(int w, std::string_view t) {
    events.push_back(kel::trace_window_line(w, "title " + std::string(t)));
}
void recorder::window_file(int w, std::string_view n) {
    events.push_back(kel::trace_window_line(w, "file " + std::string(n)));
}
void recorder::window_front(int w) { events.push_back(kel::trace_window_line(w, "front")); }
void recorder::window_closed(int w) { events.push_back(kel::trace_window_line(w, "closed")); }
void recorder::patcher_modified(kel::patcher *p) { events.push_back(kel::trace_patcher_line(p)); }
void recorder::inspector(kel_object *box) { events.push_back(kel::trace_inspector_line(box)); }

kel_object *make(const std::string &box, const std::string &args) {
    std::vector<kel_atom> atoms = kel::text_to_atoms(args);
    return kel::box_new(box, "vark", atoms);
}

void send(kel_object *box, const std::string &message) {
    std::vector<kel_atom> atoms = kel::text_to_atoms(message);
    kel::box_send_atoms(box, atoms);
}

void react(kel_object *box, long outlet, std::function<void()> fn) {
    // A second registration for the same box and outlet replaces the first.
    the_recorder->reactions[{box, outlet}] = std::move(fn);
}

// Clears the recorder before each test.
struct reset_listener : testing::EmptyTestEventListener {
    // Runs before the fixture is constructed, so answers queued in a fixture's constructor or
    // SetUp survive.
    void OnTestStart(const testing::TestInfo &) override {
        the_recorder->events.clear();
        the_recorder->reactions.clear();
        the_recorder->open_answers.clear();
        the_recorder->save_answers.clear();
        the_recorder->questions.clear();
        the_recorder->dialog_types.clear();
    }
};

} // namespace harness

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    harness::the_recorder = new harness::recorder;
    // Registered before the load, so console lines reported from here on reach the recorder.
    kel::set_frontend(harness::the_recorder);
    std::string why;
    if (!kel::load_module(VARK_MODULE_PATH, &why)) {
        std::fprintf(stderr, "cannot load the vark module: %s\n", why.c_str());
        return 1;
    }
    // The listener list takes ownership of the listener and deletes it.
    testing::UnitTest::GetInstance()->listeners().Append(new harness::reset_listener);
    return RUN_ALL_TESTS();
}
