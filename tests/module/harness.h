// harness.h -- drives the vark module through the host runtime for tests.
//
// The module is loaded once per test program through the host's loader,
// and every event goes to one trace_recorder (trace_recorder.h), cleared
// before each test.
#pragma once

#include "kel_own.h"
#include "trace_recorder.h"

#include <functional>
#include <string>
#include <vector>

namespace harness {

// The recorder in use; every test starts with it cleared.
trace_recorder &rec();
// Events since the last take, then forgets them.
std::vector<std::string> take();

// A box of class vark named `box` with creation arguments given as text
// ("notes 1"); null when creation failed.
kel_object *make(const std::string &box, const std::string &args = "");
// Sends a message given as script text ("store 5 x", "5", "list 1 2").
void send(kel_object *box, const std::string &message);
// Runs a reaction when `box` sends out of `outlet` (before delivery).
void react(kel_object *box, long outlet, std::function<void()> fn);

} // namespace harness
