// outlets.cpp -- outlets, connections and delivery.
//
// An outlet is a record owned by its object; outlet_new puts it to the left
// of the earlier ones, so outlets[0] is always outlet 0. A connection joins
// an outlet to the one inlet of another object; each carries a serial id,
// and the target keeps one back-reference per connection (`feeding`) so a
// freed object's links in both directions go without a search of all
// objects.
//
// Delivery happens at once: the front end hears of the message first, then
// every connected inlet gets it in the order the connections were made. The
// atoms are copied first, so a reaction may free their source (the typed
// calls' own atom, on their stack, needs no copy). While it
// delivers, the outlet call holds its owner busy, so the owner's record and
// outlets stay valid whatever the patch does; after each step it checks
// that the owner was not freed meanwhile (then it stops and answers 0).
// Connection ids grow with every link made and an outlet keeps its links in
// the order made, so its list is sorted by id: a delivery goes to the links
// of ids up to the last one that stood when the call began, each found
// after the one delivered before, so a connection removed meanwhile (for
// instance by freeing its target) is never used and one made meanwhile
// (even to a new object at a freed one's address) has a later id and is not
// used either. A call deeper than max_nesting levels is refused, and so is
// every outlet call after it in the same top-level message, so the whole
// chain unwinds at once; one error line per top-level message says so.
// A walk of a ledger makes an outlet call or two per entry, so the call's
// common path (an outlet found in the memo below, no link) is inlined into
// each outlet function and leaves the rest out of line: the table lookup,
// the nesting refusal, the delivery to links. An outlet record keeps its
// owner's record, which outlives it (an owner forgets and deletes its
// outlets before its record goes), so a live outlet gives its owner's
// record without a lookup. The front end is told directly, as the guard in
// console.cpp would tell it: uncounted, its exceptions stopped.
//
// Live outlets are kept in a table; the few asked about last are
// remembered beside it (a ledger walk sends from the same two outlets
// again and again), and forgetting an outlet clears its memo.
#include "runtime/outlets.h"

#include "kel_driver.h"
#include "runtime/dispatch.h"
#include "runtime/host.h"
#include "runtime/interrupt.h"
#include "runtime/memory.h"
#include "runtime/objects.h"
#include "runtime/ptr_table.h"

#include <algorithm>
#include <memory>

namespace {

// The outlets of live objects (the value is unused): a flat table, since
// every outlet call asks it.
kel::ptr_table &live_outlets() {
    kel::host_state &h = kel::host();
    if (!h.outlets)
        h.outlets = new kel::ptr_table;
    return *h.outlets;
}

// Outlets found live lately, by a few bits of their address.
constexpr size_t recent_slots = kel::recent_outlet_slots;

size_t recent_slot(const void *o) { return (reinterpret_cast<uintptr_t>(o) >> 4) % recent_slots; }

// outlet_live for an outlet not in the memo: the table, then the memo.
[[gnu::noinline]] bool outlet_live_lookup(const void *&memo, const void *o) {
    if (!live_outlets().find(o))
        return false;
    memo = o;
    return true;
}

[[gnu::always_inline]] inline bool outlet_live(kel::host_state &h, const void *o) {
    if (!o)
        return false;
    const void *&memo = h.recent_outlets[recent_slot(o)];
    return memo == o || outlet_live_lookup(memo, o);
}

// The selectors of the typed outlet calls, interned once.
kel_symbol *selector(const char *text, kel_symbol *&slot) {
    if (!slot)
        slot = gensym(text);
    return slot;
}

// The index of the first link of o with an id above `after`; `hint` is
// where it stood when the list was last looked at.
size_t link_after(const kel::outlet_rec *o, uint64_t after, size_t hint) {
    const std::vector<kel::connection> &links = o->links;
    if (hint <= links.size() && (hint == links.size() || links[hint].id > after) &&
        (hint == 0 || links[hint - 1].id <= after))
        return hint;
    auto it = std::upper_bound(links.begin(), links.end(), after,
                               [](uint64_t id, const kel::connection &c) { return id < c.id; });
    return size_t(it - links.begin());
}

// Removes one back-reference to outlet o from the target's record.
void feeding_remove(kel_object *target, kel::outlet_rec *o) {
    kel::object_rec *rec = kel::object_record(target);
    if (!rec)
        return;
    auto it = std::find(rec->feeding.begin(), rec->feeding.end(), o);
    if (it != rec->feeding.end())
        rec->feeding.erase(it);
}

// An outlet call past the nesting limit: the line, once per top-level
// message.
[[gnu::noinline, gnu::cold]] void outlet_refuse_deep() {
    if (kel::message_overflow_first())
        error("kel: stack overflow: a patch feeds itself");
}

// The record of the owner of a live outlet that may send now; null when
// the outlet is unknown, its owner freed, an interrupt pending or the
// nesting limit reached (then the limit's line, once per top-level
// message). The checks every outlet call makes before it copies anything.
[[gnu::always_inline]] inline kel::object_rec *outlet_sender(kel::host_state &h,
                                                             kel::outlet_rec *o) {
    if (!outlet_live(h, o))
        return nullptr;
    kel::object_rec *rec = o->owner_rec;
    if (rec->detached || kel::interrupt_refuses())
        return nullptr;
    // Once the top-level message has reached the limit nothing more goes:
    // a patch that fans out would otherwise try again at every level.
    if (h.depth >= kel::max_nesting || kel::message_overflowed(h)) {
        outlet_refuse_deep();
        return nullptr;
    }
    return rec;
}

// Tells the front end of the message as the guard in console.cpp tells it
// every other event: its allocations uncounted, its exceptions stopped
// here. Inline, without the guard's second virtual call.
[[gnu::always_inline]] inline void frontend_tell(kel_object *box, long outlet, kel_symbol *sel,
                                                 const kel_atom *atoms, short count) noexcept {
    kel::alloc_quiet quiet;
    try {
        kel::front_in_use->outlet_message(box, outlet, sel,
                                          std::span<const kel_atom>(atoms, size_t(count)));
    } catch (...) {
    }
}

// Delivers to the links of o that stood when the call began, in order,
// while the owner lives: see the file comment. Out of line: most calls of
// a ledger walk have no link and never come here.
[[gnu::noinline]] long outlet_deliver(kel::outlet_rec *o, kel::object_rec *rec, kel_symbol *sel,
                                      short count, const kel_atom *atoms) {
    const uint64_t last = o->links.back().id;
    uint64_t done = 0;
    for (size_t i = 0;; i++) {
        if (rec->detached)
            return 0;
        i = link_after(o, done, i);
        if (i == o->links.size() || o->links[i].id > last)
            break;
        kel_object *to = o->links[i].to;
        kel::object_rec *to_rec = o->links[i].to_rec; // the link stands: to is not detached
        done = o->links[i].id;
        kel::object_scope scope(to, to_rec, true);
        kel::object_dispatch(to, to_rec, sel, count, atoms, true);
    }
    return rec->detached ? 0 : 1;
}

// Sends sel and the atoms out of o, whose owner's record outlet_sender
// gave: the front end first, then the links. The atoms must be the call's
// own (copied, or on the typed call's stack), since a reaction may free
// their source. Holds the owner while it delivers; 0 when the owner was
// freed meanwhile.
[[gnu::always_inline]] inline long outlet_go(kel::outlet_rec *o, kel::object_rec *rec,
                                             kel_symbol *sel, short count, const kel_atom *atoms) {
    kel_object *owner = o->owner;
    kel::object_scope hold(owner, rec, false);
    frontend_tell(owner, kel::outlet_number(o, rec), sel, atoms, count);
    if (rec->detached)
        return 0;
    if (o->links.empty())
        return 1;
    return outlet_deliver(o, rec, sel, count, atoms);
}

// The typed calls (bang, int, float): their one atom lives on their own
// stack, where no reaction can reach it, so it needs no copy.
long outlet_send_own(void *outlet, kel_symbol *sel, short argc, const kel_atom *argv) {
    kel::host_state &h = kel::host(); // looked up once: every outlet call comes here
    auto *o = static_cast<kel::outlet_rec *>(outlet);
    kel::object_rec *rec = outlet_sender(h, o);
    return rec ? outlet_go(o, rec, sel, argc, argv) : 0;
}

// outlet_send for more atoms than its stack copy holds: a copy on the
// heap, which throws std::bad_alloc (nothing sent) when memory runs out.
[[gnu::noinline]] long outlet_send_long(kel::outlet_rec *o, kel::object_rec *rec, kel_symbol *sel,
                                        short argc, const kel_atom *argv) {
    kel::atom_copy copy(argc, argv);
    return outlet_go(o, rec, sel, copy.count, copy.atoms);
}

// The calls that hand on the caller's atoms: copied first (see the file
// comment), on the stack for short messages.
long outlet_send(void *outlet, kel_symbol *sel, short argc, const kel_atom *argv) {
    kel::host_state &h = kel::host();
    auto *o = static_cast<kel::outlet_rec *>(outlet);
    kel::object_rec *rec = outlet_sender(h, o);
    if (!rec)
        return 0;
    kel_atom local[kel::atom_copy_local];
    if (argc <= 0 || !argv)
        return outlet_go(o, rec, sel, 0, local);
    if (size_t(argc) > kel::atom_copy_local)
        return outlet_send_long(o, rec, sel, argc, argv);
    kel::atoms_copy(local, argv, size_t(argc));
    return outlet_go(o, rec, sel, argc, local);
}

} // namespace

namespace kel {

long outlet_number(const outlet_rec *o) {
    return outlet_number(o, o ? object_record(o->owner) : nullptr);
}

long outlet_number(const outlet_rec *o, const object_rec *rec) {
    // outlet_new puts each new outlet at the left: the one made first is
    // the rightmost
    if (!rec || !o || o->made >= rec->outlets.size())
        return -1;
    size_t n = rec->outlets.size() - 1 - o->made;
    return rec->outlets[n] == o ? long(n) : -1;
}

outlet_rec *outlet_at(const kel_object *obj, long n) {
    object_rec *rec = object_record(obj);
    if (!rec || n < 0 || size_t(n) >= rec->outlets.size())
        return nullptr;
    return rec->outlets[size_t(n)];
}

bool connection_add(kel_object *from, long outlet, kel_object *to, long inlet) {
    if (!object_alive(from) || !object_alive(to) || inlet != 0)
        return false;
    object_rec *to_rec = object_record(to);
    if (to_rec->cls->c_noinlet)
        return false;
    outlet_rec *o = outlet_at(from, outlet);
    if (!o)
        return false;
    for (const connection &c : o->links)
        if (c.to == to && c.inlet == inlet)
            return false;
    // Room in both first, so that the link is made on both sides or not at all.
    kel::vector_room(o->links, 1);
    kel::vector_room(to_rec->feeding, 1);
    o->links.push_back(connection{to, to_rec, inlet, host().next_link_id++});
    to_rec->feeding.push_back(o);
    return true;
}

bool connection_remove(kel_object *from, long outlet, kel_object *to, long inlet) {
    outlet_rec *o = outlet_at(from, outlet);
    if (!o)
        return false;
    for (auto it = o->links.begin(); it != o->links.end(); ++it) {
        if (it->to == to && it->inlet == inlet) {
            o->links.erase(it);
            feeding_remove(to, o);
            return true;
        }
    }
    return false;
}

void connections_drop(kel_object *obj) {
    object_rec *rec = object_record(obj);
    if (!rec)
        return;
    for (outlet_rec *o : rec->outlets) {
        for (const connection &c : o->links)
            feeding_remove(c.to, o);
        o->links.clear();
    }
    for (outlet_rec *src : rec->feeding)
        std::erase_if(src->links, [obj](const connection &c) { return c.to == obj; });
    rec->feeding.clear();
}

// Forgets an outlet record that its owner is about to delete.
void outlet_forget(outlet_rec *o) {
    live_outlets().erase(o);
    const void *&memo = host().recent_outlets[recent_slot(o)];
    if (memo == o)
        memo = nullptr;
}

void outlets_end(host_state &h) {
    delete h.outlets;
    h.outlets = nullptr;
    for (const void *&memo : h.recent_outlets)
        memo = nullptr;
    h.sym_bang = h.sym_int = h.sym_float = h.sym_list = nullptr;
}

} // namespace kel

// A new outlet left of the others; null when memory for it ran out.
extern "C" void *outlet_new(void *obj, const char *) {
    kel::object_rec *rec = kel::object_record(obj);
    if (!rec || rec->freeing)
        return nullptr;
    return kel::memory_guard(nullptr, static_cast<void *>(nullptr), [&] {
        auto o = std::make_unique<kel::outlet_rec>(
            kel::outlet_rec{static_cast<kel_object *>(obj), rec, {}, rec->outlets.size()});
        kel::vector_room(rec->outlets, 1);
        live_outlets().set(o.get(), 1);
        rec->outlets.insert(rec->outlets.begin(), o.get()); // room made: cannot throw
        return static_cast<void *>(o.release());
    });
}

// Each outlet call: a delivery that runs out of memory on the way stops
// there with a line and answers 0, as a refused one does.
extern "C" long outlet_bang(void *outlet) {
    return kel::memory_guard("outlet_bang", 0L, [&] {
        return outlet_send_own(outlet, selector("bang", kel::host().sym_bang), 0, nullptr);
    });
}

extern "C" long outlet_int(void *outlet, long value) {
    kel_atom a;
    a.a_type = KEL_INT;
    a.a_w.w_long = int32_t(value);
    return kel::memory_guard("outlet_int", 0L, [&] {
        return outlet_send_own(outlet, selector("int", kel::host().sym_int), 1, &a);
    });
}

extern "C" long outlet_float(void *outlet, double value) {
    kel_atom a = kel::atom_float(value);
    return kel::memory_guard("outlet_float", 0L, [&] {
        return outlet_send_own(outlet, selector("float", kel::host().sym_float), 1, &a);
    });
}

extern "C" long outlet_list(void *outlet, kel_symbol *, short argc, const kel_atom *argv) {
    return kel::memory_guard("outlet_list", 0L,
                             [&] { return outlet_send(outlet, selector("list", kel::host().sym_list), argc, argv); });
}

extern "C" long outlet_anything(void *outlet, kel_symbol *sel, short argc, const kel_atom *argv) {
    return kel::memory_guard("outlet_anything", 0L, [&] { return outlet_send(outlet, sel ? sel : gensym(""), argc, argv); });
}

extern "C" long lockout_set(long state) {
    long &lockout = kel::host().lockout;
    long before = lockout;
    lockout = state;
    return before;
}
