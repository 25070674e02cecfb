// pd_class.cpp -- the Pd class vark: the Pd half of the external (see
// bridge.h). Only this file speaks to Pd.
//
// A Pd object of the class holds one box of the runtime and the box's four
// outlets, made left to right so that Pd's outlet n is the box's outlet n.
// Every message the patch sends goes to the runtime's dispatcher by its
// selector: bang, float, symbol, list and anything alike. A class whose
// list method is its only one for symbols would get symbols with a null
// selector; this class has a symbol method, and its list method treats a
// null selector as a list all the same.
//
// Saving: the object's line is the box's arguments as Pd keeps them, so
// `$0` and `$1` stay dollars (in a save as in a copy or an undo: Pd makes
// both with this function). The box's records after its creation record
// follow, each a message to "#A", which the object being loaded is bound
// to (the way Pd's own objects restore contents), either as atoms -- when
// Pd's file carries them exactly -- or as "vark-restore" with the
// runtime's text form of the record as one symbol. Loading marks nothing
// modified.
//
// Deferred work runs from one Pd clock set to fire after the current
// message chain; work that deferred work queues runs a scheduler tick
// later, so a patch whose work feeds itself leaves Pd running.
//
// The GUI: a click on the box in a running patch opens the ledger's
// window. The window code (vark_window.tcl, compiled in) goes to the GUI
// once, before the first command for it; what the GUI answers -- windows
// and Pd's file panels alike -- comes to one receiver, "__vark_gui", which
// hands it to the runtime half. Panel answers carry the serial of the box
// that asked, so an answer for a box freed meanwhile is dropped. Any patch
// can send to that receiver too: a message that is not exactly what the
// GUI sends does nothing.
#include "bridge.h"

#include <m_pd.h>
#include <g_canvas.h>
extern "C" {
#include <s_stuff.h> // sys_havegui: Pd's header is plain C without a guard
}

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vark_pd {
extern const char window_tcl[]; // vark_window.tcl
}

namespace {

constexpr int outlet_count = 4;

struct t_vark {
    t_object obj;
    void *box;     // the runtime's box; null when creation failed
    t_canvas *canvas;
    t_outlet *outlets[outlet_count];
};

t_class *vark_class;
t_clock *work_clock;

t_symbol *restore_selector() { return gensym("vark-restore"); }
t_symbol *restore_binding() { return gensym("#A"); }

// The atoms' values, written to out[0..argc).
void values_from_atoms(int argc, const t_atom *argv, vark_pd::value *out) {
    for (int i = 0; i < argc; i++) {
        vark_pd::value v;
        switch (argv[i].a_type) {
        case A_FLOAT: v.num = double(argv[i].a_w.w_float); break;
        case A_SYMBOL:
        case A_DOLLSYM:
            v.kind = vark_pd::value::symbol;
            v.text = argv[i].a_w.w_symbol->s_name;
            v.origin = argv[i].a_w.w_symbol;
            break;
        case A_SEMI: v.kind = vark_pd::value::semi; break;
        case A_COMMA: v.kind = vark_pd::value::comma; break;
        case A_DOLLAR:
            v.kind = vark_pd::value::dollar;
            v.num = double(argv[i].a_w.w_index);
            break;
        default:
            v.kind = vark_pd::value::symbol;
            v.text = "";
            break;
        }
        out[i] = v;
    }
}

// Pd's symbol for a value of the runtime: made once, then kept in the
// runtime symbol's slot.
t_symbol *symbol_of_value(const vark_pd::value &v) {
    if (!v.host)
        return gensym(v.text ? v.text : "");
    if (!*v.host)
        *v.host = gensym(v.text ? v.text : "");
    return static_cast<t_symbol *>(*v.host);
}

// The values as Pd's atoms, written to out[0..argc).
void atoms_from_values(int argc, const vark_pd::value *argv, t_atom *out) {
    for (int i = 0; i < argc; i++) {
        t_atom &a = out[i];
        switch (argv[i].kind) {
        case vark_pd::value::number: SETFLOAT(&a, t_float(argv[i].num)); break;
        case vark_pd::value::symbol: SETSYMBOL(&a, symbol_of_value(argv[i])); break;
        case vark_pd::value::semi: SETSEMI(&a); break;
        case vark_pd::value::comma: SETCOMMA(&a); break;
        case vark_pd::value::dollar: SETDOLLAR(&a, int(argv[i].num)); break;
        }
    }
}

vark_pd::buffer_stack<vark_pd::value> &incoming_values() {
    static auto *s = new vark_pd::buffer_stack<vark_pd::value>;
    return *s;
}

vark_pd::buffer_stack<t_atom> &outgoing_atoms() {
    static auto *s = new vark_pd::buffer_stack<t_atom>;
    return *s;
}

// Pd is C, and so is every patch around the object: no exception may reach
// it. A call that cannot get its memory stops where it is, with one line.
template <typename F>
void unless_out_of_memory(F &&body) noexcept {
    try {
        body();
    } catch (const std::exception &) {
        pd_error(nullptr, "vark: out of memory; the message was not handled");
    }
}

// Pd's atoms cross to the runtime half as they are, in the layout the
// bridge gives it.
static_assert(sizeof(t_atom) == vark_pd::pd_atom::bytes && sizeof(t_atomtype) == sizeof(int));
static_assert(offsetof(t_atom, a_type) == vark_pd::pd_atom::type_at &&
              offsetof(t_atom, a_w) == vark_pd::pd_atom::word_at);
static_assert(sizeof(t_float) == sizeof(float) && sizeof(int) == sizeof(int32_t));
static_assert(A_FLOAT == vark_pd::pd_atom::float_type && A_SYMBOL == vark_pd::pd_atom::symbol_type &&
              A_SEMI == vark_pd::pd_atom::semi_type && A_COMMA == vark_pd::pd_atom::comma_type &&
              A_DOLLAR == vark_pd::pd_atom::dollar_type &&
              A_DOLLSYM == vark_pd::pd_atom::dollsym_type);

void vark_send(t_vark *x, t_symbol *sel, int argc, const t_atom *argv) {
    if (!x->box)
        return;
    // x may be freed by what the message sets off: not touched afterwards.
    unless_out_of_memory([&] { vark_pd::box_message(x->box, sel, argc, argv); });
}

void *vark_pd_new(t_symbol *, int argc, t_atom *argv) {
    auto *x = reinterpret_cast<t_vark *>(pd_new(vark_class));
    x->box = nullptr;
    x->canvas = canvas_getcurrent();
    for (t_outlet *&o : x->outlets)
        o = outlet_new(&x->obj, nullptr);
    unless_out_of_memory([&] {
        size_t n = size_t(argc > 0 ? argc : 0);
        vark_pd::buffer_lease<vark_pd::value> vals(incoming_values(), n);
        values_from_atoms(int(n), argv, vals.items);
        x->box = vark_pd::box_make(x, x->canvas, int(n), vals.items);
    });
    if (!x->box) {
        pd_free(&x->obj.ob_pd);
        return nullptr;
    }
    // Saved contents follow the object's line as messages to #A.
    t_symbol *binding = restore_binding();
    binding->s_thing = nullptr;
    pd_bind(&x->obj.ob_pd, binding);
    return x;
}

void vark_pd_free(t_vark *x) {
    t_symbol *binding = restore_binding();
    if (binding->s_thing == &x->obj.ob_pd)
        binding->s_thing = nullptr;
    if (x->box)
        vark_pd::box_unmake(x->box);
    x->box = nullptr;
}

void vark_pd_bang(t_vark *x) {
    if (x->box)
        unless_out_of_memory([&] { vark_pd::box_bang(x->box); });
}

void vark_pd_float(t_vark *x, t_float f) {
    if (x->box)
        unless_out_of_memory([&] { vark_pd::box_float(x->box, f); });
}

void vark_pd_symbol(t_vark *x, t_symbol *s) {
    if (x->box)
        unless_out_of_memory([&] { vark_pd::box_symbol(x->box, s); });
}

// A one-atom list is that atom's message and an empty one a bang, as Pd
// does for classes without a list method.
void vark_pd_list(t_vark *x, t_symbol *, int argc, t_atom *argv) {
    if (argc == 0)
        vark_pd_bang(x);
    else if (argc == 1 && argv[0].a_type == A_FLOAT)
        vark_pd_float(x, argv[0].a_w.w_float);
    else if (argc == 1 && argv[0].a_type == A_SYMBOL)
        vark_pd_symbol(x, argv[0].a_w.w_symbol);
    else
        vark_send(x, &s_list, argc, argv);
}

void vark_pd_anything(t_vark *x, t_symbol *s, int argc, t_atom *argv) {
    vark_send(x, s ? s : &s_, argc, argv);
}

// A record saved in text form: one or more symbols, each starting with
// '='. A first argument of any other kind makes it an ordinary message of
// that selector; a record damaged after that gets the restore's error line.
void vark_pd_restore(t_vark *x, t_symbol *s, int argc, t_atom *argv) {
    if (argc < 1 || argv[0].a_type != A_SYMBOL || argv[0].a_w.w_symbol->s_name[0] != '=') {
        vark_pd_anything(x, s, argc, argv);
        return;
    }
    if (!x->box)
        return;
    unless_out_of_memory([&] {
        std::vector<const char *> parts;
        for (int i = 0; i < argc; i++)
            parts.push_back(argv[i].a_type == A_SYMBOL ? argv[i].a_w.w_symbol->s_name : nullptr);
        vark_pd::box_restore(x->box, parts);
    });
}

// The records of one save on their way into the patch's binbuf. Pd's
// binbuf_add resizes the binbuf at every call, so records in atoms are
// gathered here and go in many at a time; the binbuf ends up holding the
// same atoms in the same order as one call a record would give it.
struct save_batch {
    static constexpr size_t capacity = 4096; // atoms
    t_binbuf *b;
    t_atom *items; // `capacity` atoms, or null: then a record goes in alone
    size_t count = 0;
    explicit save_batch(t_binbuf *to)
        : b(to), items(static_cast<t_atom *>(getbytes(capacity * sizeof(t_atom)))) {}
    ~save_batch() {
        flush();
        if (items)
            freebytes(items, capacity * sizeof(t_atom));
    }
    save_batch(const save_batch &) = delete;
    save_batch &operator=(const save_batch &) = delete;
    void flush() {
        if (count > 0)
            binbuf_add(b, int(count), items);
        count = 0;
    }
};

// One record as a message to "#A", after the records before it.
void save_record(void *ctx, const vark_pd::record &r) {
    auto *batch = static_cast<save_batch *>(ctx);
    if (!r.text) {
        size_t n = r.count + 2;
        if (batch->items && n <= save_batch::capacity) {
            if (batch->count + n > save_batch::capacity)
                batch->flush();
            t_atom *at = batch->items + batch->count;
            SETSYMBOL(&at[0], restore_binding());
            atoms_from_values(int(r.count), r.atoms, at + 1);
            SETSEMI(&at[r.count + 1]);
            batch->count += n;
            return;
        }
        batch->flush();
        vark_pd::buffer_lease<t_atom> atoms(outgoing_atoms(), n);
        SETSYMBOL(&atoms.items[0], restore_binding());
        atoms_from_values(int(r.count), r.atoms, atoms.items + 1);
        SETSEMI(&atoms.items[r.count + 1]);
        binbuf_add(batch->b, int(n), atoms.items);
        return;
    }
    batch->flush();
    t_binbuf *b = batch->b;
    binbuf_addv(b, "ss", restore_binding(), restore_selector());
    for (const std::string &part : *r.text)
        binbuf_addv(b, "s", gensym(part.c_str()));
    binbuf_addsemi(b);
}

void vark_pd_save(t_gobj *z, t_binbuf *b) {
    auto *x = reinterpret_cast<t_vark *>(z);
    binbuf_addv(b, "ssii", gensym("#X"), gensym("obj"), int(x->obj.te_xpix), int(x->obj.te_ypix));
    // The object's line is its arguments as typed, dollars unexpanded
    // (Pd escapes them); the runtime's creation record holds them expanded.
    binbuf_addbinbuf(b, x->obj.te_binbuf);
    binbuf_addsemi(b);
    // Without memory for a record the records stop there, with a line;
    // the ones before it are in the binbuf.
    if (x->box) {
        save_batch batch(b);
        unless_out_of_memory([&] { vark_pd::box_records(x->box, save_record, &batch); });
    }
}

void work_tick(void *) {
    unless_out_of_memory([] { vark_pd::work_run(); });
}

void vark_pd_click(t_vark *x, t_symbol *, int, t_atom *) {
    if (x->box)
        unless_out_of_memory([&] { vark_pd::box_click(x->box); });
}

// ---- the GUI's receiver ----------------------------------------------------

struct t_vark_gui {
    t_pd pd;
};

t_class *gui_class;
t_vark_gui *gui_receiver;

// Any patch can send to the receiver, so every field is checked before it
// is used; a malformed message does nothing. Window numbers and panel
// serials are small positive integers: a float beyond 2^24 cannot carry
// one exactly, and converting an out-of-range float is undefined.
constexpr double exact_float_limit = 16777216.0;

bool small_count(t_float f, double *out) {
    double d = double(f);
    if (!std::isfinite(d) || d != std::trunc(d) || d < 1 || d > exact_float_limit)
        return false;
    *out = d;
    return true;
}

bool window_number(t_float f, int *n) {
    double d;
    if (!small_count(f, &d))
        return false;
    *n = int(d);
    return true;
}

int hex_digit(char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    return -1;
}

// Appends the bytes of "xHEX" (an even number of lowercase digits) to
// window n's incoming text; anything else is dropped whole.
void gui_chunk(t_vark_gui *, t_float f, t_symbol *chunk) {
    int n;
    const char *p = chunk ? chunk->s_name : "";
    if (!window_number(f, &n) || *p != 'x' || !vark_pd::gui_window_shown(n))
        return;
    std::string_view hex(p + 1);
    if (hex.size() % 2 != 0)
        return;
    for (char h : hex)
        if (hex_digit(h) < 0)
            return;
    unless_out_of_memory([&] {
        std::string bytes(hex.size() / 2, '\0');
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = char(hex_digit(hex[2 * i]) * 16 + hex_digit(hex[2 * i + 1]));
        vark_pd::gui_window_chunk(n, bytes);
    });
}

void gui_typed(t_vark_gui *, t_float f) {
    int n;
    if (window_number(f, &n))
        unless_out_of_memory([&] { vark_pd::gui_window_typed(n); });
}

void gui_save(t_vark_gui *, t_float f) {
    int n;
    if (window_number(f, &n))
        unless_out_of_memory([&] { vark_pd::gui_window_save(n); });
}

void gui_close(t_vark_gui *, t_float f) {
    int n;
    if (window_number(f, &n))
        unless_out_of_memory([&] { vark_pd::gui_window_close(n, 0); });
}

// The close question's answer: 1 store, 2 discard, 3 cancel.
void gui_answer(t_vark_gui *, t_float f, t_float answer) {
    int n;
    if (window_number(f, &n) && (answer == 1 || answer == 2 || answer == 3))
        unless_out_of_memory([&] { vark_pd::gui_window_close(n, int(answer)); });
}

// "panel SERIAL open|save callback PATH", from Pd's panel.
void gui_panel(t_vark_gui *, t_symbol *, int argc, t_atom *argv) {
    double serial;
    if (argc != 4 || argv[0].a_type != A_FLOAT || !small_count(argv[0].a_w.w_float, &serial) ||
        argv[1].a_type != A_SYMBOL || argv[2].a_type != A_SYMBOL ||
        argv[2].a_w.w_symbol != gensym("callback") || argv[3].a_type != A_SYMBOL)
        return;
    std::string_view kind = argv[1].a_w.w_symbol->s_name;
    if (kind != "open" && kind != "save")
        return;
    unless_out_of_memory([&] {
        vark_pd::gui_panel_answer(static_cast<unsigned long>(serial), kind == "save",
                                  argv[3].a_w.w_symbol->s_name);
    });
}

// For tests, with VARK_PD_TRACE set: how many box links the front end holds.
void gui_trace_links(t_vark_gui *) {
    post("trace: %zu box links", vark_pd::links_held());
}

void gui_setup() {
    gui_class = class_new(gensym("vark-gui"), nullptr, nullptr, sizeof(t_vark_gui), CLASS_PD,
                          A_NULL);
    class_addmethod(gui_class, reinterpret_cast<t_method>(gui_chunk), gensym("chunk"), A_FLOAT,
                    A_SYMBOL, A_NULL);
    class_addmethod(gui_class, reinterpret_cast<t_method>(gui_typed), gensym("typed"), A_FLOAT,
                    A_NULL);
    class_addmethod(gui_class, reinterpret_cast<t_method>(gui_save), gensym("save"), A_FLOAT,
                    A_NULL);
    class_addmethod(gui_class, reinterpret_cast<t_method>(gui_close), gensym("close"), A_FLOAT,
                    A_NULL);
    class_addmethod(gui_class, reinterpret_cast<t_method>(gui_answer), gensym("answer"), A_FLOAT,
                    A_FLOAT, A_NULL);
    class_addmethod(gui_class, reinterpret_cast<t_method>(gui_panel), gensym("panel"), A_GIMME,
                    A_NULL);
    if (vark_pd::pd_trace_level() >= 1)
        class_addmethod(gui_class, reinterpret_cast<t_method>(gui_trace_links),
                        gensym("trace-links"), A_NULL);
    gui_receiver = reinterpret_cast<t_vark_gui *>(pd_new(gui_class));
    pd_bind(&gui_receiver->pd, gensym("__vark_gui"));
}

// Whether the canvas, or the patch it is in, is being loaded from a file.
bool canvas_loading(const t_canvas *c) {
    for (; c; c = c->gl_owner)
        if (c->gl_loading)
            return true;
    return false;
}

} // namespace

namespace vark_pd {

void pd_console(bool is_error, void *pd_object, const char *line) {
    if (is_error)
        pd_error(pd_object, "%s", line);
    else
        post("%s", line);
}

const char *pd_symbol_text(const void *sym) { return static_cast<const t_symbol *>(sym)->s_name; }

const void *pd_symbol_make(const char *text) { return gensym(text); }

namespace {

// Outlet n of the Pd object; null past its outlets.
t_outlet *outlet_at(void *pd_object, long n) {
    if (n < 0 || n >= outlet_count)
        return nullptr;
    return static_cast<t_vark *>(pd_object)->outlets[n];
}

} // namespace

void pd_outlet_bang(void *pd_object, long n) {
    if (t_outlet *o = outlet_at(pd_object, n))
        outlet_bang(o);
}

void pd_outlet_float(void *pd_object, long n, float f) {
    if (t_outlet *o = outlet_at(pd_object, n))
        outlet_float(o, f);
}

void pd_outlet_symbol(void *pd_object, long n, const void *sym) {
    if (t_outlet *o = outlet_at(pd_object, n))
        outlet_symbol(o, static_cast<t_symbol *>(const_cast<void *>(sym)));
}

// The room is the outgoing buffer of the current level; the outlet call
// holds that level, so a message it sets off writes the next one.
void *pd_outlet_room(size_t n) {
    buffer_stack<t_atom> &s = outgoing_atoms();
    if (s.depth == s.levels.size())
        s.levels.emplace_back();
    std::vector<t_atom> &v = s.levels[s.depth];
    if (v.size() < n)
        v.resize(n);
    return v.data();
}

void pd_outlet_atoms(void *pd_object, long n, const void *sel, int argc) {
    t_outlet *o = outlet_at(pd_object, n);
    buffer_stack<t_atom> &s = outgoing_atoms();
    if (!o || s.depth == s.levels.size())
        return;
    t_atom *atoms = s.levels[s.depth].data();
    s.depth++;
    if (!sel)
        outlet_list(o, &s_list, argc, atoms);
    else
        outlet_anything(o, static_cast<t_symbol *>(const_cast<void *>(sel)), argc, atoms);
    s.depth--;
}

void pd_work_wake() {
    if (work_clock)
        clock_delay(work_clock, 0);
}

// One DSP block later: Pd runs a clock due within the current tick before
// that tick ends, so a delay of 0 here would never give the scheduler back.
void pd_work_wake_later() {
    if (!work_clock)
        return;
    clock_setunit(work_clock, double(sys_getblksize()), 1);
    clock_delay(work_clock, 1);
}

std::string pd_canvas_folder(void *canvas) {
    if (!canvas)
        return {};
    t_symbol *dir = canvas_getdir(static_cast<t_canvas *>(canvas));
    return dir ? dir->s_name : "";
}

namespace {

// A look for a name along the canvas's folders that opens nothing: the
// first folder holding the name as a file Pd's search would take (a
// regular file it may read) or as a FIFO or device, which it would open.
struct find_walk {
    const char *name;
    std::string found;
    bool special = false; // not a regular file: a FIFO, a device
};

// A canvas_path_iterate step: 0 (stop) at a folder that holds the name.
// Pd's search passes over a folder and a file it cannot open, so the walk
// does too: otherwise a FIFO after them would be opened by that search.
int find_in_folder(const char *folder, void *data) {
    auto *w = static_cast<find_walk *>(data);
    std::string full = std::string(folder) + "/" + w->name;
    struct stat st;
    if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return 1;
    if (S_ISREG(st.st_mode) && access(full.c_str(), R_OK) != 0)
        return 1;
    w->found = full;
    w->special = !S_ISREG(st.st_mode);
    return 0;
}

} // namespace

std::string pd_canvas_find(void *canvas, const char *name) {
    if (!canvas || !name || !*name)
        return {};
    // Pd's own search opens each candidate to see whether it is there, and
    // an open of a FIFO that nothing writes to waits for good. So the
    // canvas's folders are looked at first without opening anything, in
    // the order of that search (declared folders, the patch's, Pd's path):
    // a FIFO or a device met before a file is the file found, for the file
    // layer to refuse as it refuses any file it can't read.
    auto *c = static_cast<t_canvas *>(canvas);
    find_walk walk{name, {}, false};
    canvas_path_iterate(c, find_in_folder, &walk);
    if (walk.special)
        return walk.found;
    char dir[MAXPDSTRING];
    char *leaf = nullptr;
    int fd = canvas_open(static_cast<t_canvas *>(canvas), name, "", dir, &leaf, MAXPDSTRING, 1);
    if (fd < 0)
        return {};
    sys_close(fd);
    return std::string(dir) + "/" + (leaf ? leaf : name);
}

void pd_canvas_dirty(void *canvas) {
    auto *c = static_cast<t_canvas *>(canvas);
    if (!c || canvas_loading(c))
        return;
    if (pd_trace_level() >= 1)
        post("trace: patch modified");
    canvas_dirty(c, 1);
}

bool pd_gui_present() { return sys_havegui() != 0; }

void pd_panel(bool for_save, unsigned long serial, const char *folder) {
    if (!sys_havegui())
        return;
    std::string target =
        "__vark_gui panel " + std::to_string(serial) + (for_save ? " save" : " open");
    pdgui_vmess(for_save ? "pdtk_savepanel" : "pdtk_openpanel", "ss", target.c_str(),
                folder ? folder : "");
}

void pd_gui_window(const char *command) {
    static bool sent = false;
    if (!sys_havegui())
        return;
    if (!sent) {
        sys_gui(window_tcl);
        sent = true;
    }
    sys_gui(command);
    sys_gui("\n");
}

int pd_trace_level() {
    static const int level = [] {
        const char *v = std::getenv("VARK_PD_TRACE");
        if (!v || !*v)
            return 0;
        return std::string_view(v) == "all" ? 2 : 1;
    }();
    return level;
}

} // namespace vark_pd

// Pd calls this once when it loads the external.
extern "C" __attribute__((visibility("default"))) void vark_setup(void) {
    if (vark_class)
        return;
    if (!vark_pd::runtime_start_once()) {
        pd_error(nullptr, "vark: the module did not start");
        return;
    }
    // Pd calls the creation routine by the argument types given here; its
    // table holds it as a plain function pointer.
    vark_class = class_new(gensym("vark"),
                           reinterpret_cast<t_newmethod>(reinterpret_cast<t_method>(vark_pd_new)),
                           reinterpret_cast<t_method>(vark_pd_free), sizeof(t_vark),
                           CLASS_DEFAULT, A_GIMME, A_NULL);
    class_addbang(vark_class, reinterpret_cast<t_method>(vark_pd_bang));
    class_addfloat(vark_class, reinterpret_cast<t_method>(vark_pd_float));
    class_addsymbol(vark_class, reinterpret_cast<t_method>(vark_pd_symbol));
    class_addlist(vark_class, reinterpret_cast<t_method>(vark_pd_list));
    class_addanything(vark_class, reinterpret_cast<t_method>(vark_pd_anything));
    class_addmethod(vark_class, reinterpret_cast<t_method>(vark_pd_restore), restore_selector(),
                    A_GIMME, A_NULL);
    class_addmethod(vark_class, reinterpret_cast<t_method>(vark_pd_click), gensym("click"),
                    A_GIMME, A_NULL);
    class_setsavefn(vark_class, vark_pd_save);
    gui_setup();
    work_clock = clock_new(nullptr, reinterpret_cast<t_method>(work_tick));
}
