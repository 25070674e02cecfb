// objects.h -- the host's record of every object it made, and how long it lives.
//
// Every host object -- a module's object, a message buffer, a patcher's
// stand-in object, an editor -- is made by newobject and carries an
// object_rec behind kel_object::o_host: its class, its outlets with their
// connections, its box data when it is a box, and its busy/detached state.
//
// Life of an object. A handler running on an object (a message, a deferred
// call, a host-only row, an outlet call of its own) holds an object_scope on
// it. freeobject on an object that no scope holds runs its free routine and
// releases it at once. On an object that a scope holds it only detaches it
// (no more messages, outlets deliver nothing, connections, queued calls and
// its box name go); the free routine runs and the memory goes when the
// outermost scope ends. So a handler may keep using its own record after an
// outlet call, whatever the patch did meanwhile.
//
// Message levels. Every top-level message (a driver's send, a deferred call,
// a host-only row called by the host) and every delivery through an outlet
// counts one level; an outlet call past max_nesting levels, and every outlet
// call after it in the same top-level message, is refused, with one error
// line per top-level message.
#pragma once

#include "kel_api.h"
#include "runtime/host.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kel {

struct outlet_rec;
struct patcher;

// Deepest message nesting an outlet call may reach; deeper calls are refused.
constexpr int max_nesting = 256;

// The most atoms a message can carry: handlers take the count as 16 bits.
constexpr size_t max_message_atoms = INT16_MAX;

struct object_rec {
    kel_class *cls;
    uint64_t serial;                // unique for the run
    std::vector<outlet_rec *> outlets; // left to right: outlets[0] is outlet 0
    std::vector<outlet_rec *> feeding; // outlets of others with a link to us, one per link
    // Box data; is_box is false for objects that no patcher holds.
    bool is_box = false;
    std::string box_name;
    patcher *owner = nullptr;
    std::vector<kel_atom> box_args; // creation arguments as given
    // Life.
    int busy = 0;             // object_scopes holding it
    bool detached = false;    // freed; waits for busy to reach 0
    bool freeing = false;     // free routine running or done
};

// object_record for an object other than the one last found.
object_rec *object_record_lookup(const void *obj);

// The record of a live host object (detached ones included); null for any
// other pointer. Safe on any pointer value: nothing is read through it
// unless it is known. h is the current host (a caller that has it at hand
// saves loading it again).
inline object_rec *object_record(const host_state &h, const void *obj) {
    if (obj && obj == h.last_object)
        return h.last_record;
    return object_record_lookup(obj);
}
inline object_rec *object_record(const void *obj) { return object_record(host(), obj); }
// True for a live object that is not detached.
inline bool object_alive(const void *obj) {
    object_rec *rec = object_record(obj);
    return rec && !rec->detached;
}
// Points every live object of the class at its class's table, which has
// moved to `table`.
void object_tables_moved(const kel_class *cls, kel_messlist *table);

// Completes the free of a detached object whose last scope just ended.
void object_scope_release(kel_object *obj);

// Holds obj busy and counts one message level for as long as it lives. obj
// may be null or unknown (then only the level counts). When the outermost
// scope on a freed object ends, the free completes.
struct object_scope {
    // counts_level false only holds the object (an outlet call holds its
    // owner while it delivers; the deliveries count the levels).
    explicit object_scope(void *o, bool counts_level = true)
        : object_scope(static_cast<kel_object *>(o), object_record(o), counts_level) {}
    // For a caller that has looked obj up already: rec is object_record(obj).
    object_scope(kel_object *o, object_rec *rec, bool counts_level) : obj(nullptr), counts(counts_level) {
        if (rec) {
            obj = o;
            rec->busy++;
        }
        if (!counts)
            return;
        host_state &h = host();
        if (h.depth == 0)
            h.overflow_reported = false;
        h.depth++;
    }
    ~object_scope() {
        if (counts)
            host().depth--;
        if (!obj)
            return;
        auto *rec = static_cast<object_rec *>(obj->o_host);
        if (--rec->busy == 0 && rec->detached && !rec->freeing)
            object_scope_release(obj);
    }
    object_scope(const object_scope &) = delete;
    object_scope &operator=(const object_scope &) = delete;
    kel_object *obj;
    bool counts;
};

// The current message level (0 outside every message).
inline int message_depth() { return host().depth; }
// Sets the level and returns the one before: a deferred call runs at level 0
// whatever called the pump, and the caller puts the old level back after.
int message_depth_set(int depth);
// True the first time it is asked during the current top-level message:
// the nesting refusal prints its line only then.
bool message_overflow_first();
// True once the current top-level message has reached the nesting limit
// (message_overflow_first was asked): every outlet call is refused from
// then until that message is over. False outside every message. h is the
// current host.
inline bool message_overflowed(const host_state &h = host()) {
    return h.depth > 0 && h.overflow_reported;
}

} // namespace kel
