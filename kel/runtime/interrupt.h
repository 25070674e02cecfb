// interrupt.h -- the interrupt as the runtime's other files see it.
#pragma once

#include <atomic>

namespace kel {

// The pending request (interrupt.cpp); read inline, since every outlet
// call asks it.
extern std::atomic<bool> interrupt_requested;

// interrupt_refuses once a request is pending: prints the request's line
// the first time and refuses.
bool interrupt_refuses_pending();

// True while an interrupt is pending: the outlet call asking must deliver
// nothing. The first refusal of a request prints its console line.
inline bool interrupt_refuses() {
    if (!interrupt_requested.load(std::memory_order_relaxed))
        return false;
    return interrupt_refuses_pending();
}

} // namespace kel
