// binbuf.cpp -- message buffers in memory and their text form.
//
// A message buffer is a host object of the runtime's class "binbuf" (no
// inlet) whose record points at a vector of atoms; freeobject frees it like
// any object. Reading files into a buffer and writing it out live in
// binbuf_file.cpp; this file keeps the atoms and turns them into text and
// back with the one tokenizer and writer (atom_text.cpp).
#include "runtime/binbuf.h"

#include "kel_driver.h"
#include "runtime/classes.h"
#include "runtime/host.h"
#include "runtime/memory.h"
#include "runtime/objects.h"

#include <cstdarg>
#include <cstring>

namespace {

struct binbuf_object {
    kel_object header;
    std::vector<kel_atom> *atoms;
};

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

} // namespace kel

extern "C" void *binbuf_new(void) {
    auto *bb = static_cast<binbuf_object *>(newobject(binbuf_class()));
    if (bb)
        bb->atoms = new std::vector<kel_atom>;
    return bb;
}

extern "C" void binbuf_append(void *bb, kel_symbol *sel, short argc, const kel_atom *argv) {
    std::vector<kel_atom> *atoms = atoms_of(bb);
    if (!atoms)
        return;
    if (sel && sel->s_name && *sel->s_name) {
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
    binbuf_append(bb, sel, argc, argv);
    atoms->push_back(semicolon());
}

// One message from a format of 's' (kel_symbol *), 'l' (long) and 'f'
// (double), ended by a semicolon. An unknown format letter prints an error
// line and ends the message there (the arguments cannot be read past it).
extern "C" void binbuf_vinsert(void *bb, const char *fmt, ...) {
    std::vector<kel_atom> *atoms = atoms_of(bb);
    if (!atoms || !fmt)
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
    if (!atoms || !text)
        return 1;
    std::string s = kel::atoms_to_text(*atoms);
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
    *atoms = kel::text_to_atoms(std::string_view(*text, size_t(length)));
    return 0;
}
