// files.cpp -- folders and their path ids, the search path, file types,
// locating files, plain file reads, dialogs and atomic writes.
//
// A path id is a small number standing for a folder. Folders get ids the
// first time they are named (path_id_of) and keep them for the life of the
// process; ids count from 1 and fit a 16-bit signed number, 0 meaning none.
// Folders are kept in their canonical form, so two spellings of one folder
// share an id. The working directory is looked up at each call, so a driver
// that changes directory sees the new one as the default path.
//
// The search path is the working directory followed by the folders added,
// in the order added. A file's type is read from its first bytes: the
// binary message-buffer form has a magic (binbuf_file.cpp), every other
// file is text.
//
// Dialogs are not shown here: the front end answers them with a path as the
// user typed it, which is split into the folder's id and the file's own
// name. Names cross the C interface in KEL_NAME_CHARS buffers; a name that
// does not fit is refused, never cut.
//
// Writes go to the file the name leads to: symbolic links are followed (a
// relative one from its own folder) and the file at their end is written,
// the links left as they are; a name that leads nowhere, a dangling link
// too, makes a new file there when that folder exists. What is there must
// be a regular file the user may write, by the system's own answer (root
// may write any); anything else is refused before a byte is written. The
// bytes go to a temporary file in the target's folder, which gets the old
// file's permission bits (and its owner and group where the writer may
// give them) and is renamed over the target only when it is complete and
// flushed; on any failure the temporary file is removed and the old file
// is as it was. The rename gives the name a new file: the old file's other
// names (hard links) keep the old bytes.
//
// The rename is a change to the folder, which the disk holds only once the
// folder itself is flushed: until then a crash of the machine may bring
// back the old file (or, for a new one, no file). So the folder is opened
// and flushed after the rename. When that fails the file is already in
// place and complete, so the write is no failure: it succeeds, with why
// telling the caller, who says in a console line that it may not survive
// a crash ("kel: wrote NAME, but it may not survive a crash: syncing its
// folder: WHY"), never that the write failed, never nothing.
//
// Every call to the system that opens, writes, flushes, renames, closes or
// looks up a file goes through one table of operations (file_ops in
// kel_driver.h), the system's own unless a test put another in place. The
// faults tests switch on live beside this file (file_faults.cpp) as
// entries of that table: nothing here knows of them.
#include "runtime/files.h"
#include "runtime/memory.h"

#include "kel_driver.h"
#include "runtime/host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

struct kel_file {
    int fd = -1;
};

namespace kel {
namespace {

// The system's own operations, as file_ops promises them.
int system_open_read(const char *path) {
    return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}
int system_make_temp(char *pattern, const char * /*target*/) { return mkostemp(pattern, O_CLOEXEC); }
int system_open_folder(const char *folder, const char * /*target*/) {
    return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
ssize_t system_write(int fd, const void *bytes, size_t n) { return write(fd, bytes, n); }
int system_fsync(int fd) { return fsync(fd); }
int system_close(int fd) { return close(fd); }
int system_rename(const char *from, const char *to) { return rename(from, to); }
int system_lstat(const char *path, struct stat *st) { return lstat(path, st); }
ssize_t system_readlink(const char *path, char *buf, size_t n) { return readlink(path, buf, n); }
int system_access(const char *path, int mode) { return access(path, mode); }

constexpr file_ops system_ops = {system_open_read, system_make_temp,   system_write,
                                 system_fsync,     system_close,       system_rename,
                                 system_lstat,     system_readlink,    system_access,
                                 system_open_folder};

// The table in use.
file_ops &ops() {
    static file_ops in_use = system_ops;
    return in_use;
}

} // namespace

struct folder_books {
    std::vector<std::string> by_id; // folder of id n at n - 1
    std::vector<short> search;     // ids added to the search path, in order
};

namespace {

folder_books &folders() {
    host_state &h = host();
    if (!h.folders)
        h.folders = new folder_books;
    return *h.folders;
}

// Folders by id: folder_table[id - 1]. Kept for the host's life.
std::vector<std::string> &folder_table() { return folders().by_id; }

// Ids of the folders added to the search path, in order.
std::vector<short> &search_folders() { return folders().search; }

// The canonical spelling of a folder, or empty when it cannot be formed.
std::string folder_canonical(const std::string &dir) {
    if (dir.empty())
        return {};
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(fs::path(dir), ec), ec);
    if (ec)
        return {};
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Whether `name` is terminated within a name buffer and not empty.
bool name_buffer_ok(const char *name) {
    if (!name)
        return false;
    size_t n = strnlen(name, KEL_NAME_CHARS);
    return n > 0 && n < KEL_NAME_CHARS;
}

// Whether a search stops at `full`: anything there but a folder. A FIFO or
// a device is found like a file that can't be opened, so reading it fails
// with its own line rather than reading a later folder's file of the name.
bool is_file_there(const std::string &full) {
    struct stat st;
    return stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_folder(const std::string &full) {
    struct stat st;
    return stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether `type` is in the list; an empty list takes every type.
bool type_listed(uint32_t type, const uint32_t *types, short ntypes) {
    if (!types || ntypes <= 0)
        return true;
    return std::find(types, types + ntypes, type) != types + ntypes;
}

// The type a search or a dialog reports for the file `full`: its own,
// read from its first bytes. A file that can't be opened can't show one,
// nor can a FIFO or a device; it still counts as there (reading it is what
// must fail, with its own error) and takes the first type asked for.
uint32_t file_type_reported(const std::string &full, const uint32_t *types, short ntypes) {
    uint32_t found = file_type_of(full);
    if (found != 0)
        return found;
    return (types && ntypes > 0) ? types[0] : uint32_t{KEL_TYPE_TEXT};
}

// Opens a regular file for reading; -1 when it is none or cannot be opened.
// Every read of a file starts here. The open never waits: a FIFO without a
// writer (or a device) would hold the host in open() for good, so it is
// opened without blocking and refused by what fstat says of what was
// opened, never by a stat of the name before, which could change between
// the two. A regular file then gets its blocking mode back.
int open_regular(const std::string &full) {
    int fd = ops().open_read(full.c_str());
    if (fd < 0)
        return -1;
    struct stat st;
    int flags = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (flags = fcntl(fd, F_GETFL)) < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ops().close(fd);
        return -1;
    }
    return fd;
}

// Reads everything from fd's start into a buffer of the caller's:
// grow(n) makes it at least n bytes long, keeping what it holds, and
// answers its start (null: no memory). It is first made the size the file
// has, so a file that stays as it is goes straight into it in one pass,
// with no copy and no growth; one that grew meanwhile still comes whole.
// *got: the bytes read, which may be fewer than the buffer holds. False on
// a read error or when grow gave no memory.
bool fd_read_into(int fd, const std::function<char *(size_t)> &grow, size_t *got) {
    if (lseek(fd, 0, SEEK_SET) < 0)
        return false;
    struct stat st;
    size_t room = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    char *buf = grow(room);
    if (!buf)
        return false;
    size_t have = 0;
    char probe[1 << 14]; // past the end of the room: is there more?
    for (;;) {
        bool full = have == room;
        char *to = full ? probe : buf + have;
        size_t want = full ? sizeof probe : room - have;
        ssize_t put = read(fd, to, want);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        if (put == 0)
            break;
        if (full) {
            room = 2 * room + static_cast<size_t>(put);
            if (!(buf = grow(room)))
                return false;
            std::memcpy(buf + have, probe, static_cast<size_t>(put));
        }
        have += static_cast<size_t>(put);
    }
    *got = have;
    return true;
}

// Reads everything from fd's start; false on a read error or when the file
// does not fit in memory.
bool fd_read_all(int fd, std::string *bytes) {
    std::string out;
    size_t got = 0;
    auto grow = [&](size_t n) -> char * {
        out.resize(n); // a file larger than memory throws: the caller's guard tells
        return out.data();
    };
    if (!fd_read_into(fd, grow, &got))
        return false;
    out.resize(got);
    *bytes = std::move(out);
    return true;
}

// Splits a path as a user typed it into its folder's id and its own name;
// false with why when the folder has no id or the name does not fit.
bool dialog_split(const std::string &typed, short *path, std::string *leaf, std::string *why) {
    fs::path p = fs::absolute(fs::path(typed)).lexically_normal();
    std::string own = p.filename().string();
    if (own.empty() || own == "." || own == "..") {
        *why = "no file name in " + typed;
        return false;
    }
    if (own.size() >= KEL_NAME_CHARS) {
        *why = "name too long: " + typed;
        return false;
    }
    short id = path_id_of(p.parent_path().string());
    if (id == 0) {
        *why = "no folder for " + typed;
        return false;
    }
    *path = id;
    *leaf = own;
    return true;
}

// Fills the caller's name buffer, path and type from a dialog's answer.
// The answer is passed on as given, whether or not the file or its folder
// exists, so that the caller's own handling of a missing file shows. With
// no type asked for, an open answer takes the file's own type (the first
// offered when there is no such file) and a save answer the first offered.
short dialog_fill(const std::optional<dialog_answer> &answer, bool for_save, char *name,
                  short *path, uint32_t *type, const uint32_t *types, short ntypes) {
    if (!answer || answer->file.empty())
        return 1;
    short id = 0;
    std::string leaf, why;
    if (!dialog_split(answer->file, &id, &leaf, &why)) {
        error("kel: dialog: %s", why.c_str());
        return 1;
    }
    std::string full = path_folder(id) + "/" + leaf;
    uint32_t chosen = answer->type;
    if (chosen == 0) {
        if (!for_save && is_file_there(full))
            chosen = file_type_reported(full, types, ntypes);
        else
            chosen = (types && ntypes > 0) ? types[0] : uint32_t{KEL_TYPE_TEXT};
    }
    if (name)
        std::memcpy(name, leaf.c_str(), leaf.size() + 1);
    if (path)
        *path = id;
    if (type)
        *type = chosen;
    return 0;
}

std::span<const uint32_t> type_span(const uint32_t *types, short ntypes) {
    if (!types || ntypes <= 0)
        return {};
    return {types, static_cast<size_t>(ntypes)};
}

// Unicode code points of the Mac OS Roman bytes 0x80 to 0xFF.
constexpr uint16_t macroman_high[] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4,
    0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF,
    0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020,
    0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4,
    0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202,
    0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1,
    0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3,
    0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A,
    0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC,
    0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF,
    0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};
constexpr unsigned macroman_first_high = 0x80;
static_assert(sizeof macroman_high / sizeof macroman_high[0] == 256 - macroman_first_high);

} // namespace

// ---- driver side -----------------------------------------------------------------

// Gives the folder an id (the same one each time); 0 when no id is left or
// the folder cannot be spelt.
short path_id_of(const std::string &dir) {
    std::string canon = folder_canonical(dir);
    if (canon.empty())
        return 0;
    auto &table = folder_table();
    auto at = std::find(table.begin(), table.end(), canon);
    if (at != table.end())
        return static_cast<short>(at - table.begin() + 1);
    if (table.size() >= static_cast<size_t>(INT16_MAX))
        return 0;
    table.push_back(canon);
    return static_cast<short>(table.size());
}

// The folder of an id; empty for 0 and unknown ids.
std::string path_folder(short path) {
    auto &table = folder_table();
    if (path <= 0 || static_cast<size_t>(path) > table.size())
        return {};
    return table[static_cast<size_t>(path) - 1];
}

file_ops file_ops_system() { return system_ops; }
file_ops file_ops_current() { return ops(); }
void file_ops_set(const file_ops &table) { ops() = table; }

// Appends a folder to the search path once; searched after the working
// directory, in the order added.
void add_search_path(const std::string &dir) {
    short id = path_id_of(dir);
    if (id == 0) {
        error("kel: path: can't use folder %s", dir.c_str());
        return;
    }
    auto &list = search_folders();
    if (std::find(list.begin(), list.end(), id) == list.end())
        list.push_back(id);
}

// ---- shared with the other file parts (promises in files.h) ------------------------

std::string path_join(const char *name, short path) {
    if (!name_buffer_ok(name))
        return {};
    if (name[0] == '/')
        return name;
    std::string folder = path_folder(path);
    if (folder.empty())
        return {};
    return folder == "/" ? folder + name : folder + "/" + name;
}

uint32_t file_type_of(const std::string &full) {
    int fd = open_regular(full);
    if (fd < 0)
        return 0;
    char head[64];
    ssize_t got;
    do
        got = read(fd, head, sizeof head);
    while (got < 0 && errno == EINTR);
    ops().close(fd);
    if (got < 0)
        return 0;
    return binform_is(std::string_view(head, static_cast<size_t>(got))) ? KEL_TYPE_KELB
                                                                        : KEL_TYPE_TEXT;
}

bool file_read_all(const std::string &full, std::string *bytes, std::string *why) {
    int fd = open_regular(full);
    if (fd < 0) {
        *why = "can't open " + full;
        return false;
    }
    bool ok;
    try {
        ok = fd_read_all(fd, bytes);
    } catch (...) {
        ops().close(fd);
        throw;
    }
    ops().close(fd);
    if (!ok)
        *why = "can't read " + full;
    return ok;
}

bool file_write_atomic(const std::string &full, std::string_view bytes, std::string *why) {
    bool given = false;
    return file_write_atomic(
        full,
        [&](std::string &piece) {
            if (!given)
                piece.assign(bytes);
            given = true;
            return false;
        },
        why);
}

namespace {

// Writes all of bytes to fd; false with errno set when a write fails.
bool fd_write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ops().write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// False with why = "WHAT: the system's reason", errno kept.
bool failed(std::string *why, const char *what) {
    int saved = errno;
    *why = std::string(what) + ": " + std::strerror(saved);
    errno = saved;
    return false;
}

// The file a write replaces: what the name leads to once its symbolic
// links are followed, never a link itself.
struct write_target {
    std::string path;
    bool exists = false;
    struct stat st {}; // of the file there, when it exists
};

// As many links as the system itself follows in one name.
constexpr int link_hops_most = 40;

// The text of the link at `path`; false (errno set) when it can't be read.
bool link_text(const std::string &path, std::string *text) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ops().readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            *text = std::move(buf);
            return true;
        }
        buf.resize(buf.size() * 2); // may have been cut: again with more room
    }
}

// Follows the links of `full` to the file a write replaces: a link's
// relative text is taken from the link's own folder, as the system does.
// A name that leads nowhere (no file, or a dangling link) is a new file at
// the place it leads to. False with why when the links loop or can't be
// read, or what is there is not a regular file.
bool write_target_find(const std::string &full, write_target *t, std::string *why) {
    std::string at = full;
    for (int hops = 0;; hops++) {
        struct stat st;
        if (ops().lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return failed(why, "looking it up");
            t->path = at;
            t->exists = false;
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string text;
            if (hops == link_hops_most) {
                errno = ELOOP;
                return failed(why, "following its links");
            }
            if (!link_text(at, &text))
                return failed(why, "following its links");
            std::string folder = fs::path(at).parent_path().string();
            at = text[0] == '/' || folder.empty() ? text : folder + "/" + text;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            *why = "it is a folder";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *why = "not a regular file";
            return false;
        }
        t->path = at;
        t->exists = true;
        t->st = st;
        return true;
    }
}

// Whether the user may write the file there: the system's own answer for
// the real user, so root may write any file, others only what its
// permission bits (and any access list) grant them.
bool write_target_allowed(const write_target &t, std::string *why) {
    if (!t.exists || ops().access(t.path.c_str(), W_OK) == 0)
        return true;
    return failed(why, "not writable");
}

// A temporary file beside the target, being filled; `fd` -1 once closed.
struct temp_file {
    std::string folder; // the target's folder, where it is made
    std::string path;
    int fd = -1;
};

// Makes the temporary file in the target's folder (so the rename stays on
// one file system), for the write asked of `full`. A short fixed stem keeps
// its name legal whatever the target's.
bool temp_make(const std::string &full, const write_target &t, temp_file *temp, std::string *why) {
    std::string folder = fs::path(t.path).parent_path().string();
    if (folder.empty())
        folder = ".";
    if (!is_folder(folder)) {
        *why = "no folder " + folder;
        return false;
    }
    temp->folder = folder;
    temp->path = folder + "/.kel-write-XXXXXX";
    temp->fd = ops().make_temp(temp->path.data(), full.c_str());
    if (temp->fd < 0)
        return failed(why, "can't make a temporary file");
    return true;
}

// Closes and removes the temporary file of a write that failed; errno kept.
void temp_discard(temp_file *temp) {
    int saved = errno;
    if (temp->fd >= 0)
        ops().close(temp->fd);
    temp->fd = -1;
    unlink(temp->path.c_str());
    errno = saved;
}

// Writes the pieces into the temporary file as they are made.
bool temp_fill(temp_file *temp, const file_pieces &next, std::string *why) {
    std::string piece;
    try {
        for (bool more = true; more;) {
            piece.clear();
            more = next(piece);
            if (!piece.empty() && !fd_write_all(temp->fd, piece))
                return failed(why, "writing");
        }
    } catch (const std::bad_alloc &) {
        *why = "out of memory";
        return false;
    }
    return true;
}

// Gives the temporary file the old file's owner, group and permission
// bits (a new file gets the usual bits), flushes it to the disk and puts
// it in the old one's place.
bool temp_commit(temp_file *temp, const write_target &t, std::string *why) {
    mode_t mode;
    if (t.exists) {
        // Root keeps a user's file the user's; others keep its group when
        // they belong to it. Neither is needed for the write, so a refusal
        // is no failure.
        if (fchown(temp->fd, t.st.st_uid, t.st.st_gid) != 0)
            (void)!fchown(temp->fd, static_cast<uid_t>(-1), t.st.st_gid);
        mode = t.st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(temp->fd, mode) != 0)
        return failed(why, "setting its permissions");
    if (ops().fsync(temp->fd) != 0)
        return failed(why, "flushing");
    int closing = temp->fd;
    temp->fd = -1;
    if (ops().close(closing) != 0)
        return failed(why, "closing");
    if (ops().rename(temp->path.c_str(), t.path.c_str()) != 0)
        return failed(why, "replacing it");
    return true;
}

// Flushes the folder the temporary file was renamed in, so that the rename
// survives a crash of the machine; false with why when it could not be.
// `full` is the write as asked, for the table's faults.
bool folder_sync(const temp_file &temp, const std::string &full, std::string *why) {
    int fd = ops().open_folder(temp.folder.c_str(), full.c_str());
    if (fd < 0)
        return failed(why, "syncing its folder");
    bool synced = ops().fsync(fd) == 0 || failed(why, "syncing its folder");
    int saved = errno;
    ops().close(fd);
    errno = saved;
    return synced;
}

} // namespace

bool file_write_atomic(const std::string &full, const file_pieces &next, std::string *why) {
    write_target target;
    temp_file temp;
    if (!write_target_find(full, &target, why) || !write_target_allowed(target, why) ||
        !temp_make(full, target, &temp, why))
        return false;
    if (!temp_fill(&temp, next, why) || !temp_commit(&temp, target, why)) {
        temp_discard(&temp);
        return false;
    }
    why->clear();
    folder_sync(temp, full, why); // the caller says so when it failed
    return true;
}

void file_unsynced_line(std::string_view name, const std::string &why) {
    if (!why.empty())
        error("kel: wrote %.*s, but it may not survive a crash: %s", static_cast<int>(name.size()),
              name.data(), why.c_str());
}

std::string macroman_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        if (c < macroman_first_high) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        unsigned cp = macroman_high[c - macroman_first_high];
        if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

void folders_end(host_state &h) {
    delete h.folders;
    h.folders = nullptr;
}

} // namespace kel

// ---- the C interface ------------------------------------------------------------------

using namespace kel;

namespace {

// The front end's default folder's id; the working directory's when it
// names none. Throws when there is no memory for it.
short default_folder_id() {
    if (std::optional<std::string> folder = current_frontend().default_folder())
        return path_id_of(*folder);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? 0 : path_id_of(cwd.string());
}

// Takes the first of the candidate files (relative to the working
// directory, or absolute) that exists with a listed type: name is left
// holding its own name and *path its folder.
short locate_candidates(const std::vector<std::string> &files, char *name, short *path,
                        uint32_t *type, const uint32_t *types, short ntypes) {
    for (const std::string &candidate : files) {
        fs::path p = fs::absolute(fs::path(candidate)).lexically_normal();
        std::string own = p.filename().string();
        std::string full = p.string();
        if (own.empty() || own.size() >= KEL_NAME_CHARS || !is_file_there(full))
            continue;
        uint32_t found = file_type_reported(full, types, ntypes);
        short id = path_id_of(p.parent_path().string());
        if (id == 0 || !type_listed(found, types, ntypes))
            continue;
        std::memcpy(name, own.c_str(), own.size() + 1); // shorter than what was there
        if (path)
            *path = id;
        if (type)
            *type = found;
        return 0;
    }
    return 1;
}

} // namespace

// The default folder's id; 0, with the out-of-memory line, when there is
// no memory for it.
short path_getdefault(void) {
    return kel::memory_guard("path_getdefault", short(0), default_folder_id);
}

// First file of the name whose type is listed, along the search path; a
// name holding '/' is looked up from the working directory alone and
// left holding its own name. A file that can't be opened is found all the
// same (see file_type_reported), so a later folder's file of the name is
// never taken for it. A front end with a search of its own names the
// candidates for a relative name instead. 0 when found; KEL_NO_MEMORY,
// with nothing filled in and no line (the caller's refusal speaks), when
// the search ran out of memory, so that is never taken for a missing file.
short locatefile_extended(char *name, short *path, uint32_t *type, const uint32_t *types,
                          short ntypes) {
    return kel::memory_guard(nullptr, short(KEL_NO_MEMORY), [&]() -> short {
        if (!name_buffer_ok(name))
            return 1;
        if (name[0] != '/') {
            if (auto files = current_frontend().search_files(name))
                return locate_candidates(*files, name, path, type, types, ntypes);
        }
        if (std::strchr(name, '/'))
            return locate_candidates({std::string(name)}, name, path, type, types, ntypes);
        std::vector<short> order;
        order.push_back(default_folder_id());
        for (short id : search_folders())
            if (std::find(order.begin(), order.end(), id) == order.end())
                order.push_back(id);
        for (short id : order) {
            std::string full = path_join(name, id);
            if (full.empty() || !is_file_there(full))
                continue;
            uint32_t found = file_type_reported(full, types, ntypes);
            if (!type_listed(found, types, ntypes))
                continue;
            if (path)
                *path = id;
            if (type)
                *type = found;
            return 0;
        }
        return 1;
    });
}

// The front end picks an existing file; 0 with its name, folder and type.
short open_dialog(char *name, short *path, uint32_t *type, const uint32_t *types, short ntypes) {
    return kel::memory_guard("open_dialog", short(1), [&]() -> short {
        auto answer = current_frontend().open_dialog(type_span(types, ntypes));
        return dialog_fill(answer, false, name, path, type, types, ntypes);
    });
}

// The front end names a file in an existing folder; 0 with its name,
// folder and the type asked for (the first offered when none was).
short saveasdialog_extended(char *name, short *path, uint32_t *type, const uint32_t *types,
                            short ntypes) {
    return kel::memory_guard("saveasdialog_extended", short(1), [&]() -> short {
        auto answer = current_frontend().save_dialog(type_span(types, ntypes));
        return dialog_fill(answer, true, name, path, type, types, ntypes);
    });
}

// The file's own type, from its first bytes; nonzero when it can't be read.
short path_filetype(const char *name, short path, uint32_t *type) {
    return kel::memory_guard(nullptr, short(1), [&]() -> short {
        std::string full = path_join(name, path);
        if (full.empty())
            return 1;
        uint32_t found = file_type_of(full);
        if (found == 0)
            return 1;
        if (type)
            *type = found;
        return 0;
    });
}

// Only reading (perm 1) is offered to modules; writes go through binbuf_write.
short path_opensysfile(const char *name, short path, kel_file **file, short perm) {
    return kel::memory_guard(nullptr, short(KEL_NO_MEMORY), [&]() -> short {
        if (!file)
            return 1;
        *file = nullptr;
        const short perm_read = 1;
        if (perm != perm_read)
            return 1;
        std::string full = path_join(name, path);
        if (full.empty())
            return 1;
        int fd = open_regular(full);
        if (fd < 0)
            return 1;
        auto *made = new (std::nothrow) kel_file{fd};
        if (!made) {
            ops().close(fd);
            throw std::bad_alloc();
        }
        *file = made;
        return 0;
    });
}

// The whole file, from its start, in a new handle of exactly its size,
// read straight into it; a buffer handle (handle_new_buffer), so that
// freeing it after the read gives its memory back to the system at once.
short sysfile_readtohandle(kel_file *file, kel_handle *out) {
    return kel::memory_guard(nullptr, short(KEL_NO_MEMORY), [&]() -> short {
        if (!file || !out)
            return 1;
        *out = nullptr;
        kel_handle h = nullptr;
        bool starved = false; // the handle could not grow: no memory
        auto grow = [&](size_t n) -> char * {
            if (!h)
                h = kel::handle_new_buffer(static_cast<long>(n));
            else if (sysmem_resizehandle(h, static_cast<long>(n)) != 0)
                starved = true;
            starved = starved || !h;
            return starved ? nullptr : *h;
        };
        size_t got = 0;
        bool ok = fd_read_into(file->fd, grow, &got);
        // The size the file had when it was opened is the common case; only
        // one that changed meanwhile needs its handle cut to what was read.
        if (ok && static_cast<long>(got) != sysmem_handlesize(h))
            ok = sysmem_resizehandle(h, static_cast<long>(got)) == 0;
        if (!ok) {
            if (h)
                sysmem_freehandle(h);
            return starved ? KEL_NO_MEMORY : 1;
        }
        *out = h;
        return 0;
    });
}

// Closes and forgets the file reference; nonzero when the close failed.
short sysfile_close(kel_file *file) {
    if (!file)
        return 1;
    int rc = ops().close(file->fd);
    delete file;
    return rc == 0 ? 0 : 1;
}
