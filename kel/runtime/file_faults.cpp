// file_faults.cpp -- the file layer failing on demand, for tests.
//
// The file layer calls the system through one table of operations
// (files.cpp). A fault is put beside the layer, never inside it: switching
// faults on for files of one name replaces entries of that table with ones
// that fail as a real disk does, for those files alone, and otherwise call
// the system's. So the layer's own code, its streaming write loop too, runs
// as it does in production, also when a test runs as root, who reads files
// whatever their permissions say.
//
// A write's calls name only a descriptor. The temporary file a write makes
// is made through the table with the name of the file it will replace, and
// so is the folder opened to be flushed after the rename, so the faults of
// that name are tied to their descriptors until they are closed.
#include "kel_driver.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kel {
namespace {

enum class fault_kind { open, full, half, fsync, dirsync };

struct fault {
    fault_kind kind;
    std::string name; // the file's own name, without its folder
};

// The faults switched on, and the faulted temporary files by descriptor.
struct fault_state {
    std::vector<fault> faults;
    struct open_write {
        std::vector<fault_kind> kinds;
        bool cut = false; // a half-way fault has let its half through
    };
    std::map<int, open_write> writes;
};

fault_state &state() {
    static auto *s = new fault_state;
    return *s;
}

// Whether `kind` is switched on for the file `path` (any folder).
bool fault_on(fault_kind kind, const char *path) {
    std::string own = std::filesystem::path(path).filename().string();
    const auto &faults = state().faults;
    return std::any_of(faults.begin(), faults.end(),
                       [&](const fault &f) { return f.kind == kind && f.name == own; });
}

// The write faults of a faulted temporary file; null for any other.
fault_state::open_write *write_faults(int fd) {
    auto &writes = state().writes;
    auto at = writes.find(fd);
    return at == writes.end() ? nullptr : &at->second;
}

bool has(const fault_state::open_write &w, fault_kind kind) {
    return std::find(w.kinds.begin(), w.kinds.end(), kind) != w.kinds.end();
}

// Opening a file to read fails as it does without read permission.
int faulty_open_read(const char *path) {
    if (fault_on(fault_kind::open, path)) {
        errno = EACCES;
        return -1;
    }
    return file_ops_system().open_read(path);
}

// A temporary file made to replace a faulted file carries its faults.
int faulty_make_temp(char *pattern, const char *target) {
    int fd = file_ops_system().make_temp(pattern, target);
    if (fd < 0)
        return fd;
    fault_state::open_write w;
    for (fault_kind kind : {fault_kind::full, fault_kind::half, fault_kind::fsync})
        if (fault_on(kind, target))
            w.kinds.push_back(kind);
    if (!w.kinds.empty())
        state().writes[fd] = w;
    return fd;
}

// On a full disk nothing is written; half-way, the first write takes half
// of what it is given and every later one fails.
ssize_t faulty_write(int fd, const void *bytes, size_t n) {
    fault_state::open_write *w = write_faults(fd);
    if (w && has(*w, fault_kind::full)) {
        errno = ENOSPC;
        return -1;
    }
    if (w && has(*w, fault_kind::half)) {
        if (w->cut || n / 2 == 0) {
            errno = EIO;
            return -1;
        }
        w->cut = true;
        return file_ops_system().write(fd, bytes, n / 2);
    }
    return file_ops_system().write(fd, bytes, n);
}

// The folder of a write whose folder sync is faulted carries that fault.
int faulty_open_folder(const char *folder, const char *target) {
    int fd = file_ops_system().open_folder(folder, target);
    if (fd >= 0 && fault_on(fault_kind::dirsync, target))
        state().writes[fd] = {{fault_kind::dirsync}};
    return fd;
}

int faulty_fsync(int fd) {
    fault_state::open_write *w = write_faults(fd);
    if (w && (has(*w, fault_kind::fsync) || has(*w, fault_kind::dirsync))) {
        errno = EIO;
        return -1;
    }
    return file_ops_system().fsync(fd);
}

int faulty_close(int fd) {
    state().writes.erase(fd);
    return file_ops_system().close(fd);
}

// Reads a list of faults, KIND:NAME separated by commas; false and why
// when an item is not of that form.
bool faults_parse(std::string_view list, std::vector<fault> *faults, std::string *why) {
    static const std::pair<std::string_view, fault_kind> kinds[] = {
        {"open", fault_kind::open},
        {"full", fault_kind::full},
        {"half", fault_kind::half},
        {"fsync", fault_kind::fsync},
        {"dirsync", fault_kind::dirsync},
    };
    std::vector<fault> got;
    for (size_t start = 0; !list.empty();) {
        size_t comma = list.find(',', start);
        std::string_view item = list.substr(start, comma - start);
        size_t colon = item.find(':');
        std::string_view kind = item.substr(0, colon);
        std::string_view name = colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
        auto at = std::find_if(std::begin(kinds), std::end(kinds),
                               [&](const auto &k) { return k.first == kind; });
        if (at == std::end(kinds) || name.empty() || name.find('/') != std::string_view::npos) {
            *why = "bad file fault '" + std::string(item) + "' (KIND:NAME, KIND open, full, half, fsync or dirsync)";
            return false;
        }
        got.push_back({at->second, std::string(name)});
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    *faults = std::move(got);
    return true;
}

} // namespace

// The faults replace the entries they need; none puts the system's table
// back.
bool file_faults_set(std::string_view list, std::string *why) {
    std::vector<fault> faults;
    if (!faults_parse(list, &faults, why))
        return false;
    state().faults = std::move(faults);
    state().writes.clear();
    file_ops ops = file_ops_system();
    if (!state().faults.empty()) {
        ops.open_read = faulty_open_read;
        ops.make_temp = faulty_make_temp;
        ops.write = faulty_write;
        ops.fsync = faulty_fsync;
        ops.close = faulty_close;
        ops.open_folder = faulty_open_folder;
    }
    file_ops_set(ops);
    return true;
}

} // namespace kel
