// editor.cpp -- text editor objects and their windows.
//
// ed_new makes an editor: a host object of a runtime-internal class whose
// record holds only its window's number. The window is a kel_window record
// with a title, an optional file, a shown flag, the text and a modified
// flag. Windows are numbered from 1 in the order they are made, and their
// records are kept for the life of the process (a closed one only loses its
// text), so a window pointer or number a module or driver still holds after
// the window went always leads to a record that says "gone", never to freed
// memory. Editor pointers are checked against the object table for the
// same reason.
//
// The editor's messages go to its owner through the owner's host-only rows
// (okclose, edclose, edsave). The owner is remembered with its serial
// number, so an owner freed meanwhile -- or its memory reused by another
// object -- is never called. Every call into the owner can free anything:
// the owner, the editor, the window. After each one the window is looked up
// again and the close or save goes on only as far as what is left allows.
//
// Closing, from the user (window_close) or the system (wind_close): a
// modified window first asks the owner with okclose (result preset 0, 4
// keeps the window open); then the window goes (the front end hears
// window_closed), the owner gets edclose with the text, and the editor
// object is freed by the host. freeobject on an editor discards its window
// without asking anyone.
//
// A new window whose first text cannot be had for want of memory would
// show an empty text as if it were its owner's: it closes at once instead,
// and its owner gets edclose with no text, as for a window closed
// unchanged.
#include "kel_driver.h"
#include "runtime/classes.h"
#include "runtime/dispatch.h"
#include "runtime/files.h"
#include "runtime/host.h"
#include "runtime/memory.h"
#include "runtime/objects.h"

#include <cstring>
#include <memory>

struct kel_window {
    int number = 0;
    kel_object *editor = nullptr;
    uint64_t editor_serial = 0;
    kel_object *owner = nullptr;
    uint64_t owner_serial = 0;
    std::string title = "Untitled";
    std::string file;
    short file_path = 0;
    short file_binary = 0;
    std::string text;
    bool modified = false;
    bool shown = false;
    bool gone = false;    // closed or discarded; the record stays
    bool closing = false; // a close is asking the owner
    bool given_text = false; // ed_settext has filled it once
    std::optional<short> answer; // given by window_close for the question
};

namespace kel {
namespace {

// The editor object: a header and the number of its window.
struct editor_obj {
    kel_object head;
    int window;
};

// The class of editors (made at the first use, like every class of the
// runtime's own).
kel_class *editor_class();

} // namespace

struct window_books {
    std::vector<std::unique_ptr<kel_window>> windows;
};

namespace {

// The host's windows, numbered from 1, made at first use.
std::vector<std::unique_ptr<kel_window>> &window_table() {
    host_state &h = host();
    if (!h.windows)
        h.windows = new kel::window_books;
    return h.windows->windows;
}

// The window of number n, gone or not; null for numbers never given.
kel_window *window_numbered(int n) {
    auto &table = window_table();
    if (n < 1 || static_cast<size_t>(n) > table.size())
        return nullptr;
    return table[static_cast<size_t>(n) - 1].get();
}

// The window numbered n while it is open; null otherwise.
kel_window *window_open(int n) {
    kel_window *w = window_numbered(n);
    return (w && !w->gone) ? w : nullptr;
}

// Whether the pointer is one of our window records (the table is small).
bool window_known(const kel_window *w) {
    if (!w)
        return false;
    for (auto &slot : window_table())
        if (slot.get() == w)
            return true;
    return false;
}

// The editor record for an editor pointer, or null for anything else.
editor_obj *editor_of(const void *ed) {
    object_rec *rec = object_record(ed);
    if (!rec || rec->cls != editor_class() || rec->freeing)
        return nullptr;
    return static_cast<editor_obj *>(const_cast<void *>(ed));
}

// Whether obj is still the very object whose serial was taken.
bool same_object(const kel_object *obj, uint64_t serial) {
    object_rec *rec = object_record(obj);
    return rec && rec->serial == serial && object_alive(obj);
}

// The owner, when it is still there to be called.
kel_object *window_owner(const kel_window *w) {
    return (w->owner && same_object(w->owner, w->owner_serial)) ? w->owner : nullptr;
}

// Marks the window gone and tells the front end once.
void window_discard(kel_window *w) {
    if (w->gone)
        return;
    w->gone = true;
    w->shown = false;
    w->text.clear();
    w->text.shrink_to_fit();
    current_frontend().window_closed(w->number);
}

// A window that never had its text closes: the owner gets edclose with no
// text (as for one closed unchanged), and the editor is freed.
void window_forget(kel_window *w) {
    window_discard(w);
    if (kel_object *owner = window_owner(w))
        row_call(owner, "edclose", static_cast<char **>(nullptr), 0L);
    if (w->editor && same_object(w->editor, w->editor_serial)) {
        kel_object *ed = w->editor;
        w->editor = nullptr;
        freeobject(ed);
    }
}

// The window's text in a new handle (with a zero after it for readers that
// want one); null when no handle could be made.
kel_handle window_text_handle(const kel_window *w) {
    kel_handle h = sysmem_newhandle(static_cast<long>(w->text.size() + 1));
    if (!h)
        return nullptr;
    std::memcpy(*h, w->text.data(), w->text.size());
    (*h)[w->text.size()] = '\0';
    return h;
}

// Free routine of editors: the window goes without asking the owner.
void editor_free(editor_obj *ed) {
    kel_window *w = window_numbered(ed->window);
    if (w) {
        window_discard(w);
        w->editor = nullptr;
    }
}

kel_class *editor_class() {
    kel_class *&cls = host().editor_class;
    if (!cls)
        cls = class_new_internal("", sizeof(editor_obj), reinterpret_cast<kel_method>(editor_free),
                                 true);
    return cls;
}

// Closes window n as the user would; `answer`, when given, answers the
// owner's question. False when there is no such open window, it is
// already being closed, or its text could not be put in a handle for the
// owner (the window then stays open, with a line that says so).
bool window_close_path(int n, std::optional<short> answer) {
    kel_window *w = window_open(n);
    if (!w || w->closing)
        return false;
    w->closing = true;
    if (w->modified) {
        if (kel_object *owner = window_owner(w)) {
            char prompt[KEL_PROMPT_CHARS] = {};
            short result = 0;
            w->answer = answer;
            row_call(owner, "okclose", static_cast<char *>(prompt), &result);
            w->answer.reset();
            const short keep_open = 4;
            if (w->gone)
                return true; // discarded meanwhile: nothing is left to close
            if (result == keep_open) {
                w->closing = false;
                return true;
            }
        }
    }
    if (w->gone)
        return true;
    // Without a handle the owner could not be given the text: the window
    // stays, and the text in it, rather than closing on the typed text.
    kel_handle text = window_text_handle(w);
    if (!text) {
        error("kel: window %d: out of memory for its text; the window stays open", w->number);
        w->closing = false;
        return false;
    }
    long length = static_cast<long>(w->text.size());
    window_discard(w);
    if (kel_object *owner = window_owner(w))
        row_call(owner, "edclose", text, length);
    sysmem_freehandle(text);
    w->closing = false;
    // The window is gone, and with it the host's editor, unless the owner
    // freed the editor itself meanwhile.
    if (w->editor && same_object(w->editor, w->editor_serial)) {
        kel_object *ed = w->editor;
        w->editor = nullptr;
        freeobject(ed);
    }
    return true;
}

} // namespace

// ---- driver side -----------------------------------------------------------------

// Whether window n is open.
bool window_exists(int n) { return window_open(n) != nullptr; }

std::vector<int> windows_open() {
    std::vector<int> open;
    for (const auto &w : window_table())
        if (!w->gone)
            open.push_back(w->number);
    return open;
}

bool window_modified(int n) {
    kel_window *w = window_open(n);
    return w && w->modified;
}

// The title and text of an open window; empty for any other number.
std::string window_title(int n) {
    kel_window *w = window_open(n);
    return w ? w->title : std::string();
}

std::string window_text(int n) {
    kel_window *w = window_open(n);
    return w ? w->text : std::string();
}

// The user replaces the text; the window is then modified.
bool window_type(int n, std::string_view text) {
    alloc_counted runtime_work;
    return kel::memory_guard("window_type", bool(false), [&]() -> bool {
        kel_window *w = window_open(n);
        if (!w)
            return false;
        w->text.assign(text);
        w->modified = true;
        return true;
    });
}

// The owner gets edsave with the text; false when the window is not open or
// nobody takes the text (owner gone or without an edsave row).
bool window_save(int n) {
    alloc_counted runtime_work;
    return kel::memory_guard("window_save", bool(false), [&]() -> bool {
        kel_window *w = window_open(n);
        if (!w)
            return false;
        kel_object *owner = window_owner(w);
        if (!owner)
            return false;
        kel_handle text = window_text_handle(w);
        if (!text) {
            error("kel: window %d: out of memory for its text; nothing saved", w->number);
            return false;
        }
        // Saved, the text is unchanged -- unless the owner marks it changed
        // again (it could not take the text) or typing during the save (from a
        // reaction) changes it: both happen during the call, so the mark is
        // cleared before it.
        bool was_modified = w->modified;
        w->modified = false;
        short answer = 0;
        bool taken = row_call_result<short>(owner, "edsave", &answer, text,
                                            static_cast<long>(w->text.size()));
        sysmem_freehandle(text);
        if (!taken && !w->gone)
            w->modified = was_modified;
        return taken;
    });
}

// The user closes window n (see window_close_path).
bool window_close(int n, std::optional<short> answer) {
    alloc_counted runtime_work;
    return memory_guard("window_close", false, [&] { return window_close_path(n, answer); });
}

void windows_end(host_state &h) {
    delete h.windows;
    h.windows = nullptr;
}

} // namespace kel

// ---- the C interface ------------------------------------------------------------------

using namespace kel;

// A new editor for a live host object, with its window made and shown;
// null, with a line, when memory for it ran out.
void *ed_new(void *owner) {
    object_rec *orec = object_record(owner);
    if (!orec || !object_alive(owner)) {
        error("kel: ed_new: the owner is not a live object");
        return nullptr;
    }
    kel_class *cls = memory_guard(nullptr, static_cast<kel_class *>(nullptr), [] { return editor_class(); });
    auto *ed = static_cast<editor_obj *>(newobject(cls));
    if (!ed) {
        memory_refused("ed_new");
        return nullptr;
    }
    std::unique_ptr<kel_window> w;
    auto &table = window_table();
    if (!memory_guard("ed_new", [&] {
            w = std::make_unique<kel_window>();
            vector_room(table, 1);
        })) {
        freeobject(ed);
        return nullptr;
    }
    w->number = static_cast<int>(table.size() + 1);
    w->editor = &ed->head;
    w->editor_serial = object_record(ed)->serial;
    w->owner = static_cast<kel_object *>(owner);
    w->owner_serial = orec->serial;
    w->shown = true;
    ed->window = w->number;
    table.push_back(std::move(w));
    current_frontend().window_opened(ed->window);
    return ed;
}

// Shows the window and brings it to the front.
void ed_vis(void *ed) {
    editor_obj *e = editor_of(ed);
    kel_window *w = e ? window_open(e->window) : nullptr;
    if (!w)
        return;
    w->shown = true;
    current_frontend().window_front(w->number);
}

// Copies at most the handle's size of text; the window is unmodified after.
void ed_settext(void *ed, kel_handle text, long length) {
    editor_obj *e = editor_of(ed);
    kel_window *w = e ? window_open(e->window) : nullptr;
    if (!w)
        return;
    long size = text ? sysmem_handlesize(text) : 0;
    if (length < 0 || !text || !*text)
        length = 0;
    if (length > size)
        length = size;
    if (!memory_guard(nullptr, [&] { w->text.assign(length > 0 ? *text : "", static_cast<size_t>(length)); })) {
        if (w->given_text) {
            memory_refused("ed_settext"); // the window keeps the text it had
            return;
        }
        error("kel: out of memory for a window's text; the window closes");
        window_forget(w);
        return;
    }
    w->modified = false;
    w->given_text = true;
    current_frontend().window_text(w->number, w->text);
}

// The editor's open window, or null (no editor, or its window went).
kel_window *ed_window(void *ed) {
    editor_obj *e = editor_of(ed);
    return e ? window_open(e->window) : nullptr;
}

// Window calls accept any pointer: unknown or gone windows do nothing.
long wind_isvisible(kel_window *w) { return window_known(w) && !w->gone && w->shown ? 1 : 0; }

const char *wind_gettitle(kel_window *w) {
    if (!window_known(w) || w->gone)
        return "";
    return w->title.c_str();
}

void wind_settitle(kel_window *w, const char *title, short brief) {
    (void)brief;
    if (!window_known(w) || w->gone || !title)
        return;
    if (!memory_guard("wind_settitle", [&] { w->title = title; }))
        return;
    current_frontend().window_title(w->number, w->title);
}

// Ties the window to a file; the window is then named by it.
void wind_filename(kel_window *w, const char *name, short path, short binary) {
    if (!window_known(w) || w->gone || !name)
        return;
    if (!memory_guard("wind_filename", [&] {
            std::string file = name, title = name;
            w->file.swap(file);
            w->title.swap(title);
        }))
        return;
    w->file_path = path;
    w->file_binary = binary;
    current_frontend().window_file(w->number, w->file);
}

void wind_setmodified(kel_window *w, long modified) {
    if (window_known(w) && !w->gone)
        w->modified = modified != 0;
}

// The answer given to window_close, else the front end's; anything but 1,
// 2 or 3 counts as 3 (cancel), which loses nothing.
short wind_advise(kel_window *w, const char *prompt) {
    return kel::memory_guard("wind_advise", short(3), [&]() -> short {
        const short cancel = 3;
        if (!window_known(w) || w->gone)
            return cancel;
        short got;
        if (w->answer) {
            got = *w->answer;
            w->answer.reset();
        } else {
            got = current_frontend().window_question(w->number, macroman_to_utf8(prompt ? prompt : ""));
        }
        return (got >= 1 && got <= cancel) ? got : cancel;
    });
}

// Closes as the user would, asking the owner first when modified.
void wind_close(kel_window *w) {
    kel::memory_guard("wind_close", [&] {
        if (window_known(w))
            window_close_path(w->number, std::nullopt);
    });
}
