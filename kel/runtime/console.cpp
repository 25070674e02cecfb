// console.cpp -- post, error and the front end that receives their lines.
//
// A line is formatted with vsnprintf into a buffer that grows to fit, so no
// text is cut and nothing overflows, and handed whole to the front end in
// use (each host has its own). Until a driver sets one, a front end that
// ignores everything is used. Every outlet call tells the front end, so the
// current host's front end is also kept in one variable, set whenever
// either changes: the call then costs one load, not two in a row.
#include "kel_driver.h"
#include "runtime/host.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

kel::frontend quiet_frontend;
kel::frontend *front_in_use = &quiet_frontend; // the current host's, or the quiet one

// Formats like vprintf into a string of exactly the needed length.
std::string format_line(const char *fmt, va_list ap) {
    if (!fmt)
        return {};
    char small[256];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return {};
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        return std::string(small, static_cast<size_t>(n));
    }
    std::string line(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), fmt, again);
    va_end(again);
    line.resize(static_cast<size_t>(n));
    return line;
}

} // namespace

namespace kel {

// Makes fe the front end; null goes back to the quiet one.
void set_frontend(frontend *fe) {
    host().front = fe;
    frontend_host_changed();
}

frontend &current_frontend() { return *front_in_use; }

void frontend_host_changed() {
    frontend *fe = host().front;
    front_in_use = fe ? fe : &quiet_frontend;
}

} // namespace kel

// One console line, formatted like printf.
extern "C" void post(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string line = format_line(fmt, ap);
    va_end(ap);
    kel::current_frontend().console(false, line);
}

// One error line, formatted like printf.
extern "C" void error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string line = format_line(fmt, ap);
    va_end(ap);
    kel::current_frontend().console(true, line);
}
