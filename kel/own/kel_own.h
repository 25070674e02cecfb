// kel_own.h -- what kel's runtime has beyond the seam that every front end
// shares (kel_driver.h): modules loaded from files, and kel's patcher
// files. The Pd external has neither: Pd loads the module it is linked
// with, and Pd keeps its own patches.
#pragma once

#include "kel_driver.h"

#include <string>
#include <string_view>

#pragma GCC visibility push(default)

namespace kel {

// ---- modules ---------------------------------------------------------------

// dlopen the module, find `main` (C linkage) and start it (module_start). A
// module already loaded is not loaded again; one loaded in another host is
// refused (a module keeps the symbols and class of the host it started in,
// so a second host loads a copy of the file under another path). On failure, returns false and
// says why. The first call also makes kel's own message box class, `msg`.
bool load_module(const std::string &path, std::string *why);

// ---- patcher files -----------------------------------------------------------

// Saves the current patcher's boxes, names, records and connections to the
// file (text form); it is then unmodified. False and why on failure.
bool patcher_save(patcher *p, const std::string &file, std::string *why);
// Loads a patcher file as a new current patcher called `name`. A record
// that breaks the format stops the load with an error line naming the file
// and the line; the boxes made so far stay. False when the load stopped.
bool patcher_load(const std::string &file, std::string_view name, std::string *why);

} // namespace kel

#pragma GCC visibility pop
