// editor.cpp -- the ledger's text in the host's editor window.
//
// The window belongs to the ledger, not to a box: every box bound to the
// ledger opens the same one, and the host's editor talks to the ledger
// through the ledger class's four host-only rows (okclose, edclose, edsave,
// edeval). The window shows the text made when it opened; changes made
// through messages meanwhile do not reach it, and taking its text back
// (edsave, or a close the user confirmed) replaces every entry.
//
// States: closed (editor null), open (editor set, editor_save 0) and open
// with store (editor_save 1, the user answered that the changes are to be
// stored). edclose leaves for closed, taking the text when editor_save is
// set.
//
// Text that breaks the format keeps the entries before the faulty line;
// text whose entries cannot all be made for want of memory keeps the
// entries as they were. Either way, saved, it stays in the window, still
// counted as changed, to be mended or tried again; closed with the answer
// to store it, it is shown again in a new window that counts as changed.
// So the user's text is never lost with a window: closing it asks again.
//
// A ledger freed while its window is open frees the editor itself
// (ledger_free), and the host's editor then sends nothing more. The rows
// below still refuse to work on a ledger that is being freed.
#include "editor/editor_handlers.h"
#include "files/ledger_text.h"
#include "object/handler_scope.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"
#include "store/ledger_ops.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t EDITOR_TITLE_CHARS = 80; // a title of at most 79 characters
constexpr long EDITOR_TEXT_START = 4;     // binbuf_totext grows the handle

// The prompt around the window's title; bytes 0xD2 and 0xD3 are the
// opening and closing quotation marks the host shows.
constexpr char PROMPT_HEAD[] = "Store changes to \xD2";
constexpr char PROMPT_TAIL[] = "\xD3 before closing?";

// How many bytes of `name` a window title keeps: all that fit the title
// buffer, less the start of a UTF-8 character that would be cut.
int title_length(const char *name) {
    size_t len = std::strlen(name);
    if (len < EDITOR_TITLE_CHARS)
        return (int)len;
    len = EDITOR_TITLE_CHARS - 1;
    while (len > 0 && ((unsigned char)name[len] & 0xC0) == 0x80)
        len--; // name[len] continues a character: cut before that character
    return (int)len;
}

// Makes the ledger's window, named by its file or else by its title, and
// gives it `length` bytes of text. The caller guarantees there is none.
void editor_make(ledger *l, kel_handle text, long length) {
    l->editor = ed_new(l);
    if (!l->editor)
        return;
    kel_window *w = ed_window(l->editor);
    if (w) {
        if (l->file_name && l->file_name->s_name[0]) {
            wind_filename(w, l->file_name->s_name, l->file_path, l->file_binary);
        } else {
            char title[EDITOR_TITLE_CHARS];
            const char *name = ledger_title(l);
            std::snprintf(title, sizeof title, "%.*s", title_length(name), name);
            wind_settitle(w, title, 0);
        }
    }
    l->editor_save = 0;
    ed_settext(l->editor, text, length);
}

// Shows the ledger's text in its window, making the window when there is
// none. Deferred by open, called at once by dblclick: `obj` is the box.
void editor_open(void *obj, kel_symbol *, short, kel_atom *) {
    vark_object *x = static_cast<vark_object *>(obj);
    handler_scope<vark_object> running(x);
    ledger *l = x->ledger;
    if (l->editor) {
        ed_vis(l->editor);
        return;
    }
    // The text first: a window that cannot be given the ledger's text is
    // not made at all, rather than shown empty as if the ledger were.
    kel_handle text = sysmem_newhandle(EDITOR_TEXT_START);
    if (!text) {
        error("vark: %s: out of memory for the window's text; no window opened", ledger_title(l));
        return;
    }
    void *bb = binbuf_new();
    linklist_funall(l->entries, entry_to_text, bb);
    long length = 0;
    short failed = binbuf_totext(bb, text, &length);
    freeobject(bb);
    if (failed) {
        error("vark: %s: out of memory for the window's text; no window opened", ledger_title(l));
        sysmem_freehandle(text);
        return;
    }
    editor_make(l, text, length);
    sysmem_freehandle(text);
}

// Closes the ledger's window as the user would, when it is shown.
void editor_close(void *obj, kel_symbol *, short, kel_atom *) {
    vark_object *x = static_cast<vark_object *>(obj);
    handler_scope<vark_object> running(x);
    ledger *l = x->ledger;
    if (!l->editor)
        return;
    kel_window *w = ed_window(l->editor);
    if (w && wind_isvisible(w))
        wind_close(w);
}

// The number of bytes of the handle to read: `length`, never more than it
// holds.
long text_length(char **text, long length) {
    long size = text ? sysmem_handlesize(text) : 0;
    if (length > size)
        length = size;
    return length < 0 ? 0 : length;
}

// Replaces the entries with the window's text. True when the whole text
// was taken; false when a line broke the format (the entries before it are
// taken) or memory ran out (the entries stay as they were).
bool ledger_take_text(ledger *l, char **text, long length) {
    if (!text) {
        ledger_clear(l);
        return true;
    }
    return ledger_replace_parsed(l, text, nullptr, text_length(text, length)) == PARSE_DONE;
}

} // namespace

void vark_dblclick(vark_object *x) { editor_open(x, nullptr, 0, nullptr); }

void vark_open(vark_object *x) { defer(x, editor_open, nullptr, 0, nullptr); }

void vark_wclose(vark_object *x) { defer(x, editor_close, nullptr, 0, nullptr); }

void ledger_okclose(ledger *l, char *prompt, short *result) {
    if (!l->editor || l->freeing)
        return;
    kel_window *w = ed_window(l->editor);
    if (!w)
        return;
    const char *title = wind_gettitle(w);
    if (!title)
        title = "";
    // The title is cut, never the question: the prompt keeps both marks.
    size_t room = (size_t)KEL_PROMPT_CHARS - 1 - (sizeof PROMPT_HEAD - 1) - (sizeof PROMPT_TAIL - 1);
    size_t len = std::strlen(title);
    int shown = (int)(len < room ? len : room);
    std::snprintf(prompt, KEL_PROMPT_CHARS, "%s%.*s%s", PROMPT_HEAD, shown, title, PROMPT_TAIL);
    switch (wind_advise(w, prompt)) {
    case 1:
        l->editor_save = 1;
        *result = 3;
        break;
    case 2:
        l->editor_save = 0;
        *result = 3;
        break;
    case 3:
        *result = 4;
        break;
    default:
        break;
    }
}

void ledger_edclose(ledger *l, char **text, long length) {
    if (l->freeing) {
        l->editor = nullptr;
        return;
    }
    bool show_again = false;
    if (l->editor_save) {
        show_again = !ledger_take_text(l, text, length);
        l->editor_save = 0;
    }
    l->editor = nullptr;
    if (!show_again)
        return;
    // The text is not in the ledger: the new window holds changes, so that
    // closing it asks again rather than losing them.
    editor_make(l, text, text_length(text, length));
    if (kel_window *w = l->editor ? ed_window(l->editor) : nullptr)
        wind_setmodified(w, 1);
}

short ledger_edsave(ledger *l, char **text, long length) {
    if (l->freeing)
        return 0;
    // Text not (wholly) taken stays changed in the window, so that closing
    // it asks rather than losing it.
    if (!ledger_take_text(l, text, length)) {
        if (kel_window *w = l->editor ? ed_window(l->editor) : nullptr)
            wind_setmodified(w, 1);
    }
    return 0;
}

void ledger_edeval(ledger *, char **text) {
    if (!text)
        return;
    sysmem_lockhandle(text, 1);
    long size = sysmem_handlesize(text);
    const char *bytes = *text;
    size_t len = 0;
    if (bytes && size > 0) {
        const void *zero = std::memchr(bytes, 0, (size_t)size);
        len = zero ? (size_t)(static_cast<const char *>(zero) - bytes) : (size_t)size;
    }
    if (len > (size_t)INT_MAX)
        len = (size_t)INT_MAX;
    post("some of this text %.*s", (int)len, bytes ? bytes : "");
    sysmem_lockhandle(text, 0);
}
