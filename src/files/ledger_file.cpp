// ledger_file.cpp -- reading and writing a ledger as a file.
//
// The handlers of read, write, readagain and writeagain touch no file and
// open no dialog: they record the request in the ledger (mode, name, path,
// type) and defer a worker with the ledger as its object. The worker takes
// the request from the ledger as it stands when it runs, so two requests
// before one run both carry out the later one. Freeing the ledger drops its
// queued workers. A request whose worker the host can't queue (no memory)
// is refused whole: the handler puts back every field it changed.
//
// A read that ends without reading (its search ran out of memory, or
// found no file) puts the file fields back or empties them, unless a named
// write queued since the last worker ran still waits: that write carries
// out the latest request, so the fields stay as that request left them and
// the write goes to the file the user named, never to the one before it
// nor to no name at all.
//
// A file is either text (type TEXT), read by the module's own text route
// (the whole file into a handle, then the host's tokeniser through
// ledger_replace_parsed), or the host's message-buffer form, read with
// binbuf_read.
// The ledger is emptied only once the file's contents are in memory and
// parsed, so a file that cannot be opened or read, or whose entries cannot
// all be made, or a binary file with a line longer than an entry holds,
// leaves the entries as they were.
//
// After a read every box bound to the ledger bangs its read-done outlet.
// Each bang runs the patch, which may free boxes, move them to another
// ledger or free this ledger; read_done_broadcast copes with all of that.
//
// File names travel in buffers of KEL_NAME_CHARS bytes. A name that does
// not fit is refused with a console line before anything changes.
#include "files/file_handlers.h"
#include "files/ledger_file.h"
#include "files/ledger_text.h"
#include "object/errors.h"
#include "object/handler_scope.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"
#include "store/ledger_ops.h"

#include <cstring>

namespace {

// The file types offered by the dialogs and searched for.
struct type_list {
    uint32_t types[2];
    short count;
};

type_list ledger_types(const ledger *l) {
    type_list t;
    if (l->type_override) {
        t.types[0] = l->type_override;
        t.count = 1;
    } else {
        t.types[0] = KEL_TYPE_TEXT;
        t.types[1] = KEL_TYPE_KELB;
        t.count = 2;
    }
    return t;
}

bool has_text(const kel_symbol *s) { return s && s->s_name[0]; }

// True when the name fits a name buffer with its terminating zero; else
// prints why `what` refuses it.
bool file_name_check(const char *what, const char *name) {
    size_t len = std::strlen(name);
    if (len < (size_t)KEL_NAME_CHARS)
        return true;
    error("vark: %s: file name of %ld bytes is too long (at most %ld)", what, (long)len,
          (long)KEL_NAME_CHARS - 1);
    return false;
}

// Copies a name that fits into a name buffer.
void name_copy(char (&buf)[KEL_NAME_CHARS], const char *name) {
    std::strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
}

// Says why a read of the file got nothing: memory for its contents ran
// out (the line of every read that runs out of memory), or it could not be
// read.
void read_failed(const ledger *l, const char *name, short failed) {
    if (failed == KEL_NO_MEMORY)
        error_read_no_memory(l);
    else
        error("vark: error reading %s", name);
}

// Replaces the ledger's entries with the contents of one file. A file that
// cannot be opened or read is reported and leaves the ledger untouched.
// The file's own bytes choose the route, whatever type was remembered for
// it: one replaced by a file of the other form since is still read whole.
void ledger_load_file(const char *name, ledger *l, short path, uint32_t type) {
    uint32_t own = 0;
    if (path_filetype(name, path, &own) == 0)
        type = own == KEL_TYPE_KELB ? KEL_TYPE_KELB : KEL_TYPE_TEXT;
    if (type == KEL_TYPE_TEXT) {
        kel_file *file = nullptr;
        if (short failed = path_opensysfile(name, path, &file, 1)) {
            read_failed(l, name, failed);
            return;
        }
        kel_handle text = nullptr;
        short failed = sysfile_readtohandle(file, &text);
        sysfile_close(file);
        if (failed || !text) {
            if (text)
                sysmem_freehandle(text);
            read_failed(l, name, failed);
            return;
        }
        ledger_replace_parsed(l, text, nullptr, sysmem_handlesize(text));
        sysmem_freehandle(text);
        return;
    }
    void *bb = binbuf_new();
    short failed = bb ? binbuf_read(bb, name, path, 1) : short(KEL_NO_MEMORY);
    if (failed != 0)
        read_failed(l, name, failed);
    else if (ledger_replace_parsed(l, nullptr, bb, 0) == PARSE_DAMAGED)
        error("vark: error reading %s", name);
    freeobject(bb);
}

// The ledger's entries as one message buffer, a line per entry; the caller
// frees it.
void *ledger_to_binbuf(ledger *l) {
    void *bb = binbuf_new();
    linklist_funall(l->entries, entry_to_text, bb);
    return bb;
}

// Writes the buffer to the file; a buffer the host had no memory for
// leaves the file as it was, with the out-of-memory line.
void write_binbuf(void *bb, const char *name, short path, short form) {
    if (!bb)
        error_no_memory("write");
    else if (binbuf_write(bb, name, path, form) != 0)
        error("vark: error writing %s", name);
}

// The read worker: a dialog or a named file, as read_mode says.
void deferred_read(void *obj, kel_symbol *, short, kel_atom *) {
    ledger *l = static_cast<ledger *>(obj);
    handler_scope<ledger> running(l);
    type_list t = ledger_types(l);
    char name[KEL_NAME_CHARS] = "";
    // The fields as the requests since the last worker found them.
    ledger_file_fields before = l->request_open ? l->file_before
                                         : ledger_file_fields{l->file_name, l->file_path, l->file_type};
    // A named write queued after this read takes the fields as they stand.
    bool write_waits = l->request_write && l->write_mode == MODE_NAMED;
    l->request_open = 0;
    l->request_write = 0;
    if (l->read_mode == MODE_DIALOG) {
        short path = 0;
        uint32_t type = l->file_type; // kept as it was when the user cancels
        if (open_dialog(name, &path, &type, t.types, t.count) != 0)
            return;
        name[sizeof name - 1] = 0;
        l->file_type = type;
        ledger_load_file(name, l, path, l->file_type);
        l->file_name = gensym(name);
        l->file_path = path;
        l->file_binary = l->file_type != KEL_TYPE_TEXT ? FORM_BINARY_READ : FORM_TEXT;
        read_done_broadcast(l, nullptr, 0, nullptr);
    } else if (l->read_mode == MODE_NAMED) {
        if (!file_name_check("read", l->file_name->s_name))
            return;
        name_copy(name, l->file_name->s_name);
        short missing = l->file_path == 0
                            ? locatefile_extended(name, &l->file_path, &l->file_type, t.types,
                                                  t.count)
                            : short(0);
        if (missing == KEL_NO_MEMORY) {
            // Not a missing file: the read is refused, and the file it
            // would have replaced stays the one readagain reads.
            error_read_no_memory(l);
            if (!write_waits) {
                l->file_name = before.name;
                l->file_path = before.path;
                l->file_type = before.type;
            }
            return;
        }
        if (missing != 0) {
            error("vark: can't find file %s", l->file_name->s_name);
            if (!write_waits) {
                l->file_name = sym_empty;
                l->file_type = 0;
                l->file_path = 0;
            }
            return;
        }
        name[sizeof name - 1] = 0;
        ledger_load_file(name, l, l->file_path, l->file_type);
        // Recorded before the bangs: they run the patch, which may free
        // the ledger or make a new request of its own.
        l->file_name = gensym(name);
        read_done_broadcast(l, nullptr, 0, nullptr);
    }
}

// The write worker: a dialog or a named file, as write_mode says.
void deferred_write(void *obj, kel_symbol *, short, kel_atom *) {
    ledger *l = static_cast<ledger *>(obj);
    handler_scope<ledger> running(l);
    l->request_open = 0; // the fields are taken as they stand
    l->request_write = 0;
    if (l->write_mode == MODE_DIALOG) {
        type_list t = ledger_types(l);
        char name[KEL_NAME_CHARS] = "";
        short path = 0;
        uint32_t type = l->file_type; // kept as it was when the user cancels
        if (saveasdialog_extended(name, &path, &type, t.types, t.count) != 0)
            return;
        name[sizeof name - 1] = 0;
        l->file_type = type;
        file_form form = l->file_type == KEL_TYPE_TEXT ? FORM_TEXT : FORM_BINARY_WRITTEN;
        void *bb = ledger_to_binbuf(l);
        write_binbuf(bb, name, path, form);
        freeobject(bb);
        l->file_binary = form;
        l->file_path = path;
        l->file_name = gensym(name);
    } else if (l->write_mode == MODE_NAMED) {
        file_form form = l->file_binary == FORM_BINARY_READ ? FORM_BINARY_WRITTEN : l->file_binary;
        if (l->type_override)
            form = l->type_override == KEL_TYPE_TEXT ? FORM_TEXT : FORM_BINARY_READ;
        short path = l->file_path ? l->file_path : path_getdefault();
        void *bb = ledger_to_binbuf(l);
        write_binbuf(bb, l->file_name->s_name, path, form);
        freeobject(bb);
    }
}

// Records a named request in the file fields; false (and nothing changes)
// when the name does not fit a name buffer.
bool request_named(ledger *l, const char *what, kel_symbol *name) {
    if (!file_name_check(what, name->s_name))
        return false;
    if (!l->request_open)
        l->file_before = {l->file_name, l->file_path, l->file_type};
    l->request_open = 1;
    l->file_name = name;
    l->file_path = 0;
    l->file_type = 0;
    return true;
}

// What a request's handler may change in the ledger.
struct request_state {
    ledger_file_fields fields, before;
    uint8_t open, write;
    file_mode read_mode, write_mode;
};

request_state request_save(const ledger *l) {
    return {{l->file_name, l->file_path, l->file_type},
            l->file_before,
            l->request_open,
            l->request_write,
            l->read_mode,
            l->write_mode};
}

// Queues the worker of a request whose handler found the ledger as `was`.
// When the host can't queue it (it says so), every field is put back, so
// the refused request leaves no trace for the workers already queued.
void request_defer(ledger *l, kel_deferfn worker, const request_state &was) {
    if (defer(l, worker, nullptr, 0, nullptr) == 0)
        return;
    l->file_name = was.fields.name;
    l->file_path = was.fields.path;
    l->file_type = was.fields.type;
    l->file_before = was.before;
    l->request_open = was.open;
    l->request_write = was.write;
    l->read_mode = was.read_mode;
    l->write_mode = was.write_mode;
}

uint32_t broadcast_serial;

} // namespace

void vark_read(vark_object *x, kel_symbol *name) {
    ledger *l = x->ledger;
    request_state was = request_save(l);
    if (has_text(name)) {
        if (!request_named(l, "read", name))
            return;
        l->read_mode = MODE_NAMED;
    } else {
        l->read_mode = MODE_DIALOG;
    }
    request_defer(l, deferred_read, was);
}

void vark_write(vark_object *x, kel_symbol *name) {
    ledger *l = x->ledger;
    request_state was = request_save(l);
    if (has_text(name)) {
        if (!request_named(l, "write", name))
            return;
        l->write_mode = MODE_NAMED;
        l->request_write = 1;
    } else {
        l->write_mode = MODE_DIALOG;
    }
    request_defer(l, deferred_write, was);
}

void vark_readagain(vark_object *x) {
    ledger *l = x->ledger;
    request_state was = request_save(l);
    l->read_mode = has_text(l->file_name) ? MODE_NAMED : MODE_DIALOG;
    request_defer(l, deferred_read, was);
}

void vark_writeagain(vark_object *x) {
    ledger *l = x->ledger;
    request_state was = request_save(l);
    l->write_mode = has_text(l->file_name) ? MODE_NAMED : MODE_DIALOG;
    if (l->write_mode == MODE_NAMED)
        l->request_write = 1;
    request_defer(l, deferred_write, was);
}

void vark_filetype(vark_object *x, kel_symbol *type) {
    ledger *l = x->ledger;
    if (!has_text(type)) {
        l->type_override = 0;
        return;
    }
    // Four characters padded with blanks, the first in the top byte.
    unsigned char code[sizeof(uint32_t)];
    std::memset(code, ' ', sizeof code);
    size_t len = std::strlen(type->s_name);
    std::memcpy(code, type->s_name, len < sizeof code ? len : sizeof code);
    uint32_t value = 0;
    for (unsigned char c : code)
        value = (value << 8) | c;
    l->type_override = value;
}

bool ledger_load_at_creation(ledger *l, kel_symbol *name) {
    if (!file_name_check("box name", name->s_name))
        return false;
    char buf[KEL_NAME_CHARS];
    name_copy(buf, name->s_name);
    const uint32_t types[] = {KEL_TYPE_TEXT, KEL_TYPE_KELB};
    short path = 0;
    uint32_t type = 0;
    short missing =
        locatefile_extended(buf, &path, &type, types, (short)(sizeof types / sizeof types[0]));
    if (missing == KEL_NO_MEMORY) {
        error_read_no_memory(l);
        return false;
    }
    if (missing != 0) {
        post("vark: no file %s", name->s_name);
        return false;
    }
    buf[sizeof buf - 1] = 0;
    ledger_load_file(buf, l, path, type);
    // The name as the search left it: the same as the box's name unless
    // that held a folder, which the path now stands for.
    l->file_name = gensym(buf);
    l->file_path = path;
    l->file_type = type;
    l->file_binary = type == KEL_TYPE_KELB ? FORM_BINARY_READ : FORM_TEXT;
    return true;
}

void read_done_broadcast(void *obj, kel_symbol *, short, kel_atom *) {
    ledger *l = static_cast<ledger *>(obj);
    handler_scope<ledger> running(l);
    // The boxes due are those bound now. Each bang may free boxes, refer
    // them elsewhere or free the ledger, so every turn starts again from
    // the list as it stands and takes the first box still due; the hold
    // keeps the ledger's record alive until the last bang has returned.
    ledger_hold(l);
    if (++broadcast_serial == 0)
        broadcast_serial = 1;
    uint32_t serial = broadcast_serial;
    for (vark_object *x = l->referrers; x; x = x->next_referrer)
        x->broadcast_mark = serial;
    for (;;) {
        vark_object *due = l->referrers;
        while (due && due->broadcast_mark != serial)
            due = due->next_referrer;
        if (!due)
            break;
        due->broadcast_mark = 0;
        long was = lockout_set(1);
        outlet_bang(due->read_done_outlet);
        lockout_set(was);
    }
    ledger_unhold(l);
}
