// host_fixture.h -- what the host runtime's tests share.
//
// The tests' recorder (trace_recorder.h) keeps outlet messages ("a.0: int
// 5"), console lines ("error: ...") and the other events in order, and the
// test class `node` records what its boxes receive ("b< int 5") into the
// same list, so one list shows the order of sending and delivery. A node reacts to a message with a
// function the test sets (node_react), which is how a test plays a patch
// that answers, re-enters or frees things. Each test runs in a patcher of
// its own that is closed afterwards, which frees its boxes.
#pragma once

#include "kel_own.h"
#include "trace_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// A box of class node: outlets made with outlet_new, a counter and a slot
// a test may use.
struct node {
    kel_object header;
    void *outlets[4]; // outlets[i] is outlet i
    long n_outlets;
    long received;
    long scratch;
};

// The node class (made on first use): creation takes an optional int, the
// number of outlets (1 when absent, at most 4). Rows: int, float, bang,
// list and anything record "NAME< MESSAGE" and then run the reaction.
kel_class *node_class();
using node_reaction = std::function<void(node *, kel_symbol *, std::span<const kel_atom>)>;
void node_react(kel_object *box, node_reaction fn);

struct host_test : testing::Test {
    trace_recorder rec;
    void SetUp() override;
    void TearDown() override;
    // Events since the last take.
    std::vector<std::string> take();
    // A node box named `name` with n outlets.
    node *make_node(const std::string &name, long n_outlets = 1);
    // Sends a message written as script text.
    void send(void *box, const std::string &message);
};

// The recorder of the running test; node handlers write into it.
trace_recorder &recorder();
