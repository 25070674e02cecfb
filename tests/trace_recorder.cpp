// trace_recorder.cpp -- the tests' recording front end.
#include "trace_recorder.h"

namespace {

// Takes the front answer off the queue. An empty queue gives nullopt, which the dialogs return and
// trace as a cancel.
std::optional<kel::dialog_answer> next_answer(std::vector<kel::dialog_answer> &q) {
    if (q.empty())
        return std::nullopt;
    // Copied first, since erasing the front ends the life of what front() refers to.
    kel::dialog_answer a = q.front();
    q.erase(q.begin());
    return a;
}

} // namespace

std::vector<std::string> trace_recorder::take() {
    std::vector<std::string> out;
    // The swap leaves `events` empty for the next take; reactions and queued answers stay, unlike
    // after clear().
    out.swap(events);
    return out;
}

void trace_recorder::clear() {
    events.clear();
    on_outlet = nullptr;
    reactions.clear();
    open_answers.clear();
    save_answers.clear();
    questions.clear();
    dialog_types.clear();
}

void trace_recorder::outlet_message(kel_object *box, long outlet, kel_symbol *sel,
                                    std::span<const kel_atom> atoms) {
    // Recorded before any reaction runs, so the lines of messages that a reaction sets off come
    // after the line that caused them.
    events.push_back(kel::trace_outlet_line(box, outlet, sel, atoms));
    if (on_outlet) {
        auto fn = on_outlet; // the reaction may replace itself
        fn(box, outlet);
    }
    // Looked up only after on_outlet has run, so a reaction that on_outlet adds or removes counts
    // for this same message.
    auto it = reactions.find({box, outlet});
    if (it != reactions.end()) {
        // Run from a copy: a reaction that replaces or erases its own entry would otherwise
        // destroy the function while it runs. The iterator is not used after the call.
        auto fn = it->second;
        fn();
    }
}

void trace_recorder::console(bool is_error, std::string_view line) {
    events.push_back(kel::trace_console_line(is_error, line));
}

std::optional<kel::dialog_answer> trace_recorder::open_dialog(std::span<const uint32_t> types) {
    // A span doesn't own its types, so they are copied. Open and save dialogs add to this one
    // list, in the order shown.
    dialog_types.emplace_back(types.begin(), types.end());
    auto a = next_answer(open_answers);
    // The trace line holds the answer, so the answer is drawn from the queue first.
    events.push_back(kel::trace_dialog_line("open", types, a));
    return a;
}

std::optional<kel::dialog_answer> trace_recorder::save_dialog(std::span<const uint32_t> types) {
    dialog_types.emplace_back(types.begin(), types.end());
    auto a = next_answer(save_answers);
    events.push_back(kel::trace_dialog_line("save", types, a));
    return a;
}

short trace_recorder::window_question(int window, std::string_view prompt) {
    short a = 3;
    if (!questions.empty()) {
        a = questions.front();
        questions.erase(questions.begin());
    }
    events.push_back(kel::trace_question_line(window, prompt, a));
    return a;
}

void trace_recorder::window_opened(int w) { events.push_back(kel::trace_window_line(w, "open")); }
void trace_recorder::window_title(int w, std::string_view t) {
    // The view is made a string because "title " can't be joined to a string_view with +.
    events.push_back(kel::trace_window_line(w, "title " + std::string(t)));
}
void trace_recorder::window_file(int w, std::string_view n) {
    events.push_back(kel::trace_window_line(w, "file " + std::string(n)));
}
void trace_recorder::window_front(int w) { events.push_back(kel::trace_window_line(w, "front")); }
void trace_recorder::window_closed(int w) { events.push_back(kel::trace_window_line(w, "closed")); }
void trace_recorder::patcher_modified(kel::patcher *p) { events.push_back(kel::trace_patcher_line(p)); }
void trace_recorder::inspector(kel_object *box) { events.push_back(kel::trace_inspector_line(box)); }
