// outlets.h -- outlets and the connections that leave them.
#pragma once

#include "kel_api.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

struct object_rec;

struct connection {
    kel_object *to;
    object_rec *to_rec; // object_record(to): a detached object loses its links at once
    long inlet;
    uint64_t id; // unique for the run, so a delivery can tell it still stands
};

struct outlet_rec {
    kel_object *owner;
    object_rec *owner_rec;         // object_record(owner): it outlives the outlet
    std::vector<connection> links; // in the order they were made, so by ascending id
    size_t made;                   // how many outlets the owner had before this one
};

// The outlet's number counted from 0 at the left; -1 when it is not the owner's.
long outlet_number(const outlet_rec *o);
// The same for a caller holding the owner's record (object_record(o->owner)).
long outlet_number(const outlet_rec *o, const object_rec *owner);
// Outlet n of a live object counted from 0 at the left, or null.
outlet_rec *outlet_at(const kel_object *obj, long n);
// Links outlet n of `from` to inlet `inlet` of `to` (every object has one
// inlet, number 0; a class without an inlet takes no link). False when
// either end is missing, gone or the link already stands.
bool connection_add(kel_object *from, long outlet, kel_object *to, long inlet);
bool connection_remove(kel_object *from, long outlet, kel_object *to, long inlet);
// Drops every connection to and from obj, without freeing it: a step of
// freeobject.
void connections_drop(kel_object *obj);
// Forgets an outlet record that its owner is about to delete.
void outlet_forget(outlet_rec *o);

} // namespace kel
