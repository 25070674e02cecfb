// objects.cpp -- the life of host objects: newobject, freeobject, the set of
// live objects, object scopes and message levels.
//
// newobject gives a zeroed record of the class's size and a host record
// (objects.h) and enters it in the set of live objects, so that any pointer
// handed to the runtime can be checked before it is followed. freeobject
// detaches, then frees at once or, when a handler of the object is running,
// when the outermost such handler returns (object_scope). Lookups come in
// runs on one object (an outlet call, a message buffer filled atom by atom),
// so the last object found is remembered and answers without the hash
// lookup; releasing that object forgets it. That memo, the message level
// and scopes are read inline (objects.h): every outlet call asks them.
#include "runtime/objects.h"

#include "kel_driver.h"
#include "runtime/defer.h"
#include "runtime/memory.h"
#include "runtime/outlets.h"
#include "runtime/patchers.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <vector>

namespace {

} // namespace

struct kel::object_set {
    std::unordered_set<const void *> live;
};

namespace {

// The host's live objects, made at first use.
std::unordered_set<const void *> &live_objects() {
    kel::host_state &h = kel::host();
    if (!h.objects)
        h.objects = new kel::object_set;
    return h.objects->live;
}

// Shared by every host, so that no two objects of the run have one serial.
uint64_t next_serial = 1;

void object_finish(kel_object *obj);

} // namespace

namespace kel {

object_rec *object_record_lookup(const void *obj) {
    if (!obj || !live_objects().count(obj))
        return nullptr;
    host_state &h = host();
    h.last_object = obj;
    h.last_record = static_cast<object_rec *>(static_cast<const kel_object *>(obj)->o_host);
    return h.last_record;
}

void object_scope_release(kel_object *obj) { object_finish(obj); }

int message_depth_set(int d) {
    host_state &h = host();
    int before = h.depth;
    h.depth = d;
    return before;
}

bool message_overflow_first() {
    host_state &h = host();
    if (h.overflow_reported)
        return false;
    h.overflow_reported = true;
    return true;
}

void objects_end(host_state &h) {
    if (!h.objects)
        return;
    // Oldest first, as boxes go; a free routine may free others meanwhile.
    std::vector<const void *> left(h.objects->live.begin(), h.objects->live.end());
    std::sort(left.begin(), left.end(), [](const void *a, const void *b) {
        return object_record(a)->serial < object_record(b)->serial;
    });
    for (const void *obj : left)
        if (h.objects->live.count(obj))
            freeobject(const_cast<void *>(obj));
    delete h.objects;
    h.objects = nullptr;
    h.last_object = nullptr;
    h.last_record = nullptr;
}

void object_tables_moved(const kel_class *cls, kel_messlist *table) {
    for (const void *p : live_objects()) {
        auto *o = static_cast<kel_object *>(const_cast<void *>(p));
        if (static_cast<object_rec *>(o->o_host)->cls == cls)
            o->o_messlist = table;
    }
}

} // namespace kel

namespace {

// The end of freeobject: free routine, then release. The object is detached.
void object_finish(kel_object *obj) {
    auto *rec = static_cast<kel::object_rec *>(obj->o_host);
    rec->freeing = true;
    if (rec->cls->c_freefun)
        reinterpret_cast<void (*)(void *)>(rec->cls->c_freefun)(obj);
    // Whatever the free routine queued or linked on its own object goes too.
    kel::connections_drop(obj);
    kel::defer_drop(obj);
    for (kel::outlet_rec *o : rec->outlets) {
        kel::outlet_forget(o);
        delete o;
    }
    live_objects().erase(obj);
    kel::host_state &h = kel::host();
    if (h.last_object == obj) {
        h.last_object = nullptr;
        h.last_record = nullptr;
    }
    delete rec;
    std::free(obj);
}

} // namespace

// A zeroed record with its host record; null when memory ran out. One
// allocation call for the fault switch, whatever its books take.
extern "C" void *newobject(kel_class *cls) {
    if (!cls || kel::alloc_fault_fires())
        return nullptr;
    kel::alloc_quiet books_only;
    size_t size = std::max<size_t>(cls->c_size, sizeof(kel_object));
    auto *obj = static_cast<kel_object *>(std::calloc(1, size));
    if (!obj)
        return nullptr;
    obj->o_messlist = cls->c_messlist;
    kel::object_rec *rec = kel::memory_guard(nullptr, static_cast<kel::object_rec *>(nullptr), [&] {
        auto made = std::make_unique<kel::object_rec>();
        live_objects().insert(obj);
        return made.release();
    });
    if (!rec) {
        std::free(obj);
        return nullptr;
    }
    rec->cls = cls;
    rec->serial = next_serial++;
    obj->o_host = rec;
    return obj;
}

// Detaches the object, then runs its free routine and releases it, at once
// or when the outermost handler running on it returns. A pointer that is no
// live object is refused with an error line; an object already on its way
// is left alone.
extern "C" void freeobject(void *obj) {
    if (!obj)
        return;
    kel::object_rec *rec = kel::object_record(obj);
    if (!rec) {
        error("kel: freeobject: %p is not an object", obj);
        return;
    }
    if (rec->detached || rec->freeing)
        return;
    auto *o = static_cast<kel_object *>(obj);
    rec->detached = true;
    kel::connections_drop(o);
    kel::defer_drop(o);
    kel::patcher_forget_box(o);
    if (rec->busy == 0)
        object_finish(o);
}

// The runtime needs no warning: freeobject does all the forgetting.
extern "C" void notify_free(void *) {}
