// alloc_fault.cpp -- the allocation fault switch.
//
// Tests make the host's allocator fail on purpose to see that every
// refusal is survived: getbytes, sysmem_newhandle and sysmem_resizehandle
// ask alloc_fault_fires() first and answer as if memory had run out when it
// says so. The three are counted together, one count a call, so a sweep can
// walk N over every allocation a script makes.
//
// The switch is armed by a driver (alloc_fail_at) or, for the kel program,
// by the environment: KEL_FAIL_ALLOC=N fails the Nth allocation of the run,
// KEL_FAIL_ALLOC=N+ the Nth and every one after it. Unarmed it costs one
// test of a flag a call.
#include "runtime/memory.h"

#include "kel_driver.h"

#include <cstdlib>
#include <cstring>

namespace {

struct fault_switch {
    long countdown = 0;   // calls left until the one that fails; 0: unarmed
    bool persist = false; // every call after the failing one fails too
    bool failing = false; // persist reached: fail everything
    long calls = 0;       // allocation calls since the last arming
    long failures = 0;    // calls refused since the last arming
};

fault_switch &fault() {
    static fault_switch *f = [] {
        auto *s = new fault_switch; // outlives every static destructor
        const char *env = std::getenv("KEL_FAIL_ALLOC");
        if (env && *env) {
            char *end = nullptr;
            long n = std::strtol(env, &end, 10);
            if (n > 0) {
                s->countdown = n;
                s->persist = end && std::strcmp(end, "+") == 0;
            }
        }
        return s;
    }();
    return *f;
}

} // namespace

namespace kel {

bool alloc_fault_fires() {
    fault_switch &f = fault();
    f.calls++;
    if (f.failing) {
        f.failures++;
        return true;
    }
    if (f.countdown == 0 || --f.countdown > 0)
        return false;
    f.failures++;
    f.failing = f.persist;
    return true;
}

void alloc_fail_at(long n, bool persist) {
    fault_switch &f = fault();
    f.countdown = n > 0 ? n : 0;
    f.persist = persist && n > 0;
    f.failing = false;
    f.calls = 0;
    f.failures = 0;
}

long alloc_calls() { return fault().calls; }

long alloc_failures() { return fault().failures; }

} // namespace kel
