// defer.cpp -- the deferred queue.
//
// defer and defer_low both queue the call with a copy of its atoms; the
// driver's pump runs the queue in order until it is empty, so work queued
// by a deferred call runs in the same round. A front end inside another
// program's loop pumps one round at a time instead (pump_round): the calls
// queued before the round began, each call numbered as it is queued, so
// that work which queues itself gives the loop back between rounds. Each call runs as a top-level
// message of its own: the message level starts again from 0, and the
// object it names is held busy meanwhile, so freeing that object inside
// the call is safe. Freeing an object drops its queued calls (freeobject
// calls defer_drop), so no worker ever runs on a freed record. Each call
// keeps the front end's work context of the moment it was queued and runs
// inside it; the front end hears when the queue stops being empty. A
// pending interrupt stops the pump between two calls, and settling it drops
// the rest: work that feeds itself through the queue must not resume with
// the next pump.
#include "runtime/defer.h"

#include "kel_driver.h"
#include "runtime/host.h"
#include "runtime/memory.h"
#include "runtime/objects.h"

#include <cstdint>
#include <deque>

namespace {

struct deferred_call {
    void *obj;
    kel_deferfn fn;
    kel_symbol *sel;
    std::vector<kel_atom> atoms;
    void *context; // the front end's token when queued
    uint64_t number; // order of queueing, from 1
};

} // namespace

struct kel::deferred_queue {
    std::deque<deferred_call> calls;
};

namespace {

// The host's queue, made by the first call queued (a deque takes memory as
// it is made); the other uses find none before that.
std::deque<deferred_call> &queue() {
    kel::host_state &h = kel::host();
    if (!h.deferred)
        h.deferred = new kel::deferred_queue;
    return h.deferred->calls;
}

std::deque<deferred_call> *queue_if_made() {
    kel::host_state &h = kel::host();
    return h.deferred ? &h.deferred->calls : nullptr;
}

void defer_push(void *obj, kel_deferfn fn, kel_symbol *sel, short argc, const kel_atom *argv) {
    if (!fn)
        return;
    kel::frontend &fe = kel::current_frontend();
    deferred_call call{obj, fn, sel, {}, fe.work_context(), ++kel::host().deferred_count};
    if (argc > 0 && argv)
        call.atoms.assign(argv, argv + argc);
    bool was_empty = queue().empty();
    queue().push_back(std::move(call));
    if (was_empty)
        fe.work_queued();
}

} // namespace

// Without memory for the call it is not queued, with a line, and the
// caller hears so.
extern "C" short defer(void *obj, kel_deferfn fn, kel_symbol *sel, short argc,
                       const kel_atom *argv) {
    bool queued = kel::memory_guard("defer", [&] { defer_push(obj, fn, sel, argc, argv); });
    return queued ? short(0) : short(KEL_NO_MEMORY);
}

extern "C" short defer_low(void *obj, kel_deferfn fn, kel_symbol *sel, short argc,
                           const kel_atom *argv) {
    bool queued = kel::memory_guard("defer_low", [&] { defer_push(obj, fn, sel, argc, argv); });
    return queued ? short(0) : short(KEL_NO_MEMORY);
}

namespace kel {

void defer_drop(const void *obj) {
    if (obj && queue_if_made())
        std::erase_if(*queue_if_made(), [obj](const deferred_call &c) { return c.obj == obj; });
}

void defer_clear() {
    if (queue_if_made())
        queue_if_made()->clear();
}

namespace {

// Runs the queue's calls in order while they were queued up to `last`.
void pump_until(uint64_t last) {
    kel::alloc_counted runtime_work;
    if (!queue_if_made())
        return;
    std::deque<deferred_call> &q = *queue_if_made();
    while (!q.empty() && q.front().number <= last && !interrupt_pending()) {
        deferred_call call = std::move(q.front());
        q.pop_front();
        int outer = message_depth_set(0);
        void *outer_context = current_frontend().work_context_set(call.context);
        {
            object_scope scope(call.obj);
            call.fn(call.obj, call.sel, short(call.atoms.size()), call.atoms.data());
        }
        current_frontend().work_context_set(outer_context);
        message_depth_set(outer);
    }
}

} // namespace

void pump() { pump_until(UINT64_MAX); }

void pump_round() { pump_until(host().deferred_count); }

size_t deferred_pending() { return queue_if_made() ? queue_if_made()->size() : 0; }

bool deferred_holds_context(const void *token) {
    if (!queue_if_made())
        return false;
    for (const deferred_call &c : *queue_if_made())
        if (c.context == token)
            return true;
    return false;
}

void deferred_end(host_state &h) {
    delete h.deferred;
    h.deferred = nullptr;
}

} // namespace kel
