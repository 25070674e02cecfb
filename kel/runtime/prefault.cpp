// prefault.cpp -- the populating thread: fresh pages faulted in ahead of
// the allocator's frontiers, off the message thread.
//
// A host runs its messages in the thread that computes sound, and the
// first touch of a fresh page costs a page fault, which on a virtual
// machine can take a few hundred microseconds. The allocator knows which
// fresh pages it is about to touch (the slots ahead in a slab, the next
// slab of a region, a new table that keys will move into), so it asks for
// them here and one thread of this file faults them in first.
//
// The thread asks the kernel to populate each page (MADV_POPULATE_WRITE),
// which maps it writable as a write would and leaves its bytes alone, so
// the thread never reads or writes memory the message thread uses. Where
// the kernel has no such advice nothing is done. (Locking a page and
// unlocking it would fault it in too, but would unlock it in a process that
// keeps all its memory locked, as a real-time audio host may.)
// A populate that fails (memory limits, a full machine) is ignored: the
// message thread then takes the fault itself, as it would without this.
//
// Nothing may be given back to the system while a page of it is being
// populated: the thread takes a page from the asked ranges and marks it
// busy under the lock, and the allocator, before it gives back a range,
// drops what is asked of it and checks, under the same lock, that the busy
// page is not in it (prefault_forget). So once that says yes, the thread
// neither works on the range nor will. The message thread never waits on
// the thread: it only tries the lock, and a range it cannot give back now
// waits for a later allocation call (or, with no room to keep it, waits for
// the one page being populated).
//
// The asked ranges live in a fixed table (no allocation on either side);
// when it is full the oldest is dropped, since all of it is a hint. The
// newest range is served first: it is the frontier the message thread is
// nearest to. The thread has a small stack, blocks every signal, runs at
// the plain time-sharing policy whatever its creator's, stops and is
// joined at exit, and a forked child (which has no such thread) starts its
// own when it needs one.
#include "runtime/prefault.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr uintptr_t prefault_page = 4096;
constexpr size_t prefault_slots = 32;        // ranges asked for at once
constexpr uintptr_t prefault_piece = 16 * prefault_page; // populated at one call
constexpr size_t prefault_stack = 64 << 10;  // the thread's stack

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
constexpr int MADV_POPULATE_WRITE = 23; // older headers; the kernel says EINVAL if it has none
#endif

struct prefault_range {
    uintptr_t next; // the first page not yet populated
    uintptr_t end;
};

// Plain data, statically initialized and never destroyed: the thread may
// still be in its loop while static destructors run.
struct prefault_books {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER; // the thread waits here for work
    pthread_cond_t idle = PTHREAD_COND_INITIALIZER; // prefault_forget_wait waits here
    prefault_range ranges[prefault_slots];
    size_t count = 0;      // ranges[0, count), oldest first
    uintptr_t busy = 0;    // the pages being populated now, [busy, busy_end), or 0
    uintptr_t busy_end = 0;
    bool started = false;  // the thread runs
    bool stopping = false; // the thread is to end
    bool hooks = false;    // atexit and atfork are set
    bool asleep = false;   // the thread waits for a signal, not for its next look
    pthread_t thread{};
};

prefault_books pb;
std::atomic<bool> prefault_on{true};
std::atomic<bool> prefault_failed{false}; // no way to populate here
std::atomic<long> prefault_done{0};

// Faults in one page; false when this system offers no way to.
bool page_populate(uintptr_t page, size_t bytes) {
#if defined(__linux__)
    if (madvise(reinterpret_cast<void *>(page), bytes, MADV_POPULATE_WRITE) == 0)
        return true;
    if (errno != EINVAL)
        return true; // out of memory or the like: the toucher will fault
#else
    (void)page;
    (void)bytes;
#endif
    return false;
}

// Waits for work; the caller holds the lock. While work keeps coming the
// thread looks again every prefault_look_ns by itself, so that asking
// costs the message thread no wake-up call; after prefault_looks looks
// with nothing to do it sleeps until it is signalled.
constexpr long prefault_look_ns = 100000;
constexpr int prefault_looks = 100;

void prefault_wait() {
    for (int looks = 0; !pb.stopping && pb.count == 0; looks++) {
        if (looks < prefault_looks) {
            struct timespec at;
            clock_gettime(CLOCK_MONOTONIC, &at);
            at.tv_nsec += prefault_look_ns;
            if (at.tv_nsec >= 1000000000L) {
                at.tv_sec++;
                at.tv_nsec -= 1000000000L;
            }
            pthread_cond_timedwait(&pb.wake, &pb.lock, &at);
        } else {
            pb.asleep = true;
            pthread_cond_wait(&pb.wake, &pb.lock);
            pb.asleep = false;
        }
    }
}

void *prefault_loop(void *) {
    pthread_mutex_lock(&pb.lock);
    for (;;) {
        prefault_wait();
        if (pb.stopping)
            break;
        prefault_range &r = pb.ranges[pb.count - 1];
        uintptr_t page = r.next;
        uintptr_t end = r.end - page > prefault_piece ? page + prefault_piece : r.end;
        r.next = end;
        if (r.next >= r.end)
            pb.count--;
        pb.busy = page;
        pb.busy_end = end;
        pthread_mutex_unlock(&pb.lock);
        bool worked = page_populate(page, end - page);
        pthread_mutex_lock(&pb.lock);
        pb.busy = 0;
        pthread_cond_broadcast(&pb.idle);
        if (worked) {
            prefault_done.fetch_add(long((end - page) / prefault_page), std::memory_order_relaxed);
        } else {
            prefault_failed.store(true, std::memory_order_relaxed);
            pb.count = 0;
        }
    }
    pthread_mutex_unlock(&pb.lock);
    return nullptr;
}

// At exit: the thread ends and is joined, so nothing runs behind the
// program's last steps.
void prefault_stop() {
    pthread_mutex_lock(&pb.lock);
    bool running = pb.started;
    pb.stopping = true;
    pb.count = 0;
    pthread_cond_signal(&pb.wake);
    pthread_mutex_unlock(&pb.lock);
    if (!running)
        return;
    pthread_join(pb.thread, nullptr);
    pthread_mutex_lock(&pb.lock);
    pb.started = false;
    pthread_mutex_unlock(&pb.lock);
}

void prefault_fork_prepare() { pthread_mutex_lock(&pb.lock); }
void prefault_fork_parent() { pthread_mutex_unlock(&pb.lock); }

// The child has only the thread that forked: no populating thread, and a
// lock that is the child's alone.
void prefault_fork_child() {
    pb.lock = PTHREAD_MUTEX_INITIALIZER;
    pb.wake = PTHREAD_COND_INITIALIZER;
    pb.idle = PTHREAD_COND_INITIALIZER;
    pb.count = 0;
    pb.busy = 0;
    pb.started = false;
}

// Starts the thread; the caller holds the lock. False when it cannot (or
// KEL_PREFAULT=0 says not to: for measuring the allocator without it).
bool prefault_start() {
    if (const char *env = std::getenv("KEL_PREFAULT"); env && env[0] == '0')
        return false;
    if (!pb.hooks) {
        if (pthread_atfork(prefault_fork_prepare, prefault_fork_parent, prefault_fork_child) != 0 ||
            std::atexit(prefault_stop) != 0)
            return false;
        pb.hooks = true;
    }
    pthread_condattr_t clock;
    if (pthread_condattr_init(&clock) != 0)
        return false;
    pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
    pthread_cond_destroy(&pb.wake);
    pthread_cond_init(&pb.wake, &clock); // its timed waits count on the monotonic clock
    pthread_condattr_destroy(&clock);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setstacksize(&attr, prefault_stack);
    // Not the creator's policy: in a host that runs its sound thread at a
    // real-time priority, this thread must never compete with it.
    struct sched_param plain = {};
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &plain);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before); // the thread inherits the mask
    int made = pthread_create(&pb.thread, &attr, prefault_loop, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    pb.started = made == 0;
    return pb.started;
}

// Takes [start, end) out of the asked ranges; the caller holds the lock.
void ranges_drop(uintptr_t start, uintptr_t end) {
    size_t kept = 0;
    for (size_t i = 0; i < pb.count; i++) {
        prefault_range r = pb.ranges[i];
        if (r.next < end && start < r.end) {
            if (r.next >= start)
                r.next = end; // its front is cut (or all of it)
            else
                r.end = start; // its back is cut (a middle cut drops the tail: a hint)
        }
        if (r.next < r.end)
            pb.ranges[kept++] = r;
    }
    pb.count = kept;
}

bool busy_in(uintptr_t start, uintptr_t end) { return pb.busy != 0 && pb.busy < end && start < pb.busy_end; }

uintptr_t page_down(const void *p) { return reinterpret_cast<uintptr_t>(p) & ~(prefault_page - 1); }
uintptr_t page_up(uintptr_t a) { return (a + prefault_page - 1) & ~(prefault_page - 1); }

} // namespace

namespace kel {

void prefault_ahead(void *start, size_t bytes) {
    if (!bytes || !prefault_on.load(std::memory_order_relaxed) || prefault_failed.load(std::memory_order_relaxed))
        return;
    uintptr_t from = page_down(start), to = page_up(reinterpret_cast<uintptr_t>(start) + bytes);
    if (pthread_mutex_trylock(&pb.lock) != 0)
        return;
    if (!pb.started && (pb.stopping || !prefault_start())) {
        if (!pb.stopping)
            prefault_failed.store(true, std::memory_order_relaxed);
        pthread_mutex_unlock(&pb.lock);
        return;
    }
    // A range that continues one asked for (a frontier moving on) widens it.
    bool merged = false;
    for (size_t i = 0; i < pb.count && !merged; i++) {
        prefault_range &r = pb.ranges[i];
        if (from >= r.next && from <= r.end) {
            r.end = to > r.end ? to : r.end;
            merged = true;
            if (i != pb.count - 1) // newest first: it moves to the end
                std::swap(r, pb.ranges[pb.count - 1]);
        }
    }
    if (!merged) {
        if (pb.count == prefault_slots) {
            for (size_t i = 1; i < pb.count; i++)
                pb.ranges[i - 1] = pb.ranges[i];
            pb.count--;
        }
        pb.ranges[pb.count++] = prefault_range{from, to};
    }
    if (pb.asleep)
        pthread_cond_signal(&pb.wake);
    pthread_mutex_unlock(&pb.lock);
}

void prefault_begin() {
    if (!prefault_on.load(std::memory_order_relaxed) || prefault_failed.load(std::memory_order_relaxed))
        return;
    if (pthread_mutex_trylock(&pb.lock) != 0)
        return;
    if (!pb.started && !pb.stopping && !prefault_start())
        prefault_failed.store(true, std::memory_order_relaxed);
    pthread_mutex_unlock(&pb.lock);
}

bool prefault_forget(void *start, size_t bytes) {
    uintptr_t from = reinterpret_cast<uintptr_t>(start), to = from + bytes;
    if (pthread_mutex_trylock(&pb.lock) != 0)
        return false;
    ranges_drop(from, to);
    bool free_now = !busy_in(from, to);
    pthread_mutex_unlock(&pb.lock);
    return free_now;
}

void prefault_forget_wait(void *start, size_t bytes) {
    uintptr_t from = reinterpret_cast<uintptr_t>(start), to = from + bytes;
    pthread_mutex_lock(&pb.lock);
    ranges_drop(from, to);
    while (busy_in(from, to))
        pthread_cond_wait(&pb.idle, &pb.lock);
    pthread_mutex_unlock(&pb.lock);
}

long prefault_pages() { return prefault_done.load(std::memory_order_relaxed); }

bool prefault_started() {
    pthread_mutex_lock(&pb.lock);
    bool started = pb.started;
    pthread_mutex_unlock(&pb.lock);
    return started;
}

int prefault_policy() {
    pthread_mutex_lock(&pb.lock);
    int policy = -1;
    struct sched_param param;
    if (pb.started && pthread_getschedparam(pb.thread, &policy, &param) != 0)
        policy = -1;
    pthread_mutex_unlock(&pb.lock);
    return policy;
}

long prefault_asked_pages() {
    pthread_mutex_lock(&pb.lock);
    uintptr_t bytes = pb.busy ? pb.busy_end - pb.busy : 0;
    for (size_t i = 0; i < pb.count; i++)
        bytes += pb.ranges[i].end - pb.ranges[i].next;
    pthread_mutex_unlock(&pb.lock);
    return long(bytes / prefault_page);
}

bool prefault_works() { return !prefault_failed.load(std::memory_order_relaxed); }

void prefault_set(bool on) {
    prefault_on.store(on, std::memory_order_relaxed);
    if (!on) {
        pthread_mutex_lock(&pb.lock);
        pb.count = 0;
        pthread_mutex_unlock(&pb.lock);
    }
}

} // namespace kel
