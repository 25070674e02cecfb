// trace_recorder.h -- the front end that the host's and the module's tests
// record with.
//
// It keeps every event as the trace line the runtime writes for it
// (kel::trace_*_line: "box.1: int 5", "error: vark: ...", "window 1:
// open", "dialog: open TEXT -> cancel"), in order, in `events`; a window's
// text is not kept (a test reads it from the window). Dialogs and window
// questions take their answers from queues, front first (an empty queue
// cancels, or answers 3). A reaction runs when a box sends, before the
// message is delivered, which is how a test plays a patch that answers: one
// for every outlet message (on_outlet), or one for a box's outlet
// (reactions; it may replace itself).
#pragma once

#include "kel_driver.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct trace_recorder : kel::frontend {
    std::vector<std::string> events;
    std::function<void(kel_object *, long)> on_outlet;
    std::map<std::pair<const kel_object *, long>, std::function<void()>> reactions;
    std::vector<kel::dialog_answer> open_answers, save_answers;
    std::vector<short> questions;                    // window answers
    std::vector<std::vector<uint32_t>> dialog_types; // types each dialog offered

    // Events since the last take, then forgets them.
    std::vector<std::string> take();
    // Forgets events, reactions, answers and offered types.
    void clear();

    void outlet_message(kel_object *box, long outlet, kel_symbol *sel,
                        std::span<const kel_atom> atoms) override;
    void console(bool is_error, std::string_view line) override;
    std::optional<kel::dialog_answer> open_dialog(std::span<const uint32_t> types) override;
    std::optional<kel::dialog_answer> save_dialog(std::span<const uint32_t> types) override;
    short window_question(int window, std::string_view prompt) override;
    void window_opened(int window) override;
    void window_title(int window, std::string_view title) override;
    void window_file(int window, std::string_view name) override;
    void window_front(int window) override;
    void window_closed(int window) override;
    void patcher_modified(kel::patcher *p) override;
    void inspector(kel_object *box) override;
};
