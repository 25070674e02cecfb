// front.cpp -- the runtime's front end inside Pd: the runtime half of the
// external (see bridge.h).
//
// Each Pd object of the class vark owns one box of the runtime, made in
// a patcher of the runtime that stands for the object's canvas (one per
// canvas, kept for the run: a canvas freed and another made at its
// address simply share it). A link record ties the box to its Pd object
// and canvas; the link's serial number is the work context. A box's link
// goes with it, unless deferred work queued in its context is still
// waiting: then it is retired until that work has run (its Pd object and
// canvas forgotten, only its folder kept), so that work a box queued for a
// store it shared still finds files relative to its patch after the box
// was deleted, and never reaches a freed Pd object.
//
// What the runtime does with the user comes here and goes on to Pd:
// outlet messages to the Pd object's outlets (the box has no connections
// of its own, so this is its whole delivery), console lines to Pd's
// console in vark's words (errors naming the Pd object of the message
// being handled, or of the box whose deferred work runs), the deferred
// queue to a Pd clock (one round of it each time the clock fires), the
// default folder and the file search to the canvas, and a patcher marked
// modified to the canvas.
//
// Dialogs: the runtime wants an answer at once and Pd's file panels answer
// later, so a dialog without an answer waiting says "cancelled" (which
// changes nothing) and shows Pd's panel in the patch's folder. When the
// panel's answer comes it waits with the box, and the box is sent `read`
// or `write` again: that request's dialog takes the answer. A dialog of
// another request meanwhile is served in its turn (with another panel).
//
// Windows: the runtime's window holds the text and the changed state; the
// GUI's window (vark_window.tcl) shows them and hands every edit back at
// once, so that what the module is given on save or close is what the user
// sees. The close question cannot be answered inside the close either: it
// is answered "cancel" (the window stays, nothing changes), shown, and its
// answer closes the window again with that answer given. Without a GUI
// (pd -batch) dialogs are cancelled and windows exist only in the runtime.
//
// Numbers: Pd has 32-bit floats only. A float that is integral and fits
// 32 bits enters as an int; ints leave as floats, so ints beyond 2^24
// leave rounded.
//
// Memory: what this front end does for itself (its books, atoms converted
// on the way in and out) is not counted by the allocation fault switch,
// as kel's own front end is not; the runtime's work it calls is.
#include "bridge.h"
#include "kel_driver.h"
#include "symbol_pairs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

// The module's entry, linked into the external with the runtime.
extern "C" int vark_module_entry(void) __asm__("main");

namespace {

using vark_pd::buffer_lease;
using vark_pd::buffer_stack;
using vark_pd::value;

struct pd_link {
    void *pd_object;
    void *canvas;
    kel_object *box = nullptr;
    uintptr_t serial;
    long number = 0; // 1 for the first box made in the run, and so on
    std::string folder; // the canvas's folder at creation
    // Panel answers waiting for the box's next open or save dialog.
    std::deque<kel::dialog_answer> open_answers{}, save_answers{};
};

struct gui_window {
    bool changed = false; // the changed state last shown
    std::string incoming; // text being handed back, in chunks
};

struct front_books {
    std::unordered_map<uintptr_t, std::unique_ptr<pd_link>> by_serial;
    std::unordered_map<const kel_object *, pd_link *> by_box;
    std::unordered_map<const kel::patcher *, void *> canvas_of;
    std::unordered_map<void *, kel::patcher *> patcher_of;
    std::vector<uintptr_t> retired; // links of freed boxes with work queued
    // Pd's symbols met so far, with the runtime's for the same text.
    vark_pd::symbol_pairs symbol_of;
    uintptr_t next_serial = 1;
    long boxes_made = 0;
    // The GUI's windows, by the runtime's number.
    std::map<int, gui_window> windows;
};

front_books &books() {
    static auto *b = new front_books;
    return *b;
}

// The work context: a link's serial, 0 for none.
uintptr_t work_current = 0;

// The box last looked up by its runtime object, and its link: most outlet
// messages come from it.
const kel_object *memo_box = nullptr;
pd_link *memo_link = nullptr;

pd_link *link_current() {
    front_books &b = books();
    auto it = b.by_serial.find(work_current);
    return it == b.by_serial.end() ? nullptr : it->second.get();
}

// Sets the work context for as long as it lives.
struct context_scope {
    uintptr_t before;
    explicit context_scope(uintptr_t serial) : before(work_current) { work_current = serial; }
    ~context_scope() { work_current = before; }
    context_scope(const context_scope &) = delete;
    context_scope &operator=(const context_scope &) = delete;
};

// Pd's number as the runtime takes it (see the file comment): its type,
// with its value set in *w.
int16_t number_word(double f, kel_word *w) {
    if (std::isfinite(f) && f == std::trunc(f) && f >= -2147483648.0 && f < 2147483648.0) {
        w->w_long = int32_t(f);
        return KEL_INT;
    }
    // IEEE narrowing, as the runtime's own atoms: past the largest float to infinity
    w->w_float = float(f);
    return KEL_FLOAT;
}

// The same for Pd's own 32-bit float, without widening it: in range, the
// truncation gives f back exactly when f is integral (NaN is never in
// range; -0 enters as 0, as above).
int16_t number_word(float f, kel_word *w) {
    if (f >= -2147483648.0f && f < 2147483648.0f) {
        auto i = int32_t(f);
        if (float(i) == f) {
            w->w_long = i;
            return KEL_INT;
        }
    }
    w->w_float = f;
    return KEL_FLOAT;
}

// The runtime's symbols that go in or out most: compared by address.
struct known_symbols {
    kel_symbol *bang, *int_, *float_, *symbol, *list;
};
known_symbols known{}; // set once, before the runtime first calls the front end

// Pd's symbol for each runtime symbol met lately, by the runtime symbol's
// address (direct-mapped). A symbol sent out is mostly one that has just
// come in -- a recall by symbol sends out the index it was asked for --
// and its Pd symbol is then found here, without a read of the runtime
// symbol's record, which nothing else of the recall touches. Symbols live
// for the process, so an entry never goes stale.
struct pd_symbol_memo_slot {
    const kel_symbol *sym;
    const void *pd;
};
constexpr size_t pd_symbol_memo_slots = 256;
pd_symbol_memo_slot pd_symbol_memo[pd_symbol_memo_slots];

pd_symbol_memo_slot &pd_symbol_memo_at(const kel_symbol *sym) {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(sym)) * 0x9E3779B97F4A7C15ull;
    return pd_symbol_memo[h >> 56]; // 256 slots: the top eight bits
}

// Pd's symbol for a runtime symbol (null counts as the empty one): made by
// Pd once, then kept in the runtime symbol's host slot.
const void *pd_symbol_of(kel_symbol *sym) {
    if (!sym)
        sym = kel::symbol_intern("");
    pd_symbol_memo_slot &m = pd_symbol_memo_at(sym);
    if (m.sym == sym)
        return m.pd;
    void **host = kel::symbol_host_slot(sym);
    if (!*host)
        *host = const_cast<void *>(vark_pd::pd_symbol_make(sym->s_name));
    m = pd_symbol_memo_slot{sym, *host};
    return *host;
}

// Selectors and keys repeat: a small memo by Pd's symbol's address sits
// in front of the table (symbols live for the process, so it never goes
// stale).
struct symbol_memo_slot {
    const void *pd;
    kel_symbol *sym;
};
symbol_memo_slot symbol_memo[64];

// The runtime's symbol for Pd's symbol `pd` (null counts as the empty
// one): looked up by Pd's symbol, not by its text, once it was met.
kel_symbol *symbol_from_pd(const void *pd) {
    if (!pd)
        return kel::symbol_intern("");
    symbol_memo_slot &m = symbol_memo[(reinterpret_cast<uintptr_t>(pd) >> 4) & 63];
    if (m.pd == pd)
        return m.sym;
    vark_pd::symbol_pair &p = vark_pd::symbol_pair_find(books().symbol_of, pd);
    if (!p.sym) {
        p.sym = kel::symbol_intern(vark_pd::pd_symbol_text(pd));
        // The same Pd symbol on the way out.
        *kel::symbol_host_slot(p.sym) = const_cast<void *>(pd);
    }
    m = symbol_memo_slot{pd, p.sym};
    pd_symbol_memo_at(p.sym) = pd_symbol_memo_slot{p.sym, pd};
    return p.sym;
}

// The runtime's symbol for a symbol value from Pd.
kel_symbol *symbol_from_value(const value &v) {
    if (v.origin)
        return symbol_from_pd(v.origin);
    return kel::symbol_intern(v.text ? v.text : "");
}

// Writes v's atom into *out with one store for the type and one for the
// whole word. The atom is read back at once by the runtime: a value built
// elsewhere and copied in would make those reads wait on stores of other
// sizes (the packed atom is copied in pieces that do not match them).
void atom_put_value(kel_atom *out, const value &v) {
    kel_word w;
    w.w_sym = nullptr; // every byte of the word set, whatever the kind
    int16_t type = KEL_INT;
    switch (v.kind) {
    case value::number: type = number_word(v.num, &w); break;
    case value::symbol:
        type = KEL_SYMBOL;
        w.w_sym = symbol_from_value(v);
        break;
    case value::semi: type = KEL_SEMI; break;
    case value::comma: type = KEL_COMMA; break;
    case value::dollar:
        type = KEL_DOLLAR;
        w.w_long = int32_t(v.num);
        break;
    }
    out->a_type = type;
    out->a_w = w;
}

// Writes Pd's atom at `pd` (laid out as vark_pd::pd_atom says) into *out,
// as atom_put_value does: one store for the type and one for the word.
void atom_put_pd(kel_atom *out, const unsigned char *pd) {
    namespace pa = vark_pd::pd_atom;
    int type;
    std::memcpy(&type, pd + pa::type_at, sizeof type);
    kel_word w;
    w.w_sym = nullptr; // every byte of the word set, whatever the kind
    int16_t kind;
    switch (type) {
    case pa::float_type: {
        float f;
        std::memcpy(&f, pd + pa::word_at, sizeof f);
        kind = number_word(f, &w);
        break;
    }
    case pa::symbol_type:
    case pa::dollsym_type: {
        const void *sym;
        std::memcpy(&sym, pd + pa::word_at, sizeof sym);
        kind = KEL_SYMBOL;
        w.w_sym = symbol_from_pd(sym);
        break;
    }
    case pa::semi_type: kind = KEL_SEMI; break;
    case pa::comma_type: kind = KEL_COMMA; break;
    case pa::dollar_type: {
        int32_t digit;
        std::memcpy(&digit, pd + pa::word_at, sizeof digit);
        kind = KEL_DOLLAR;
        w.w_long = digit;
        break;
    }
    default: // a kind the runtime has no atom for: the empty symbol
        kind = KEL_SYMBOL;
        w.w_sym = kel::symbol_intern("");
        break;
    }
    out->a_type = kind;
    out->a_w = w;
}

// Writes the runtime's atom as Pd's at `pd` (laid out as vark_pd::pd_atom
// says): the one conversion on the way out. Ints go as floats (rounded
// beyond 2^24).
void pd_atom_put(unsigned char *pd, const kel_atom &a) {
    namespace pa = vark_pd::pd_atom;
    int type = pa::float_type;
    uint64_t word = 0;
    auto put = [&word](const auto &v) { std::memcpy(&word, &v, sizeof v); };
    switch (a.a_type) {
    case KEL_INT: put(float(a.a_w.w_long)); break;
    case KEL_FLOAT: put(float(a.a_w.w_float)); break;
    case KEL_SYMBOL:
        type = pa::symbol_type;
        put(pd_symbol_of(a.a_w.w_sym));
        break;
    case KEL_SEMI: type = pa::semi_type; break;
    case KEL_COMMA: type = pa::comma_type; break;
    case KEL_DOLLAR:
        type = pa::dollar_type;
        put(int32_t(a.a_w.w_long));
        break;
    default: put(0.0f); break;
    }
    std::memcpy(pd + pa::type_at, &type, sizeof type);
    std::memcpy(pd + pa::word_at, &word, sizeof word);
}

kel_atom atom_from_value(const value &v) {
    kel_atom a;
    atom_put_value(&a, v);
    return a;
}

std::vector<kel_atom> atoms_from_values(int argc, const value *argv) {
    std::vector<kel_atom> out;
    out.reserve(size_t(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; i++)
        out.push_back(atom_from_value(argv[i]));
    return out;
}

value value_from_atom(const kel_atom &a) {
    value v;
    switch (a.a_type) {
    case KEL_INT: v.num = double(a.a_w.w_long); break;
    case KEL_FLOAT: v.num = double(a.a_w.w_float); break;
    case KEL_SYMBOL:
        v.kind = value::symbol;
        v.text = a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
        v.host = a.a_w.w_sym ? kel::symbol_host_slot(a.a_w.w_sym) : nullptr;
        break;
    case KEL_SEMI: v.kind = value::semi; break;
    case KEL_COMMA: v.kind = value::comma; break;
    case KEL_DOLLAR: v.kind = value::dollar; v.num = double(a.a_w.w_long); break;
    default: break;
    }
    return v;
}

// Whether Pd writes the float in its patch file ("%g") so that it reads
// back as the same float.
bool float_crosses_file(float f) {
    if (!std::isfinite(f))
        return false;
    // to_chars with a precision writes what printf's "%g" writes (6
    // digits), without printf's cost; from_chars reads it as Pd does.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, f, std::chars_format::general, 6);
    if (ec != std::errc())
        return false;
    float back = 0;
    auto [stop, ec2] = std::from_chars(text, end, back);
    return ec2 == std::errc() && stop == end && back == f;
}

// Pd writes a symbol of its patch file whole up to some hundreds of
// bytes: a longer symbol, or text form, goes in several parts.
constexpr size_t text_part_bytes = 400;

// Whether a symbol's text reads back from Pd's patch file as the same
// symbol: not empty, not long, nothing Pd's file treats specially, not a
// number.
bool symbol_crosses_file(const char *s) {
    if (!s || !*s || std::strlen(s) > text_part_bytes)
        return false;
    for (const char *p = s; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7f || std::strchr(";,$\\{}#%", c))
            return false;
    }
    char *end = nullptr;
    std::strtod(s, &end);
    return end == s; // no number at its start (covers inf and nan too)
}

// Whether an atom comes back from Pd's patch file as it went in, with
// the conversion of integral floats to ints on the way back.
bool atom_crosses_file(const kel_atom &a) {
    switch (a.a_type) {
    case KEL_INT: {
        // Six digits or fewer: "%g" writes it whole, no need to format it.
        if (a.a_w.w_long > -1000000 && a.a_w.w_long < 1000000)
            return true;
        auto f = float(a.a_w.w_long);
        return double(f) == double(a.a_w.w_long) && float_crosses_file(f);
    }
    case KEL_FLOAT: {
        float f = a.a_w.w_float;
        return f != std::trunc(f) && float_crosses_file(f);
    }
    case KEL_SYMBOL: return a.a_w.w_sym && symbol_crosses_file(a.a_w.w_sym->s_name);
    default: return false; // semicolons, commas, dollars
    }
}

// Characters left as they are in a record's escaped text form.
bool text_char_plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-_.+*/=<>!?@^~:()[]'\"&|`", c);
}

// The escaped text form, in parts: each is '=' then a piece of the text
// with every byte but the plain ones as %XX (never split). A part holds
// nothing Pd's file treats specially and is never a number.
std::vector<std::string> text_escape(const std::string &text) {
    std::vector<std::string> parts;
    std::string part = "=";
    for (char byte : text) {
        auto c = static_cast<unsigned char>(byte);
        char piece[4] = {byte, 0, 0, 0};
        if (c == 0 || !text_char_plain(c))
            std::snprintf(piece, sizeof piece, "%%%02X", c);
        if (part.size() + std::strlen(piece) > text_part_bytes) {
            parts.push_back(part);
            part = "=";
        }
        part += piece;
    }
    parts.push_back(part);
    return parts;
}

// The text of an escaped form's parts; false when they are not one.
bool text_unescape(const std::vector<const char *> &parts, std::string *out) {
    auto hexval = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        return -1;
    };
    out->clear();
    if (parts.empty())
        return false;
    for (const char *in : parts) {
        if (!in || in[0] != '=')
            return false;
        for (const char *p = in + 1; *p; p++) {
            if (*p != '%') {
                out->push_back(*p);
                continue;
            }
            int hi = hexval(p[1]);
            int lo = hi < 0 ? -1 : hexval(p[2]);
            if (lo < 0)
                return false;
            out->push_back(char(hi * 16 + lo));
            p += 2;
        }
    }
    return true;
}

// The bytes as hex digits, in arguments of at most `chunk` digits each.
std::string hex_words(std::string_view bytes, size_t chunk) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2 + bytes.size() / (chunk / 2 + 1) + 2);
    size_t in_word = 0;
    for (char byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        if (in_word == chunk) {
            out.push_back(' ');
            in_word = 0;
        }
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
        in_word += 2;
    }
    return out.empty() ? "{}" : out;
}

// Whether the bytes are UTF-8 throughout (the GUI then shows them as
// text; other bytes go as Latin-1, one character each, to come back whole).
bool utf8_valid(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t more;
        unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
        if (c < 0x80)
            more = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) low = 0xA0;  // no overlong forms
            if (c == 0xED) high = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else
            return false;
        if (s.size() - i <= more)
            return false;
        for (size_t k = 1; k <= more; k++) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xBF))
                return false;
        }
        i += more + 1;
    }
    return true;
}

// A call of the GUI's window code for window n, with words that need no
// quoting (numbers, hex digits, encoding names).
void gui_call(const char *proc, int n, const std::string &words) {
    std::string line = std::string("::vark::") + proc + " " + std::to_string(n);
    if (!words.empty())
        line += " " + words;
    vark_pd::pd_gui_window(line.c_str());
}

// Shows each GUI window's changed state where it moved (an edit, a save,
// a window the module made already changed).
void windows_refresh() {
    for (auto &[n, w] : books().windows) {
        bool now = kel::window_modified(n);
        if (now != w.changed && kel::window_exists(n)) {
            w.changed = now;
            gui_call("changed", n, now ? "1" : "0");
        }
    }
}

// Runs at the end of everything that may have changed a window.
struct refresh_scope {
    refresh_scope() = default;
    ~refresh_scope() { windows_refresh(); }
    refresh_scope(const refresh_scope &) = delete;
    refresh_scope &operator=(const refresh_scope &) = delete;
};

// The next panel answer of the box for this kind of dialog; else shows
// Pd's panel in the box's folder and answers "cancelled".
std::optional<kel::dialog_answer> dialog_take(bool for_save) {
    pd_link *l = link_current();
    if (!l)
        return std::nullopt;
    std::deque<kel::dialog_answer> &waiting = for_save ? l->save_answers : l->open_answers;
    if (!waiting.empty()) {
        kel::dialog_answer a = std::move(waiting.front());
        waiting.pop_front();
        return a;
    }
    // A box deleted since its work was queued has nobody to answer to.
    if (vark_pd::pd_gui_present() && l->box && l->canvas) {
        std::string folder = vark_pd::pd_canvas_folder(l->canvas);
        vark_pd::pd_panel(for_save, static_cast<unsigned long>(l->serial), folder.c_str());
    }
    return std::nullopt;
}

// A console line in vark's words. The module's own lines begin with the
// class name (the editor's "some of this text ..." aside) and stay as they
// are; the runtime's begin with the stand-in host's name, which a Pd user
// never meets, and take vark's instead; any other line gets vark's.
std::string console_words(std::string_view line) {
    constexpr std::string_view host = "kel: ", own = "vark: ";
    if (line.starts_with(host))
        return std::string(own).append(line.substr(host.size()));
    if (line.starts_with("vark:") || line.starts_with("vark ") ||
        line.starts_with("some of this text"))
        return std::string(line);
    return std::string(own).append(line);
}

// The link of a box by its runtime object: most outlet messages come from
// the box last looked up.
pd_link *link_of_box(const kel_object *box) {
    if (box == memo_box && box)
        return memo_link;
    front_books &b = books();
    auto it = b.by_box.find(box);
    if (it == b.by_box.end())
        return nullptr;
    memo_box = box;
    memo_link = it->second;
    return it->second;
}

buffer_stack<value> &outgoing_values() {
    static auto *s = new buffer_stack<value>;
    return *s;
}

buffer_stack<kel_atom> &incoming_atoms() {
    static auto *s = new buffer_stack<kel_atom>;
    return *s;
}

struct pd_front final : kel::frontend {
    // Bangs, numbers and symbols go to Pd's outlet calls for them; any
    // other message is written once into the room Pd's outlet takes.
    void outlet_message(kel_object *box, long outlet, kel_symbol *sel,
                        std::span<const kel_atom> atoms) override {
        pd_link *l = link_of_box(box);
        if (!l)
            return;
        if (trace_outlets)
            trace_outlet(l, outlet, sel, atoms);
        // The Pd object may be freed by the reaction: nothing of it is
        // used afterwards (the runtime sees its box detached).
        void *o = l->pd_object;
        if (atoms.empty() && sel == known.bang) {
            vark_pd::pd_outlet_bang(o, outlet);
            return;
        }
        if (atoms.size() == 1) {
            const kel_atom &a = atoms[0];
            if (sel == known.int_ || sel == known.float_) {
                if (a.a_type == KEL_INT) {
                    vark_pd::pd_outlet_float(o, outlet, float(a.a_w.w_long));
                    return;
                }
                if (a.a_type == KEL_FLOAT) {
                    vark_pd::pd_outlet_float(o, outlet, a.a_w.w_float);
                    return;
                }
            } else if (sel == known.symbol && a.a_type == KEL_SYMBOL) {
                vark_pd::pd_outlet_symbol(o, outlet, pd_symbol_of(a.a_w.w_sym));
                return;
            }
        }
        auto *room = static_cast<unsigned char *>(vark_pd::pd_outlet_room(atoms.size()));
        for (size_t i = 0; i < atoms.size(); i++)
            pd_atom_put(room + i * vark_pd::pd_atom::bytes, atoms[i]);
        vark_pd::pd_outlet_atoms(o, outlet, sel == known.list ? nullptr : pd_symbol_of(sel),
                                 int(atoms.size()));
    }

    static void trace_outlet(const pd_link *l, long outlet, kel_symbol *sel,
                             std::span<const kel_atom> atoms) {
        std::string line = "trace: box " + std::to_string(l->number) + "." +
                           std::to_string(outlet) + ": " + kel::message_to_text(sel, atoms);
        vark_pd::pd_console(false, nullptr, line.c_str());
    }

    // Whether every outlet message gets a trace line (read once).
    const bool trace_outlets = vark_pd::pd_trace_level() >= 2;

    void console(bool is_error, std::string_view line) override {
        pd_link *l = link_current();
        void *pd_object = l ? l->pd_object : nullptr;
        std::string text;
        try {
            text = console_words(line);
        } catch (const std::exception &) {
            // Without memory for the line's words it goes out cut to a
            // buffer on the stack: it may be the line that says memory ran
            // out.
            constexpr std::string_view host = "kel: ";
            bool ours = line.starts_with(host);
            std::string_view rest = ours ? line.substr(host.size()) : line;
            char small[512];
            std::snprintf(small, sizeof small, "%s%.*s", ours ? "vark: " : "",
                          int(std::min(rest.size(), sizeof small)), rest.data());
            vark_pd::pd_console(is_error, pd_object, small);
            return;
        }
        vark_pd::pd_console(is_error, pd_object, text.c_str());
    }

    void patcher_modified(kel::patcher *p) override {
        auto it = books().canvas_of.find(p);
        // Pd keeps its own modified flag: let every later mark through too.
        kel::patcher_set_modified(p, false);
        if (it != books().canvas_of.end())
            vark_pd::pd_canvas_dirty(it->second);
    }

    void work_queued() override { vark_pd::pd_work_wake(); }

    std::optional<kel::dialog_answer> open_dialog(std::span<const uint32_t>) override {
        return dialog_take(false);
    }

    std::optional<kel::dialog_answer> save_dialog(std::span<const uint32_t>) override {
        return dialog_take(true);
    }

    short window_question(int n, std::string_view prompt) override {
        if (vark_pd::pd_gui_present() && books().windows.count(n))
            gui_call("ask", n, hex_words(prompt, 2000));
        return 3; // cancel for now: the answer closes the window again
    }

    void window_opened(int n) override {
        if (!vark_pd::pd_gui_present())
            return;
        books().windows[n] = gui_window{};
        gui_call("open", n, "");
    }

    void window_title(int n, std::string_view title) override {
        if (books().windows.count(n))
            gui_call("title", n, hex_words(title, 2000));
    }

    void window_file(int n, std::string_view name) override { window_title(n, name); }

    void window_text(int n, std::string_view text) override {
        if (!books().windows.count(n))
            return;
        books().windows[n].changed = false;
        gui_call("settext", n,
                 std::string(utf8_valid(text) ? "utf-8 " : "iso8859-1 ") + hex_words(text, 2000));
    }

    void window_front(int n) override {
        if (books().windows.count(n))
            gui_call("front", n, "");
    }

    void window_closed(int n) override {
        if (books().windows.erase(n))
            gui_call("gone", n, "");
    }

    void *work_context() override { return reinterpret_cast<void *>(work_current); }

    void *work_context_set(void *token) override {
        uintptr_t before = work_current;
        work_current = reinterpret_cast<uintptr_t>(token);
        return reinterpret_cast<void *>(before);
    }

    std::optional<std::string> default_folder() override {
        pd_link *l = link_current();
        if (!l)
            return std::nullopt;
        std::string folder = l->canvas ? vark_pd::pd_canvas_folder(l->canvas) : l->folder;
        if (folder.empty())
            return std::nullopt;
        return folder;
    }

    std::optional<std::vector<std::string>> search_files(std::string_view name) override {
        pd_link *l = link_current();
        std::vector<std::string> found;
        if (l && l->canvas) {
            std::string file = vark_pd::pd_canvas_find(l->canvas, std::string(name).c_str());
            if (!file.empty())
                found.push_back(file);
        } else if (l && !l->folder.empty()) {
            found.push_back(l->folder + "/" + std::string(name));
        }
        return found;
    }
};

// Frees the retired links whose work has all run.
void links_reap() {
    front_books &b = books();
    std::erase_if(b.retired, [&b](uintptr_t serial) {
        if (kel::deferred_holds_context(reinterpret_cast<void *>(serial)))
            return false;
        b.by_serial.erase(serial);
        return true;
    });
}

pd_front &front() {
    static auto *f = new pd_front;
    return *f;
}

// The runtime's patcher for a canvas.
kel::patcher *patcher_for(void *canvas) {
    front_books &b = books();
    auto it = b.patcher_of.find(canvas);
    if (it != b.patcher_of.end())
        return it->second;
    char name[64];
    std::snprintf(name, sizeof name, "pd canvas %p", canvas);
    kel::patcher *p = kel::patcher_select(name);
    b.patcher_of[canvas] = p;
    b.canvas_of[p] = canvas;
    return p;
}

} // namespace

namespace vark_pd {

bool runtime_start_once() {
    kel::front_work own_work;
    static bool started = false, ok = false;
    if (started)
        return ok;
    started = true;
    known = known_symbols{gensym("bang"), gensym("int"), gensym("float"), gensym("symbol"),
                          gensym("list")};
    kel::set_frontend(&front());
    kel::module_start(vark_module_entry, "vark");
    ok = kel::class_exists("vark");
    return ok;
}

void *box_make(void *pd_object, void *canvas, int argc, const value *argv) {
    kel::front_work own_work;
    front_books &b = books();
    auto owned = std::make_unique<pd_link>(pd_link{pd_object, canvas, nullptr, b.next_serial++, 0, {}});
    pd_link *l = owned.get();
    l->folder = vark_pd::pd_canvas_folder(canvas);
    b.by_serial[l->serial] = std::move(owned);
    std::vector<kel_atom> args = atoms_from_values(argc, argv);
    kel_object *box;
    {
        context_scope scope(l->serial);
        kel::patcher_select(kel::patcher_name(patcher_for(canvas)));
        box = kel::box_new("", "vark", args);
    }
    if (!box) {
        b.by_serial.erase(l->serial);
        return nullptr;
    }
    l->box = box;
    l->number = ++b.boxes_made;
    b.by_box[box] = l;
    return l;
}

void box_unmake(void *handle) {
    kel::front_work own_work;
    front_books &b = books();
    auto *l = static_cast<pd_link *>(handle);
    if (!l || !l->box)
        return;
    kel_object *box = l->box;
    b.by_box.erase(box);
    if (memo_box == box) {
        memo_box = nullptr;
        memo_link = nullptr;
    }
    {
        context_scope scope(l->serial);
        kel::box_free(box);
    }
    l->pd_object = nullptr;
    l->canvas = nullptr;
    l->box = nullptr;
    if (kel::deferred_holds_context(reinterpret_cast<void *>(l->serial)))
        b.retired.push_back(l->serial);
    else
        b.by_serial.erase(l->serial);
}

namespace {

// Sends the message to the link's box, in the link's work context.
void box_deliver(pd_link *l, kel_symbol *sel, std::span<const kel_atom> atoms) {
    context_scope scope(l->serial);
    kel::box_send(l->box, sel, atoms);
}

} // namespace

void box_message(void *handle, const void *sel, int argc, const void *argv) {
    kel::front_work own_work;
    auto *l = static_cast<pd_link *>(handle);
    if (!l->box)
        return;
    size_t n = size_t(argc > 0 ? argc : 0);
    buffer_lease<kel_atom> atoms(incoming_atoms(), n);
    const auto *pd = static_cast<const unsigned char *>(argv);
    for (size_t i = 0; i < n; i++)
        atom_put_pd(&atoms.items[i], pd + i * pd_atom::bytes);
    kel_symbol *selector = symbol_from_pd(sel);
    if (selector == known.float_ && n == 1 && atoms.items[0].a_type == KEL_INT)
        selector = known.int_;
    box_deliver(l, selector, std::span<const kel_atom>(atoms.items, n));
}

void box_bang(void *handle) {
    kel::front_work own_work;
    auto *l = static_cast<pd_link *>(handle);
    if (l->box)
        box_deliver(l, known.bang, {});
}

namespace {

// Sends the box a message of one atom: `make` writes the atom and answers
// the selector.
template <class F> void box_deliver_one(void *handle, F make) {
    kel::front_work own_work;
    auto *l = static_cast<pd_link *>(handle);
    if (!l->box)
        return;
    kel_atom a;
    kel_symbol *sel = make(&a);
    box_deliver(l, sel, {&a, 1});
}

} // namespace

void box_float(void *handle, float f) {
    box_deliver_one(handle, [f](kel_atom *a) {
        kel_word w;
        w.w_sym = nullptr;
        a->a_type = number_word(f, &w);
        a->a_w = w;
        return a->a_type == KEL_INT ? known.int_ : known.float_;
    });
}

void box_symbol(void *handle, const void *sym) {
    box_deliver_one(handle, [sym](kel_atom *a) {
        kel_word w;
        w.w_sym = symbol_from_pd(sym);
        a->a_type = KEL_SYMBOL;
        a->a_w = w;
        return known.symbol;
    });
}

void box_restore(void *handle, const std::vector<const char *> &parts) {
    kel::front_work own_work;
    auto *l = static_cast<pd_link *>(handle);
    if (!l->box)
        return;
    kel_object *box = l->box;
    context_scope scope(l->serial);
    std::string plain;
    if (!text_unescape(parts, &plain)) {
        error("vark: can't restore %s", parts.empty() || !parts[0] ? "" : parts[0]);
        return;
    }
    kel::box_send_atoms(box, kel::text_to_atoms(plain));
}

// The box's save records on their way to the Pd half, handed on as the
// runtime's buffer fills (see records_hand).
struct records_out {
    void (*take)(void *ctx, const record &r);
    void *ctx;
    kel_symbol *hash_n = gensym("#N"), *hash_t = gensym("#T");
    std::exception_ptr failed{}; // what stopped the handing on: the rest is dropped
};

// Hands on each whole record at the front of `atoms`; answers how many
// atoms they took. A record starts at "#N" or "#T" and ends at the
// semicolon before the next record (or the end): semicolons inside an
// entry's data stay in, so a record is whole only once the next one has
// begun, or `at_end`. At the end, a last record with no semicolon was cut
// short by a refused message (`cut`), and is dropped.
size_t records_hand(records_out &out, std::span<const kel_atom> atoms, bool at_end, bool cut) {
    auto starts = [&](size_t k) {
        return atoms[k].a_type == KEL_SYMBOL &&
               (atoms[k].a_w.w_sym == out.hash_t || atoms[k].a_w.w_sym == out.hash_n);
    };
    size_t i = 0;
    while (i < atoms.size()) {
        size_t end = i + 1;
        while (end < atoms.size() &&
               !(atoms[end].a_type == KEL_SEMI && end + 1 < atoms.size() && starts(end + 1)))
            end++;
        if (end == atoms.size()) {
            // No next record yet: this one may go on.
            if (!at_end)
                return i;
            if (atoms[end - 1].a_type == KEL_SEMI)
                end--;
            else if (cut)
                return atoms.size();
        }
        std::span<const kel_atom> rec(atoms.data() + i + 1, end > i ? end - i - 1 : 0);
        bool creation = atoms[i].a_type == KEL_SYMBOL && atoms[i].a_w.w_sym == out.hash_n;
        i = std::min(end + 1, atoms.size());
        if (creation)
            continue; // Pd's own line holds the arguments as typed
        bool exact = true;
        for (const kel_atom &a : rec)
            exact = exact && atom_crosses_file(a);
        record r;
        buffer_lease<value> vals(outgoing_values(), exact ? rec.size() : 0);
        std::vector<std::string> text;
        if (exact) {
            for (size_t k = 0; k < rec.size(); k++)
                vals.items[k] = value_from_atom(rec[k]);
            r.atoms = vals.items;
            r.count = rec.size();
        } else {
            text = text_escape(kel::atoms_to_text(rec));
            r.text = &text;
        }
        out.take(out.ctx, r);
    }
    return i;
}

// The buffer's drain: the records handed on so far are the save's, so
// what stops them (memory for the glue's own copies) is kept to be thrown
// once the module's save is back, and the atoms after it are dropped.
size_t records_drain(void *ctx, std::span<const kel_atom> atoms) {
    auto &out = *static_cast<records_out *>(ctx);
    if (out.failed)
        return atoms.size();
    kel::front_work own_work;
    try {
        return records_hand(out, atoms, false, false);
    } catch (...) {
        out.failed = std::current_exception();
        return atoms.size();
    }
}

void box_records(void *handle, void (*take)(void *ctx, const record &r), void *ctx) {
    kel::front_work own_work;
    auto *l = static_cast<pd_link *>(handle);
    if (!l->box)
        return;
    context_scope scope(l->serial);
    std::unique_ptr<void, void (*)(void *)> bb(binbuf_new(), [](void *b) { freeobject(b); });
    if (!bb) {
        error("kel: out of memory in box_records: the box's records were not saved");
        return;
    }
    records_out out{take, ctx};
    kel::binbuf_set_drain(bb.get(), records_drain, &out);
    kel::box_save(l->box, bb.get());
    if (out.failed)
        std::rethrow_exception(out.failed);
    records_hand(out, kel::binbuf_atoms(bb.get()), true, kel::binbuf_broken(bb.get()));
}

void work_run() {
    kel::front_work own_work;
    refresh_scope refresh;
    kel::pump_round();
    links_reap();
    // Work queued by that work waits for a later tick: Pd's scheduler,
    // its GUI and the other patches run in between.
    if (kel::deferred_pending() > 0)
        vark_pd::pd_work_wake_later();
}

size_t links_held() { return books().by_serial.size(); }

void box_click(void *handle) {
    kel::front_work own_work;
    auto *l = static_cast<pd_link *>(handle);
    if (!l->box)
        return;
    refresh_scope refresh;
    context_scope scope(l->serial);
    kel::box_dblclick(l->box);
}

void gui_panel_answer(unsigned long serial, bool for_save, const char *path) {
    kel::front_work own_work;
    front_books &b = books();
    auto it = b.by_serial.find(static_cast<uintptr_t>(serial));
    if (it == b.by_serial.end() || !it->second->box || !path || !*path)
        return; // the box went meanwhile: nobody asks any more
    pd_link *l = it->second.get();
    (for_save ? l->save_answers : l->open_answers).push_back(kel::dialog_answer{path, 0});
    context_scope scope(l->serial);
    kel::box_send(l->box, kel::symbol_intern(for_save ? "write" : "read"), {});
}

bool gui_window_shown(int n) { return books().windows.count(n) != 0; }

void gui_window_chunk(int n, std::string_view bytes) {
    kel::front_work own_work;
    auto it = books().windows.find(n);
    if (it != books().windows.end())
        it->second.incoming.append(bytes);
}

void gui_window_typed(int n) {
    kel::front_work own_work;
    auto it = books().windows.find(n);
    if (it == books().windows.end())
        return;
    std::string text;
    text.swap(it->second.incoming);
    refresh_scope refresh;
    kel::window_type(n, text);
}

void gui_window_save(int n) {
    kel::front_work own_work;
    if (!books().windows.count(n))
        return;
    refresh_scope refresh;
    kel::window_save(n);
}

void gui_window_close(int n, int answer) {
    kel::front_work own_work;
    if (!books().windows.count(n))
        return;
    refresh_scope refresh;
    if (answer >= 1 && answer <= 3)
        kel::window_close(n, static_cast<short>(answer));
    else
        kel::window_close(n, std::nullopt);
}

} // namespace vark_pd
