/*
 * Turns a test's text into atoms for a box and gathers the resulting events in one recorder, which
 * main creates before it loads the module and runs the tests.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace harness {

// Null until main sets it, so static initialisers must not call rec, take or react.
static trace_recorder *the_recorder;

trace_recorder &rec() { return *the_recorder; }

std::vector<std::string> take() { return the_recorder->take(); }

kel_object *make(const std::string &box, const std::string &args) {
    std::vector<kel_atom> atoms = kel::text_to_atoms(args);
    return kel::box_new(box, "vark", atoms);
}

void send(kel_object *box, const std::string &message) {
    std::vector<kel_atom> atoms = kel::text_to_atoms(message);
    kel::box_send_atoms(box, atoms);
}

void react(kel_object *box, long outlet, std::function<void()> fn) {
    // A second reaction for the same box and outlet replaces the first.
    the_recorder->reactions[{box, outlet}] = std::move(fn);
}

// Clears the recorder before each test.
struct reset_listener : testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { the_recorder->clear(); }
};

} // namespace harness

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    harness::the_recorder = new trace_recorder;
    kel::set_frontend(harness::the_recorder);
    std::string why;
    if (!kel::load_module(VARK_MODULE_PATH, &why)) {
        std::fprintf(stderr, "cannot load the vark module: %s\n", why.c_str());
        return 1;
    }
    // gtest takes ownership of the listener and calls it before each test's fixture is
    // constructed.
    testing::UnitTest::GetInstance()->listeners().Append(new harness::reset_listener);
    return RUN_ALL_TESTS();
}
