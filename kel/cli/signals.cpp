// signals.cpp -- Ctrl-C.
//
// The handler only notes the signal and, while commands run, asks the
// runtime to stop their work (interrupt_request is async-signal-safe); the
// loop that read the line decides the rest where it is safe to: at the
// prompt a typed line is dropped, or the running line stops and the prompt
// comes back; in a script run kel ends with status 130. A second Ctrl-C
// within a second ends kel at once, for work that never reaches a point
// where the runtime can stop.
//
// The handler is installed without SA_RESTART, so a read waiting for input
// returns at once and the loop sees the signal.
#include "cli.h"

#include <csignal>
#include <ctime>
#include <unistd.h>

namespace {

volatile sig_atomic_t running = 0; // commands run: Ctrl-C interrupts them
volatile sig_atomic_t caught = 0;  // a Ctrl-C not yet taken
volatile sig_atomic_t seen = 0;    // some Ctrl-C came, at `last`
timespec last{};

constexpr long nanos_per_second = 1000000000L;
constexpr int interrupted_status = 130; // 128 + SIGINT, as shells report it

void on_interrupt(int) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - last.tv_sec) * nanos_per_second + (now.tv_nsec - last.tv_nsec);
    if (seen && elapsed < nanos_per_second)
        _exit(interrupted_status);
    last = now;
    seen = 1;
    caught = 1;
    if (running)
        kel::interrupt_request();
}

} // namespace

void signals_install() {
    struct sigaction sa{};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a waiting read returns
    sigaction(SIGINT, &sa, nullptr);
}

void signals_running(bool on) { running = on ? 1 : 0; }

bool signals_take() {
    if (!caught)
        return false;
    caught = 0;
    return true;
}

int signals_status() { return interrupted_status; }
