// host_fixture.cpp -- the recorder front end and the node test class.
#include "host_fixture.h"

#include "msg/msg_class.h"

#include <map>

namespace {

// Points at the running test's own rec from SetUp until the end of TearDown and is null otherwise.
// recorder() dereferences it unchecked, so node handlers may run only in between.
trace_recorder *current_recorder;
kel_class *the_node_class;
// Keyed by the address of the box's header, so one reaction per box; setting another replaces it.
std::map<const kel_object *, node_reaction> &reactions() {
    static std::map<const kel_object *, node_reaction> r;
    return r;
}

// The box's name, or "?" for an object that is no box.
std::string name_of(const void *obj) {
    std::string n(kel::box_name(static_cast<const kel_object *>(obj)));
    return n.empty() ? "?" : n;
}

// Every node handler ends here. The event is recorded before the reaction runs, so whatever the
// reaction sends is listed after the message that caused it.
void node_receive(node *x, kel_symbol *sel, std::span<const kel_atom> atoms) {
    x->received++;
    recorder().events.push_back(name_of(x) + "< " + kel::message_to_text(sel, atoms));
    auto it = reactions().find(&x->header);
    if (it != reactions().end()) {
        node_reaction fn = it->second; // the reaction may replace or erase itself
        fn(x, sel, atoms);
    }
}

void *node_new(long n) {
    if (n <= 0)
        n = 1;
    // outlets has four slots, so a larger count is refused before any object is made.
    if (n > 4)
        return nullptr;
    auto *x = static_cast<node *>(newobject(the_node_class));
    if (!x)
        return nullptr; // no memory: no box
    x->n_outlets = n;
    for (long i = n - 1; i >= 0; i--)
        x->outlets[i] = outlet_new(x, nullptr); // each goes left of the earlier ones
    return x;
}

void node_free(node *x) {
    recorder().events.push_back(name_of(x) + " freed");
    // A later box may get the same address and would otherwise inherit this reaction.
    reactions().erase(&x->header);
}

void node_int(node *x, long v) {
    kel_atom a = kel::atom_int(v);
    node_receive(x, gensym("int"), {&a, 1});
}

void node_float(node *x, double v) {
    kel_atom a = kel::atom_float(v);
    node_receive(x, gensym("float"), {&a, 1});
}

void node_bang(node *x) { node_receive(x, gensym("bang"), {}); }

void node_anything(node *x, kel_symbol *sel, short argc, kel_atom *argv) {
    node_receive(x, sel, {argv, size_t(argc)});
}

} // namespace

trace_recorder &recorder() { return *current_recorder; }

kel_class *node_class() {
    // The class outlives the test that made it, so setup and the rows run once per process.
    if (!the_node_class) {
        setup(&the_node_class, reinterpret_cast<kel_method>(node_new),
              reinterpret_cast<kel_method>(node_free), sizeof(node), nullptr, KEL_OPT_INT, 0);
        addint(reinterpret_cast<kel_method>(node_int));
        addfloat(reinterpret_cast<kel_method>(node_float));
        addbang(reinterpret_cast<kel_method>(node_bang));
        addmess(reinterpret_cast<kel_method>(node_anything), "list", KEL_ANY, 0);
        addmess(reinterpret_cast<kel_method>(node_anything), "anything", KEL_ANY, 0);
        finder_addclass("test", "node");
    }
    return the_node_class;
}

void node_react(kel_object *box, node_reaction fn) { reactions()[box] = std::move(fn); }

void host_test::SetUp() {
    current_recorder = &rec;
    // Installed before the class setups, so that anything they report lands in this test's list.
    kel::set_frontend(&rec);
    node_class();
    kel::msg_class_setup(); // kel's message box, as load_module makes it
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    kel::patcher_select(std::string(info->test_suite_name()) + "." + info->name());
}

void host_test::TearDown() {
    // Queued work runs while the boxes still exist; the second pump runs what closing leaves
    // queued. The recorder goes last because node_free writes to it as the patcher's boxes are
    // freed.
    kel::pump();
    kel::patcher_close(kel::patcher_current());
    kel::pump();
    kel::set_frontend(nullptr);
    current_recorder = nullptr;
}

std::vector<std::string> host_test::take() { return rec.take(); }

node *host_test::make_node(const std::string &name, long n_outlets) {
    // Reaches node_new as n: 0 gives one outlet, 5 gives no object.
    kel_atom a = kel::atom_int(n_outlets);
    // The cast relies on header being the first member of node.
    return reinterpret_cast<node *>(kel::box_new(name, "node", {&a, 1}));
}

void host_test::send(void *box, const std::string &message) {
    std::vector<kel_atom> atoms = kel::text_to_atoms(message);
    kel::box_send_atoms(static_cast<kel_object *>(box), atoms);
}
