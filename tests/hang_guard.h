// hang_guard.h -- ends the test program when a step that must return at
// once waits instead (an open of a FIFO that nothing writes to, say), so
// that such a fault fails the suite rather than hanging it. The limit is
// far beyond what the guarded steps take: it measures nothing.
#pragma once

#include <csignal>
#include <unistd.h>

namespace hang_guard_detail {

inline void on_alarm(int) {
    static const char line[] = "hang_guard: a step that must not wait has waited; stopping\n";
    ssize_t put = write(STDERR_FILENO, line, sizeof line - 1);
    (void)put;
    _exit(1);
}

} // namespace hang_guard_detail

// Armed for the guard's life; one at a time.
struct hang_guard {
    explicit hang_guard(unsigned seconds = 60) {
        std::signal(SIGALRM, hang_guard_detail::on_alarm);
        alarm(seconds);
    }
    ~hang_guard() {
        alarm(0);
        std::signal(SIGALRM, SIG_DFL);
    }
    hang_guard(const hang_guard &) = delete;
    hang_guard &operator=(const hang_guard &) = delete;
};
