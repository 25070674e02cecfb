// bridge.h -- the two halves of the Pd external and what they say to each
// other.
//
// Pd's program exports functions under the same names as the host
// interface a module compiles against (gensym, post, outlet_new,
// binbuf_new, ...), with other types. So the external is built in two
// halves that never see each other's headers:
// - the runtime half (the runtime's core, the module and front.cpp) speaks
//   kel_api.h; its C names are renamed when the external is linked, so
//   none of its calls can bind to Pd's functions;
// - the Pd half (pd_class.cpp) speaks m_pd.h and calls Pd.
// They meet here, in C++ names of their own, with values in a neutral form.
// Everything runs on Pd's one thread.
#pragma once

#include <cstddef>
#include <deque>
#include <new>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

namespace vark_pd {

// One atom in transit. Texts point into either side's symbol storage,
// which lives as long as the process. A symbol also carries the other
// side's symbol for it where one is known, so that neither side looks a
// text up in its table once per message: entering the runtime, `origin` is
// Pd's symbol; leaving it, `host` is the runtime symbol's slot where the Pd
// half keeps Pd's symbol for it (null until first needed).
struct value {
    enum kind_t : int { number, symbol, semi, comma, dollar } kind = number;
    double num = 0;             // number; dollar: its digit
    const char *text = nullptr; // symbol
    const void *origin = nullptr;
    void **host = nullptr;
};

// Pd's atom as the runtime half reads and writes it without m_pd.h, so
// that an atom crosses between the halves in one conversion: `bytes` bytes,
// the type as an int at `type_at`, the word at `word_at` (a 32-bit float,
// a symbol's address or a dollar's digit as an int). The Pd half checks
// every figure here against m_pd.h.
namespace pd_atom {
constexpr size_t bytes = 16, type_at = 0, word_at = 8;
constexpr int float_type = 1, symbol_type = 2, semi_type = 4, comma_type = 5, dollar_type = 8,
              dollsym_type = 9;
} // namespace pd_atom

// Buffers for the atoms of messages in transit, kept and reused so that no
// message allocates: one per nesting level, since a message sent on may
// come back in before the first is done with its atoms. Each grows to the
// longest message seen at its level.
template <class T> struct buffer_stack {
    std::deque<std::vector<T>> levels; // a deque: growing moves no level
    size_t depth = 0;
};

// A buffer of n items for as long as it lives: a few on the C stack, more
// from the buffer stack. T must be trivially copyable (its objects come
// into being as they are assigned).
template <class T> struct buffer_lease {
    static constexpr size_t local_items = 8;
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    buffer_stack<T> &stack;
    T *items;
    bool from_stack;
    alignas(T) unsigned char local[local_items * sizeof(T)];
    buffer_lease(buffer_stack<T> &s, size_t n) : stack(s), from_stack(n > local_items) {
        if (!from_stack) {
            items = std::launder(reinterpret_cast<T *>(local));
            return;
        }
        if (s.depth == s.levels.size())
            s.levels.emplace_back();
        std::vector<T> &v = s.levels[s.depth++];
        if (v.size() < n)
            v.resize(n);
        items = v.data();
    }
    ~buffer_lease() {
        if (from_stack)
            stack.depth--;
    }
    buffer_lease(const buffer_lease &) = delete;
    buffer_lease &operator=(const buffer_lease &) = delete;
};

// A record of a saved box after its creation record: one message to the
// box, handed over while it is made. `text` is set instead of `atoms` when
// the atoms cannot cross Pd's file exactly; it then holds the runtime's
// text form of the message, escaped so that each part reads back as one Pd
// symbol, in parts short enough for Pd to write whole.
struct record {
    const value *atoms = nullptr;
    size_t count = 0;
    const std::vector<std::string> *text = nullptr;
};

// ---- the runtime half (front.cpp), called by the Pd half ---------------

// Starts the runtime and the module once; false when the module's class
// did not come up.
bool runtime_start_once();
// Makes the runtime's box for a Pd object in `canvas`: a handle the Pd
// half keeps in the object. Null when creation fails (the console says
// why).
void *box_make(void *pd_object, void *canvas, int argc, const value *argv);
// Frees the box; the handle must not be used afterwards.
void box_unmake(void *box);
// A message from the patch: selector `sel` (Pd's symbol) and argc of
// Pd's atoms at argv, read as pd_atom lays them out. Pd's floats enter as
// ints when they are integral and fit 32 bits.
void box_message(void *box, const void *sel, int argc, const void *argv);
// The same for the messages Pd hands its methods one by one: bang, float
// and symbol (Pd's symbol).
void box_bang(void *box);
void box_float(void *box, float f);
void box_symbol(void *box, const void *sym);
// Hands each of the box's save records after its creation record to
// take(ctx, r), in order (none when it cannot save). `r` lives only for the
// call.
void box_records(void *box, void (*take)(void *ctx, const record &r), void *ctx);
// Plays back a record saved in text form, from its parts in order.
void box_restore(void *box, const std::vector<const char *> &parts);
// Runs the deferred calls queued so far; the calls they queue wait for a
// later tick of Pd's scheduler.
void work_run();
// The box links held (live boxes and retired ones), for tests.
size_t links_held();
// A click on the box in a running patch: opens the ledger's window at once.
void box_click(void *box);
// Pd's panel asked for the box of that serial answered with a path (the
// box may be gone: then nothing happens).
void gui_panel_answer(unsigned long serial, bool for_save, const char *path);
// What the GUI's window n hands back: its whole text after an edit (in
// chunks, then typed), a save (Ctrl-S), a close (answer 0: none yet) or the
// close question's answer (1 store, 2 discard, 3 cancel). Nothing happens
// for a window that is not shown.
bool gui_window_shown(int n);
void gui_window_chunk(int n, std::string_view bytes);
void gui_window_typed(int n);
void gui_window_save(int n);
void gui_window_close(int n, int answer);

// ---- the Pd half (pd_class.cpp), called by the runtime half -------------

// A console line; an error names the Pd object it concerns (may be null).
void pd_console(bool is_error, void *pd_object, const char *line);
// The text of Pd's symbol, and Pd's symbol for a text (made once by Pd,
// kept for the process).
const char *pd_symbol_text(const void *sym);
const void *pd_symbol_make(const char *text);
// Sends a message out of outlet n (0 at the left) of the Pd object: a
// bang, a number, a symbol (Pd's).
void pd_outlet_bang(void *pd_object, long n);
void pd_outlet_float(void *pd_object, long n, float f);
void pd_outlet_symbol(void *pd_object, long n, const void *sym);
// Room for n of Pd's atoms, laid out as pd_atom says, for the next
// pd_outlet_atoms: kept until that call returns, so a message the outlet
// sets off has atoms of its own.
void *pd_outlet_room(size_t n);
// Sends the argc atoms written to pd_outlet_room out of outlet n: a list
// when `sel` is null, else a message of selector `sel` (Pd's symbol).
void pd_outlet_atoms(void *pd_object, long n, const void *sel, int argc);
// Asks for work_run after the current message chain.
void pd_work_wake();
// Asks for work_run at Pd's next scheduler tick (from inside work_run).
void pd_work_wake_later();
// The canvas's folder.
std::string pd_canvas_folder(void *canvas);
// The file Pd finds for a name from the canvas (its folder, its declared
// paths, Pd's search path); empty when none.
std::string pd_canvas_find(void *canvas, const char *name);
// Marks the canvas's patch modified, unless it is being loaded (then no
// trace line either).
void pd_canvas_dirty(void *canvas);
// Whether Pd has its GUI (not -batch or -nogui).
bool pd_gui_present();
// Shows Pd's open or save panel in the folder; its answer comes back to
// gui_panel_answer with the serial.
void pd_panel(bool for_save, unsigned long serial, const char *folder);
// A command for the GUI's window code, which is sent first when it has
// not been yet.
void pd_gui_window(const char *command);
// The trace lines VARK_PD_TRACE asks for on the console: 0 none; 1
// ("modified") a line each time a patch is marked modified; 2 ("all") a
// line for every outlet message as well.
int pd_trace_level();

} // namespace vark_pd
