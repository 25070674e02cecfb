// startup.cpp -- start-up routines that runtime files register.
#include "runtime/startup.h"


#include <vector>

namespace kel {

namespace {

// Built on first use, so other files' static initializers can register in whatever order they run.
std::vector<startup_fn> &startup_list() {
    static auto *list = new std::vector<startup_fn>;
    return *list;
}
bool started = false;

} // namespace

bool runtime_on_start(startup_fn fn) {
    if (started)
        fn();
    else
        startup_list().push_back(fn);
    return true;
}

void runtime_start() {
    if (started)
        return;
    // Set before the loop: a routine that registers another runs it at once, not growing the list
    // being walked.
    started = true;
    for (startup_fn fn : startup_list())
        fn();
}

} // namespace kel
