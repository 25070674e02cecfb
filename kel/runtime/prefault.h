// prefault.h -- a thread that faults in the allocator's fresh memory just
// before the message thread first touches it (see prefault.cpp).
#pragma once

#include <cstddef>

namespace kel {

// Asks for the pages of [start, start + bytes), part of a mapping of the
// allocator's own, to be faulted in soon by the populating thread (started
// on first use). A hint: it never waits, never allocates, and may be
// dropped. The caller guarantees the range stays mapped until it has
// called prefault_forget (or prefault_forget_wait) for it.
void prefault_ahead(void *start, size_t bytes);

// Starts the thread now unless it runs (or cannot run): making a thread
// takes tens of microseconds, which the message that first asks should not
// pay (memory_begin calls it as a module is loaded).
void prefault_begin();

// Before [start, start + bytes) is given back to the system: drops what is
// asked for it, and says whether it may go now. False when the populating
// thread is faulting in a page of it this moment (or its books are held
// for a moment): then the caller keeps the range and asks again later.
// Never waits.
bool prefault_forget(void *start, size_t bytes);

// The same, but waits (at most one page's fault) until the range may go.
void prefault_forget_wait(void *start, size_t bytes);

// Pages the thread has faulted in since the process started; whether it
// can run here (false when the system offers no way, or the thread could
// not be started). For tests and the benchmark program.
long prefault_pages();
bool prefault_works();

// Whether the thread runs now; its scheduling policy (-1 when it does not).
bool prefault_started();
int prefault_policy();

// Pages asked for and not faulted in yet (those being faulted in now
// included); waits for the thread's books, never for its work.
long prefault_asked_pages();

// Turns populating off or on for this process (on by default): a driver
// that measures the allocator without it (the benchmark program, tests).
void prefault_set(bool on);

} // namespace kel
