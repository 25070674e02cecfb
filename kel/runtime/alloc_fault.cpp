// alloc_fault.cpp -- the allocation fault switch, and the runtime's own
// operator new.
//
// Tests make the host's allocator fail on purpose to see that every
// refusal is survived. Every allocation the runtime makes asks
// alloc_fault_fires() first and answers as if memory had run out when it
// says so: getbytes, sysmem_newhandle and sysmem_resizehandle return their
// failure, and operator new throws std::bad_alloc. The runtime is linked
// with its calls of operator new sent to the wrappers below (the linker's
// --wrap), so the allocations of its C++ containers -- the list's leaves
// and map, object and outlet records, message buffers, strings -- are
// counted and refused like the rest, while the program around the runtime
// keeps the operator new it has. All of them are counted together, one
// count a call, so a sweep can walk N over every allocation a script
// makes. What an allocation function does inside itself to keep its books
// is part of the one call and not counted again (alloc_quiet).
//
// The switch is armed by a driver (alloc_fail_at) or, for the kel program,
// by the environment: KEL_FAIL_ALLOC=N fails the Nth allocation counted
// from the first message a box receives, KEL_FAIL_ALLOC=N+ the Nth and
// every one after it. Start-up (loading the module, making boxes) thus
// does not shift the count. Unarmed it costs one test of a flag a call.
#include "runtime/memory.h"

#include "kel_driver.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A plain record with no constructor to run: operator new asks it before
// any static object of the runtime is made.
struct fault_switch {
    long countdown;  // calls left until the one that fails; 0: unarmed
    bool persist;    // every call after the failing one fails too
    bool failing;    // persist reached: fail everything
    long calls;      // allocation calls since the last arming
    long failures;   // calls refused since the last arming
    long env_n;      // the environment's arming, until it is made
    bool env_persist;
    bool env_read;
};

fault_switch the_switch;

} // namespace

namespace kel {

bool alloc_fault_fires() {
    fault_switch &f = the_switch;
    if (alloc_quiet_depth)
        return false;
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

int alloc_quiet_depth = 0;

void alloc_fail_at(long n, bool persist) {
    fault_switch &f = the_switch;
    f.countdown = n > 0 ? n : 0;
    f.persist = persist && n > 0;
    f.failing = false;
    f.calls = 0;
    f.failures = 0;
    f.env_read = true; // a driver's arming replaces the environment's
    f.env_n = 0;
}

bool alloc_fault_env_done = false;

void alloc_fault_env_arm_first() {
    fault_switch &f = the_switch;
    alloc_fault_env_done = true; // the environment is read once, and armed once at most
    if (!f.env_read) {
        f.env_read = true;
        const char *env = std::getenv("KEL_FAIL_ALLOC");
        if (env && *env) {
            char *end = nullptr;
            long n = std::strtol(env, &end, 10);
            if (n > 0) {
                f.env_n = n;
                f.env_persist = end && std::strcmp(end, "+") == 0;
            }
        }
    }
    if (f.env_n > 0) {
        long n = f.env_n;
        bool persist = f.env_persist;
        alloc_fail_at(n, persist);
    }
}

void front_work_enter() { alloc_quiet_depth++; }
void front_work_leave() { alloc_quiet_depth--; }

void reason_set(std::string *why, std::string_view text) noexcept {
    if (!why)
        return;
    alloc_quiet quiet;
    try {
        why->assign(text);
    } catch (const std::exception &) {
    }
}

long alloc_calls() { return the_switch.calls; }

long alloc_failures() { return the_switch.failures; }

} // namespace kel

// The runtime's operator new: the switch first, then the program's own.
extern "C" {
void *__real__Znwm(size_t size);
void *__real__Znam(size_t size);
void *__real__ZnwmSt11align_val_t(size_t size, std::align_val_t align);
void *__real__ZnamSt11align_val_t(size_t size, std::align_val_t align);
void *__real__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t &) noexcept;
void *__real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t &) noexcept;

__attribute__((visibility("hidden"))) void *__wrap__Znwm(size_t size) {
    if (kel::alloc_fault_fires())
        throw std::bad_alloc();
    return __real__Znwm(size);
}

__attribute__((visibility("hidden"))) void *__wrap__Znam(size_t size) {
    if (kel::alloc_fault_fires())
        throw std::bad_alloc();
    return __real__Znam(size);
}

__attribute__((visibility("hidden"))) void *__wrap__ZnwmSt11align_val_t(size_t size, std::align_val_t align) {
    if (kel::alloc_fault_fires())
        throw std::bad_alloc();
    return __real__ZnwmSt11align_val_t(size, align);
}

__attribute__((visibility("hidden"))) void *__wrap__ZnamSt11align_val_t(size_t size, std::align_val_t align) {
    if (kel::alloc_fault_fires())
        throw std::bad_alloc();
    return __real__ZnamSt11align_val_t(size, align);
}

__attribute__((visibility("hidden"))) void *__wrap__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t &nt) noexcept {
    return kel::alloc_fault_fires() ? nullptr : __real__ZnwmRKSt9nothrow_t(size, nt);
}

__attribute__((visibility("hidden"))) void *__wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t &nt) noexcept {
    return kel::alloc_fault_fires() ? nullptr : __real__ZnamRKSt9nothrow_t(size, nt);
}
}
