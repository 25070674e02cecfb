// binbuf.cpp -- message buffers in memory and their text form.
//
// A message buffer is a host object of the runtime's class "binbuf" (no
// inlet) whose record points at a vector of atoms; freeobject frees it like
// any object. Reading files into a buffer and writing it out live in
// binbuf_file.cpp; this file keeps the atoms and turns them into text and
// back with the one tokenizer and writer (atom_text.cpp).
//
// A message that cannot get the memory to go in whole goes in not at all,
// and the buffer is then marked broken: it no longer holds what its maker
// put in, so writing it out (binbuf_write, binbuf_totext) is refused
// rather than making a file with messages missing. One line says so, at
// the first refusal; later messages to a broken buffer are dropped
// quietly.
//
// A buffer can also hand its atoms on as they come (binbuf_set_drain): a
// front end that copies a box's save records into a file of its own then
// needs no buffer the size of the ledger. The drain is offered the atoms
// when a message has ended in the buffer and enough of them wait; those it
// takes leave the front of the buffer, the rest stay for the next offer.
#include "runtime/binbuf.h"
#include "runtime/atom_text.h"

#include "kel_driver.h"
#include "runtime/classes.h"
#include "runtime/host.h"
#include "runtime/memory.h"
#include "runtime/objects.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

struct binbuf_object {
    kel_object header;
    std::vector<kel_atom> *atoms;
    bool broken; // a message could not go in (see the file comment)
    kel::binbuf_drain drain; // null: the buffer keeps its atoms
    void *drain_ctx;
};

// Atoms that wait in a drained buffer before the drain is offered them: a
// few pages, so that the offers cost little beside the atoms.
constexpr size_t drain_batch = 1024;

// Offers a drained buffer's atoms to its drain, at the end of a message.
void binbuf_offer(void *bb) {
    auto *b = static_cast<binbuf_object *>(bb);
    std::vector<kel_atom> &atoms = *b->atoms;
    if (!b->drain || atoms.size() < drain_batch)
        return;
    size_t taken = std::min(b->drain(b->drain_ctx, std::span<const kel_atom>(atoms)), atoms.size());
    atoms.erase(atoms.begin(), atoms.begin() + std::ptrdiff_t(taken));
}

void binbuf_free(binbuf_object *bb) {
    delete bb->atoms;
    bb->atoms = nullptr;
}

// The class of message buffers: named for error lines, but not one that
// box_new can make.
kel_class *binbuf_make_class() {
    kel_class *cls = kel::class_new_internal("", sizeof(binbuf_object),
                                             reinterpret_cast<kel_method>(binbuf_free), true);
    cls->c_sym = gensym("binbuf");
    return cls;
}

kel_class *binbuf_class() {
    kel::host_state &h = kel::host();
    if (!h.binbuf_class)
        h.binbuf_class = binbuf_make_class();
    return h.binbuf_class;
}

// The atoms of bb, or null when it is not a message buffer.
std::vector<kel_atom> *atoms_of(void *bb) {
    return kel::is_binbuf(bb) ? static_cast<binbuf_object *>(bb)->atoms : nullptr;
}

// Makes room for `more` atoms in bb's atoms, so that pushing them cannot
// fail; false, and bb broken, when there is no memory for them.
bool binbuf_room(void *bb, std::vector<kel_atom> &atoms, size_t more, const char *call) {
    auto *b = static_cast<binbuf_object *>(bb);
    if (b->broken)
        return false;
    if (atoms.capacity() - atoms.size() >= more)
        return true;
    bool fits = kel::memory_guard(nullptr, [&] {
        atoms.reserve(std::max(atoms.size() + more, atoms.size() * 2));
    });
    if (!fits) {
        b->broken = true;
        kel::memory_refused(call);
    }
    return fits;
}

kel_atom semicolon() {
    kel_atom a;
    a.a_type = KEL_SEMI;
    a.a_w.w_long = 0;
    return a;
}

} // namespace

namespace kel {

bool is_binbuf(const void *obj) {
    object_rec *rec = object_record(obj);
    return rec && rec->cls == binbuf_class();
}

std::vector<kel_atom> &binbuf_atoms(void *bb) { return *static_cast<binbuf_object *>(bb)->atoms; }

bool binbuf_broken(const void *bb) {
    return is_binbuf(bb) && static_cast<const binbuf_object *>(bb)->broken;
}

void binbuf_set_drain(void *bb, binbuf_drain drain, void *ctx) {
    auto *b = static_cast<binbuf_object *>(bb);
    b->drain = drain;
    b->drain_ctx = ctx;
}

} // namespace kel

// A new empty buffer, or null when memory ran out.
extern "C" void *binbuf_new(void) {
    kel_class *cls = kel::memory_guard(nullptr, static_cast<kel_class *>(nullptr), [] { return binbuf_class(); });
    auto *bb = static_cast<binbuf_object *>(newobject(cls));
    if (bb && !kel::memory_guard(nullptr, [&] { bb->atoms = new std::vector<kel_atom>; })) {
        freeobject(bb);
        return nullptr;
    }
    return bb;
}

namespace {

// Atoms binbuf_append must make room for beyond its own: the semicolon of
// binbuf_insert, so that an insert goes in whole or not at all.
size_t room_after = 0;

} // namespace

extern "C" void binbuf_append(void *bb, kel_symbol *sel, short argc, const kel_atom *argv) {
    std::vector<kel_atom> *atoms = atoms_of(bb);
    if (!atoms)
        return;
    bool has_sel = sel && sel->s_name && *sel->s_name;
    size_t n = size_t(argc > 0 && argv ? argc : 0);
    if (!binbuf_room(bb, *atoms, n + (has_sel ? 1 : 0) + room_after, "binbuf_append"))
        return;
    if (has_sel) {
        kel_atom a;
        a.a_type = KEL_SYMBOL;
        a.a_w.w_sym = sel;
        atoms->push_back(a);
    }
    if (argc > 0 && argv)
        atoms->insert(atoms->end(), argv, argv + argc);
}

extern "C" void binbuf_insert(void *bb, kel_symbol *sel, short argc, const kel_atom *argv) {
    std::vector<kel_atom> *atoms = atoms_of(bb);
    if (!atoms)
        return;
    room_after = 1;
    size_t before = atoms->size();
    binbuf_append(bb, sel, argc, argv);
    room_after = 0;
    if (static_cast<binbuf_object *>(bb)->broken && atoms->size() == before)
        return;
    atoms->push_back(semicolon());
    binbuf_offer(bb);
}

// One message from a format of 's' (kel_symbol *), 'l' (long) and 'f'
// (double), ended by a semicolon. An unknown format letter prints an error
// line and ends the message there (the arguments cannot be read past it).
extern "C" void binbuf_vinsert(void *bb, const char *fmt, ...) {
    std::vector<kel_atom> *atoms = atoms_of(bb);
    if (!atoms || !fmt || !binbuf_room(bb, *atoms, std::strlen(fmt) + 1, "binbuf_vinsert"))
        return;
    va_list ap;
    va_start(ap, fmt);
    for (const char *f = fmt; *f; f++) {
        kel_atom a;
        if (*f == 's') {
            kel_symbol *s = va_arg(ap, kel_symbol *);
            a.a_type = KEL_SYMBOL;
            a.a_w.w_sym = s ? s : gensym("");
        } else if (*f == 'l') {
            a = kel::atom_int(va_arg(ap, long));
        } else if (*f == 'f') {
            a = kel::atom_float(va_arg(ap, double));
        } else {
            error("kel: binbuf_vinsert: unknown format letter '%c'", *f);
            break;
        }
        atoms->push_back(a);
    }
    va_end(ap);
    atoms->push_back(semicolon());
    binbuf_offer(bb);
}

// *pos is the atom's place in the buffer, *msg the number of messages
// (semicolons) passed so far.
extern "C" short binbuf_getatom(void *bb, long *msg, long *pos, kel_atom *atom) {
    std::vector<kel_atom> *atoms = atoms_of(bb);
    if (!atoms || !pos || !atom || *pos < 0 || size_t(*pos) >= atoms->size())
        return 1;
    *atom = (*atoms)[size_t(*pos)];
    (*pos)++;
    if (msg && atom->a_type == KEL_SEMI)
        (*msg)++;
    return 0;
}

extern "C" short binbuf_totext(void *bb, kel_handle text, long *length) {
    std::vector<kel_atom> *atoms = atoms_of(bb);
    if (!atoms || !text || kel::binbuf_broken(bb))
        return 1;
    std::string s;
    if (!kel::memory_guard(nullptr, [&] { s = kel::atoms_text(*atoms); }))
        return 1;
    if (sysmem_resizehandle(text, long(s.size()) + 1) != 0)
        return 1;
    std::memcpy(*text, s.data(), s.size());
    (*text)[s.size()] = '\0';
    if (length)
        *length = long(s.size());
    return 0;
}

extern "C" short binbuf_text(void *bb, kel_handle text, long length) {
    std::vector<kel_atom> *atoms = atoms_of(bb);
    if (!atoms || !text || !*text || length < 0)
        return 1;
    long size = kel::handle_size(text);
    if (size >= 0 && length > size)
        length = size;
    // Made whole before the old atoms go: a refusal leaves the buffer as it was.
    return kel::memory_guard(nullptr, short(1), [&] {
        *atoms = kel::text_atoms(std::string_view(*text, size_t(length)));
        static_cast<binbuf_object *>(bb)->broken = false;
        return short(0);
    });
}
