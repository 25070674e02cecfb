// host.cpp -- making, switching, resetting and freeing hosts.
//
// The first host is a static record, constant-initialized, so that it is
// in place before any static initializer of the program runs; it is never
// freed. A host is freed with itself current, part by part, boxes first:
// a box's free routine may still send, defer, post or intern.
#include "runtime/host.h"

namespace kel {
namespace {

constinit host_state first_host;

} // namespace

host_state *host_current = &first_host;

host_state *host_new() {
    static uint64_t last_id = 1;
    auto *h = new host_state;
    h->id = ++last_id;
    return h;
}

host_state *host_use(host_state *h) {
    host_state *was = host_current;
    host_current = h ? h : &first_host;
    frontend_host_changed();
    return was;
}

host_state *host_in_use() { return host_current; }

uint64_t host_id() { return host_current->id; }

void host_reset() {
    host_state &h = host();
    patchers_end(h);
    deferred_end(h);
}

void host_free(host_state *h) {
    if (!h || h == host_current || h == &first_host)
        return;
    host_state *was = host_use(h);
    patchers_end(*h);
    objects_end(*h);
    deferred_end(*h);
    windows_end(*h);
    outlets_end(*h);
    folders_end(*h);
    classes_end(*h);
    symbols_end(*h);
    host_use(was);
    delete h;
}

} // namespace kel
