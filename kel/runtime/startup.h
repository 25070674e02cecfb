// startup.h -- start-up routines that runtime files register.
#pragma once

namespace kel {

// Runtime files that make host classes (the message box class, ...)
// register a routine from a static initializer:
//     static bool registered = kel::runtime_on_start(msg_class_setup);
// runtime_start runs each once, in registration order, before the first
// module is loaded or box made. Returns true.
using startup_fn = void (*)();
bool runtime_on_start(startup_fn fn);
void runtime_start();

} // namespace kel
