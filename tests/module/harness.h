// harness.h -- drives the vark module through the host runtime for tests.
//
// The module is loaded once per test program through the host's loader.
// A recorder front end keeps every event but a window's text as the trace
// lines the runtime writes ("box.1: int 5", "error: vark: ..."), in order
// (a window's text is read from the window when a test wants it), and runs
// reactions registered on an outlet before the message is delivered, which
// is how a test plays a patch that answers an outlet.
#pragma once

#include "kel_own.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace harness {

struct recorder : kel::frontend {
    std::vector<std::string> events;
    std::map<std::pair<const kel_object *, long>, std::function<void()>> reactions;
    std::vector<kel::dialog_answer> open_answers, save_answers; // used front first
    std::vector<short> questions;                             // window answers
    std::vector<std::vector<uint32_t>> dialog_types;          // types each dialog offered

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

// The recorder in use; every test starts with it cleared.
recorder &rec();
// Events since the last take, then forgets them.
std::vector<std::string> take();

// A box of class vark named `box` with creation arguments given as text
// ("notes 1"); null when creation failed.
kel_object *make(const std::string &box, const std::string &args = "");
// Sends a message given as script text ("store 5 x", "5", "list 1 2").
void send(kel_object *box, const std::string &message);
// Runs a reaction when `box` sends out of `outlet` (before delivery).
void react(kel_object *box, long outlet, std::function<void()> fn);

} // namespace harness
