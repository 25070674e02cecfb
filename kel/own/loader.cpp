// loader.cpp -- loading modules.
//
// A module is a shared library exporting `main` with C linkage. It is
// opened with RTLD_NOW (every symbol it needs must resolve at once, so a
// missing host call fails the load instead of a later message) and
// RTLD_LOCAL (its names stay its own). `main` is called once; a path
// already loaded -- compared by its real path -- is not loaded again.
// The libraries stay open for the life of the process: their classes and
// handlers are used until it ends. A module keeps the symbols and the class
// that its `main` got from the host it started in, so one file serves one
// host: another host asking for it is refused (it loads a copy instead).
//
// Class names: `main` names its class through finder_addclass. A class
// that `main` made with setup and left unnamed takes the module file's name
// without its folder and extension, so a module is always reachable by box_new.
#include "kel_own.h"
#include "msg_class.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <new>
#include <stdexcept>

namespace {

// Real path -> the id of the host the module was started in.
std::map<std::string, uint64_t> &loaded_paths() {
    static auto *map = new std::map<std::string, uint64_t>; // kept for the run
    return *map;
}

// The path made absolute and free of links; the path itself when it
// cannot be resolved.
std::string canonical_path(const std::string &path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf))
        return buf;
    return path;
}

// "dir/name.so" -> "name".
std::string module_stem(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// kel's message box class, started as a module's entry is.
int msg_entry() {
    kel::msg_class_setup();
    return 0;
}

} // namespace

namespace kel {

namespace {

bool load_module_file(const std::string &path, std::string *why);

} // namespace

// Without memory for the module's classes or names, false and why.
bool load_module(const std::string &path, std::string *why) {
    std::string reason;
    try {
        bool loaded = load_module_file(path, &reason);
        if (!loaded)
            reason_set(why, reason);
        return loaded;
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    reason_set(why, "out of memory");
    return false;
}

namespace {

bool load_module_file(const std::string &path, std::string *why) {
    module_start(msg_entry, "msg");
    std::string real = canonical_path(path);
    auto known = loaded_paths().find(real);
    if (known != loaded_paths().end()) {
        if (known->second == host_id())
            return true;
        if (why)
            *why = path + " is started in another host; a host needs its own copy of a module";
        return false;
    }
    dlerror();
    void *lib = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *msg = dlerror();
        if (why)
            *why = msg ? msg : "cannot open " + path;
        return false;
    }
    dlerror();
    void *entry = dlsym(lib, "main");
    if (!entry) {
        if (why)
            *why = path + " has no function main";
        dlclose(lib);
        return false;
    }
    loaded_paths().emplace(real, host_id());
    module_start(reinterpret_cast<int (*)(void)>(entry), module_stem(real));
    return true;
}

} // namespace

} // namespace kel
