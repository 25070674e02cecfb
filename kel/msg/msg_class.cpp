// msg_class.cpp -- `msg`, the message box of kel's patches.
//
// A msg box keeps the atoms it was made with as its content; commas in it
// separate messages. Any message to its one inlet sends the content out of
// its one outlet, message by message, each formed as script messages are:
// a lone number is an int or a float, numbers first make a list, a symbol
// first is the selector, nothing is a bang. Before a message is formed,
// each $1 .. $9 is replaced by that atom of the incoming message: the value
// of an int, float or symbol message, the elements of a list, nothing for
// bang, and for any other selector the selector then its arguments. A $N
// with no such atom becomes 0.
//
// A patch that feeds a msg box back into itself runs until the runtime
// refuses an outlet call for nesting too deep. From then on every msg
// handler on the stack stops sending, so the chain unwinds at once instead
// of trying the rest of each content again at every level.
//
// The class is a patch class like any module's: it is made through the
// host interface alone, before the first module (load_module).
#include "msg_class.h"

#include "kel_api.h"

#include <cstddef>
#include <vector>

namespace {

struct msg_box {
    kel_object header;
    void *outlet;
    std::vector<kel_atom> *content; // owned; the record itself is zeroed memory
};

kel_class *msg_class = nullptr;
int msg_active = 0;        // msg handlers on the stack
bool msg_refused = false;  // an outlet call was refused since the outermost began

kel_atom atom_int0() {
    kel_atom a;
    a.a_type = KEL_INT;
    a.a_w.w_long = 0;
    return a;
}

// The N of an atom that stands for $N (1 .. 9), else 0. The tokenizer
// makes dollar atoms; a symbol spelled "$N" counts too.
long dollar_number(const kel_atom &a) {
    constexpr long first = 1, last = 9;
    long n = 0;
    if (a.a_type == KEL_DOLLAR) {
        n = a.a_w.w_long;
    } else if (a.a_type == KEL_SYMBOL) {
        const char *s = a.a_w.w_sym->s_name;
        if (s[0] == '$' && s[1] >= '0' && s[1] <= '9' && s[2] == '\0')
            n = s[1] - '0';
        else
            return 0;
    } else {
        return 0;
    }
    return n >= first && n <= last ? n : -1; // -1: a dollar with no atom to take
}

// Sends one formed message out of the outlet; the outlet call's result.
long msg_send(msg_box *x, const std::vector<kel_atom> &m) {
    if (m.empty())
        return outlet_bang(x->outlet);
    const kel_atom &first = m.front();
    short argc = static_cast<short>(m.size());
    if (first.a_type == KEL_INT || first.a_type == KEL_FLOAT) {
        if (m.size() > 1)
            return outlet_list(x->outlet, gensym("list"), argc, m.data());
        return first.a_type == KEL_INT ? outlet_int(x->outlet, first.a_w.w_long)
                                       : outlet_float(x->outlet, first.a_w.w_float);
    }
    kel_symbol *sel = first.a_type == KEL_SYMBOL ? first.a_w.w_sym : gensym("");
    if (sel == gensym("list"))
        return outlet_list(x->outlet, sel, static_cast<short>(argc - 1), m.data() + 1);
    return outlet_anything(x->outlet, sel, static_cast<short>(argc - 1), m.data() + 1);
}

// Sends the content with $N taken from `in`, stopping at the first refusal.
void msg_output(msg_box *x, const std::vector<kel_atom> &in) {
    std::vector<kel_atom> content = *x->content; // the patch may free x meanwhile
    msg_active++;
    std::vector<kel_atom> m;
    for (size_t i = 0; i <= content.size() && !msg_refused; i++) {
        if (i < content.size() && content[i].a_type != KEL_COMMA) {
            long n = dollar_number(content[i]);
            if (n == 0)
                m.push_back(content[i]);
            else if (n > 0 && static_cast<size_t>(n) <= in.size())
                m.push_back(in[static_cast<size_t>(n - 1)]);
            else
                m.push_back(atom_int0());
            continue;
        }
        // An empty piece between commas sends nothing; empty content is one bang.
        if (!m.empty() || content.empty()) {
            if (msg_send(x, m) == 0)
                msg_refused = true;
        }
        m.clear();
    }
    if (--msg_active == 0)
        msg_refused = false;
}

void msg_bang(msg_box *x) { msg_output(x, {}); }

void msg_int(msg_box *x, long v) {
    kel_atom a;
    a.a_type = KEL_INT;
    a.a_w.w_long = static_cast<int32_t>(v);
    msg_output(x, {a});
}

void msg_float(msg_box *x, double v) {
    kel_atom a;
    a.a_type = KEL_FLOAT;
    a.a_w.w_float = static_cast<float>(v);
    msg_output(x, {a});
}

// list and symbol: the atoms are the values; anything else: the selector first.
void msg_anything(msg_box *x, kel_symbol *sel, short argc, kel_atom *argv) {
    std::vector<kel_atom> in;
    if (sel != gensym("list") && sel != gensym("symbol")) {
        kel_atom a;
        a.a_type = KEL_SYMBOL;
        a.a_w.w_sym = sel;
        in.push_back(a);
    }
    if (argc > 0)
        in.insert(in.end(), argv, argv + argc);
    msg_output(x, in);
}

void *msg_new(kel_symbol *, short argc, kel_atom *argv) {
    auto *x = static_cast<msg_box *>(newobject(msg_class));
    if (!x)
        return nullptr;
    x->content = new std::vector<kel_atom>(argv, argv + (argc > 0 ? argc : 0));
    x->outlet = outlet_new(x, nullptr);
    return x;
}

void msg_free(msg_box *x) {
    delete x->content;
    x->content = nullptr;
}

template <typename F>
kel_method method(F f) {
    return reinterpret_cast<kel_method>(f);
}

} // namespace

void kel::msg_class_setup() {
    if (msg_class)
        return;
    setup(&msg_class, method(msg_new), method(msg_free), sizeof(msg_box), nullptr, KEL_ANY, 0);
    addbang(method(msg_bang));
    addint(method(msg_int));
    addfloat(method(msg_float));
    addmess(method(msg_anything), "list", KEL_ANY, 0);
    addmess(method(msg_anything), "symbol", KEL_ANY, 0);
    addmess(method(msg_anything), "anything", KEL_ANY, 0);
    finder_addclass("Patching", "msg");
}
