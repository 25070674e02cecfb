// interrupt.cpp -- stopping the work that runs when the user asks.
//
// A driver's signal handler may only set a flag, so a request is one
// lock-free atomic flag and nothing else. The runtime reads it where it can
// stop without leaving anything half done: at an outlet call (the call is
// refused as if nothing were connected, which every handler already copes
// with, so the patch unwinds at once) and between deferred calls. The
// request stays until the driver settles it, so every delivery of the work
// that was running is dropped, and one console line says so; settling also
// drops the deferred calls that work left queued, since a patch that feeds
// itself through the queue would otherwise go on at the next pump.
#include "runtime/interrupt.h"

#include "kel_driver.h"
#include "runtime/defer.h"

#include <atomic>

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
bool reported = false; // the line for the pending request was printed

} // namespace

namespace kel {

std::atomic<bool> interrupt_requested{false};

void interrupt_request() { interrupt_requested.store(true, std::memory_order_relaxed); }

bool interrupt_pending() { return interrupt_requested.load(std::memory_order_relaxed); }

bool interrupt_refuses_pending() {
    if (!reported) {
        reported = true;
        error("kel: interrupted");
    }
    return true;
}

bool interrupt_settle() {
    if (!interrupt_pending())
        return false;
    interrupt_refuses(); // the line, when no refusal printed it yet
    defer_clear();
    interrupt_requested.store(false, std::memory_order_relaxed);
    reported = false;
    return true;
}

} // namespace kel
