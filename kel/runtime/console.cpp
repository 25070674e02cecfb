// console.cpp -- post, error and the front end that receives their lines.
//
// A line is formatted with vsnprintf into a buffer that grows to fit, so no
// text is cut and nothing overflows, and handed whole to the front end in
// use (each host has its own). Until a driver sets one, a front end that
// ignores everything is used. Every outlet call tells the front end, so the
// current host's front end is also kept in one variable, set whenever
// either changes: the call then costs one load, not two in a row. When
// memory for a long line cannot be had, the line goes out cut to the
// buffer on the stack: a console line is how a refusal speaks, so it must
// not need memory itself.
//
// The runtime reaches the front end through a guard that forwards every
// call (outlet calls do the same inline, outlets.cpp): what the front end
// does to record an event is the front end's work, so it is not counted by
// the allocation fault switch, and an exception it lets out stops there
// (the event is lost, the runtime goes on), never crossing back into the
// runtime's callers.
#include "kel_driver.h"
#include "runtime/host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "runtime/memory.h"

namespace {

kel::frontend quiet_frontend;

// The front end the driver set for this host, or the quiet one.
kel::frontend &the_frontend() { return *kel::front_in_use; }

// Forwards to the front end in use, uncounted, stopping its exceptions.
struct guarded_frontend final : kel::frontend {
    template <typename R, typename F>
    static R forward(R fallback, F &&call) noexcept {
        kel::alloc_quiet quiet;
        try {
            return call(the_frontend());
        } catch (...) {
            return fallback;
        }
    }
    template <typename F>
    static void tell(F &&call) noexcept {
        forward(0, [&](kel::frontend &fe) {
            call(fe);
            return 0;
        });
    }

    void outlet_message(kel_object *box, long outlet, kel_symbol *sel,
                        std::span<const kel_atom> atoms) override {
        tell([&](kel::frontend &fe) { fe.outlet_message(box, outlet, sel, atoms); });
    }
    void console(bool is_error, std::string_view line) override {
        tell([&](kel::frontend &fe) { fe.console(is_error, line); });
    }
    std::optional<kel::dialog_answer> open_dialog(std::span<const uint32_t> types) override {
        return forward(std::optional<kel::dialog_answer>{},
                       [&](kel::frontend &fe) { return fe.open_dialog(types); });
    }
    std::optional<kel::dialog_answer> save_dialog(std::span<const uint32_t> types) override {
        return forward(std::optional<kel::dialog_answer>{},
                       [&](kel::frontend &fe) { return fe.save_dialog(types); });
    }
    short window_question(int window, std::string_view prompt) override {
        return forward(short(3), [&](kel::frontend &fe) { return fe.window_question(window, prompt); });
    }
    void window_opened(int window) override {
        tell([&](kel::frontend &fe) { fe.window_opened(window); });
    }
    void window_title(int window, std::string_view title) override {
        tell([&](kel::frontend &fe) { fe.window_title(window, title); });
    }
    void window_file(int window, std::string_view name) override {
        tell([&](kel::frontend &fe) { fe.window_file(window, name); });
    }
    void window_text(int window, std::string_view text) override {
        tell([&](kel::frontend &fe) { fe.window_text(window, text); });
    }
    void window_front(int window) override {
        tell([&](kel::frontend &fe) { fe.window_front(window); });
    }
    void window_closed(int window) override {
        tell([&](kel::frontend &fe) { fe.window_closed(window); });
    }
    void patcher_modified(kel::patcher *p) override {
        tell([&](kel::frontend &fe) { fe.patcher_modified(p); });
    }
    void inspector(kel_object *box) override {
        tell([&](kel::frontend &fe) { fe.inspector(box); });
    }
    void work_queued() override {
        tell([&](kel::frontend &fe) { fe.work_queued(); });
    }
    void *work_context() override {
        return forward(static_cast<void *>(nullptr), [&](kel::frontend &fe) { return fe.work_context(); });
    }
    void *work_context_set(void *token) override {
        return forward(static_cast<void *>(nullptr),
                       [&](kel::frontend &fe) { return fe.work_context_set(token); });
    }
    std::optional<std::string> default_folder() override {
        return forward(std::optional<std::string>{}, [&](kel::frontend &fe) { return fe.default_folder(); });
    }
    std::optional<std::vector<std::string>> search_files(std::string_view name) override {
        return forward(std::optional<std::vector<std::string>>{},
                       [&](kel::frontend &fe) { return fe.search_files(name); });
    }
};

guarded_frontend the_guard;

// Formats like vprintf and hands the line to the front end: whole, or cut
// to the buffer on the stack when memory for it cannot be had.
void console_line(bool is_error, const char *fmt, va_list ap) {
    if (!fmt)
        fmt = "";
    char small[256];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::string_view line(small, std::min(sizeof small - 1, static_cast<size_t>(n)));
    std::string whole;
    if (static_cast<size_t>(n) >= sizeof small) {
        kel::alloc_quiet quiet; // the refusal's own line must get through
        try {
            whole.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(whole.data(), whole.size(), fmt, again);
            whole.resize(static_cast<size_t>(n));
            line = whole;
        } catch (const std::exception &) {
        }
    }
    va_end(again);
    the_guard.console(is_error, line);
}

} // namespace

namespace kel {

frontend *front_in_use = &quiet_frontend;

// Makes fe the front end; null goes back to the quiet one.
void set_frontend(frontend *fe) {
    host().front = fe;
    frontend_host_changed();
}

frontend &current_frontend() { return the_guard; }

void frontend_host_changed() {
    frontend *fe = host().front;
    front_in_use = fe ? fe : &quiet_frontend;
}

void memory_refused(const char *call) noexcept { error("kel: out of memory in %s", call); }

} // namespace kel

// One console line, formatted like printf.
extern "C" void post(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    console_line(false, fmt, ap);
    va_end(ap);
}

// One error line, formatted like printf.
extern "C" void error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    console_line(true, fmt, ap);
    va_end(ap);
}
