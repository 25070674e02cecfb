// Folders and path ids, the search path, locating files and their types,
// dialogs, plain file reads, atomic writes and prompt text.
#include "files_fixture.h"
#include "hang_guard.h"
#include "runtime/files.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <grp.h>
#include <numeric>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

using files_fixture::files_test;
using files_fixture::read_file;
using files_fixture::write_file;

namespace {

const std::string binary_head = [] {
    std::string s;
    std::string why;
    files_fixture::binform_bytes({}, &s, &why);
    return s;
}();

TEST_F(files_test, path_ids_name_folders_once) {
    std::filesystem::create_directories(dir / "a");
    short a = kel::path_id_of(dir / "a");
    ASSERT_NE(a, 0);
    EXPECT_EQ(kel::path_id_of(dir / "a/../a/"), a);
    EXPECT_EQ(kel::path_folder(a), dir / "a");
    EXPECT_EQ(path_getdefault(), kel::path_id_of(dir / "work"));
    EXPECT_EQ(kel::path_folder(0), "");
    EXPECT_EQ(kel::path_folder(-1), "");
    EXPECT_EQ(kel::path_folder(32000), "");
}

// The working directory first, then added folders in order; the type list
// skips files of other types; a name with '/' is taken from the working
// directory and comes back as its own name.
TEST_F(files_test, locate_order_and_types) {
    write_file(dir / "work/x.txt", "1 , a ;");
    write_file(dir / "a/x.txt", "2 , b ;");
    write_file(dir / "a/y", binary_head);
    write_file(dir / "b/y", "text ;");
    write_file(dir / "b/z", "");
    std::filesystem::create_directories(dir / "b/folder");
    kel::add_search_path(dir / "a");
    kel::add_search_path(dir / "b");
    kel::add_search_path(dir / "a"); // once only
    short work = path_getdefault(), a = kel::path_id_of(dir / "a"),
          b = kel::path_id_of(dir / "b");
    const uint32_t both[] = {KEL_TYPE_TEXT, KEL_TYPE_KELB};
    const uint32_t text_only[] = {KEL_TYPE_TEXT};
    const uint32_t bin_only[] = {KEL_TYPE_KELB};
    struct row {
        std::string name;
        const uint32_t *types;
        short ntypes;
        bool found;
        short path;
        uint32_t type;
        std::string left; // what the name buffer holds afterwards
    } rows[] = {
        {"x.txt", both, 2, true, work, KEL_TYPE_TEXT, "x.txt"},
        {"y", both, 2, true, a, KEL_TYPE_KELB, "y"},
        {"y", text_only, 1, true, b, KEL_TYPE_TEXT, "y"},
        {"z", bin_only, 1, false, 0, 0, "z"},
        {"z", nullptr, 0, true, b, KEL_TYPE_TEXT, "z"}, // no list: any type
        {"folder", both, 2, false, 0, 0, "folder"},
        {"none", both, 2, false, 0, 0, "none"},
        {"../a/x.txt", both, 2, true, a, KEL_TYPE_TEXT, "x.txt"},
        {dir / "b/y", both, 2, true, b, KEL_TYPE_TEXT, "y"},
        {"../a/", both, 2, false, 0, 0, "../a/"},
        {"", both, 2, false, 0, 0, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        char name[KEL_NAME_CHARS] = {};
        std::strcpy(name, r.name.c_str());
        short path = -7;
        uint32_t type = 1;
        short rc = locatefile_extended(name, &path, &type, r.types, r.ntypes);
        EXPECT_EQ(rc == 0, r.found);
        EXPECT_EQ(std::string(name), r.left);
        if (r.found) {
            EXPECT_EQ(path, r.path);
            EXPECT_EQ(type, r.type);
        } else {
            EXPECT_EQ(path, -7);
            EXPECT_EQ(type, 1u);
        }
    }
}

// A name that fills the whole buffer without its zero is refused without
// reading past the buffer; the longest that fits is looked up.
TEST_F(files_test, locate_refuses_names_that_do_not_fit) {
    const uint32_t types[] = {KEL_TYPE_TEXT};
    std::string longest(KEL_NAME_CHARS - 1, 'n');
    write_file(dir / ("work/" + longest), "x ;");
    char name[KEL_NAME_CHARS];
    std::memcpy(name, longest.c_str(), longest.size() + 1);
    short path = 0;
    uint32_t type = 0;
    EXPECT_EQ(locatefile_extended(name, &path, &type, types, 1), 0);
    auto *full = new char[KEL_NAME_CHARS]; // exactly the buffer, so ASan sees overruns
    std::memset(full, 'n', KEL_NAME_CHARS);
    EXPECT_NE(locatefile_extended(full, &path, &type, types, 1), 0);
    EXPECT_EQ(kel::path_join(full, path_getdefault()), "");
    void *bb = binbuf_new();
    EXPECT_NE(binbuf_write(bb, full, path_getdefault(), 0), 0);
    EXPECT_NE(binbuf_read(bb, full, path_getdefault(), 1), 0);
    kel_file *f = nullptr;
    EXPECT_NE(path_opensysfile(full, path_getdefault(), &f, 1), 0);
    freeobject(bb);
    delete[] full;
}

TEST_F(files_test, dialogs_answered_and_cancelled) {
    write_file(dir / "a/x.txt", "1 ;");
    write_file(dir / "a/y", binary_head);
    std::filesystem::create_directories(dir / "a/sub");
    short a = kel::path_id_of(dir / "a");
    const uint32_t offered[] = {KEL_TYPE_KELB, KEL_TYPE_TEXT};
    // Answers pass on as given: a missing file or folder is the caller's to
    // find out about when it opens or writes.
    struct row {
        bool save;
        std::optional<kel::dialog_answer> answer;
        bool chosen;
        std::string name;
        uint32_t type;
        std::string folder; // relative to dir
        bool error_line;
    } rows[] = {
        {false, kel::dialog_answer{"../a/x.txt", 0}, true, "x.txt", KEL_TYPE_TEXT, "a", false},
        {false, kel::dialog_answer{dir / "a/y", 0}, true, "y", KEL_TYPE_KELB, "a", false},
        {false, kel::dialog_answer{"../a/x.txt", KEL_TYPE_KELB}, true, "x.txt", KEL_TYPE_KELB, "a", false},
        {false, std::nullopt, false, "", 0, "", false},
        {false, kel::dialog_answer{"", 0}, false, "", 0, "", false},
        {false, kel::dialog_answer{"../a/missing", 0}, true, "missing", KEL_TYPE_KELB, "a", false},
        {false, kel::dialog_answer{"../a/sub", 0}, true, "sub", KEL_TYPE_KELB, "a", false},
        {true, kel::dialog_answer{"../a/new.txt", 0}, true, "new.txt", KEL_TYPE_KELB, "a", false},
        {true, kel::dialog_answer{"../a/new.txt", KEL_TYPE_TEXT}, true, "new.txt", KEL_TYPE_TEXT, "a", false},
        {true, std::nullopt, false, "", 0, "", false},
        {true, kel::dialog_answer{"../nowhere/new.txt", 0}, true, "new.txt", KEL_TYPE_KELB, "nowhere", false},
        {true, kel::dialog_answer{"../a/x.txt/new", 0}, true, "new", KEL_TYPE_KELB, "a/x.txt", false},
        {true, kel::dialog_answer{"../a/" + std::string(KEL_NAME_CHARS, 'l'), 0}, false, "", 0, "", true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.answer ? r.answer->file : "(cancel)");
        fe.events.clear();
        fe.offered.clear();
        (r.save ? fe.save_answers : fe.open_answers).push_back(r.answer);
        char name[KEL_NAME_CHARS] = {};
        short path = -7;
        uint32_t type = 1;
        short rc = r.save ? saveasdialog_extended(name, &path, &type, offered, 2)
                          : open_dialog(name, &path, &type, offered, 2);
        ASSERT_EQ(fe.offered.size(), 1u);
        EXPECT_EQ(fe.offered[0], std::vector<uint32_t>(std::begin(offered), std::end(offered)));
        EXPECT_EQ(rc == 0, r.chosen);
        EXPECT_EQ(fe.errors().size(), r.error_line ? 1u : 0u);
        if (r.chosen) {
            EXPECT_EQ(std::string(name), r.name);
            EXPECT_EQ(path, r.folder == "a" ? a : kel::path_id_of(dir / r.folder));
            EXPECT_EQ(type, r.type);
        } else {
            EXPECT_EQ(name[0], '\0');
            EXPECT_EQ(path, -7);
            EXPECT_EQ(type, 1u);
        }
    }
}

// The whole file comes back byte for byte, NUL and CR LF included.
TEST_F(files_test, sysfile_reads_the_whole_file) {
    std::string bytes("a\r\nb\0c", 6);
    bytes += std::string(100000, 'z');
    write_file(dir / "work/f", bytes);
    write_file(dir / "work/empty", "");
    kel_file *f = nullptr;
    ASSERT_EQ(path_opensysfile("f", path_getdefault(), &f, 1), 0);
    kel_handle h = nullptr;
    ASSERT_EQ(sysfile_readtohandle(f, &h), 0);
    EXPECT_EQ(sysfile_close(f), 0);
    ASSERT_EQ(sysmem_handlesize(h), static_cast<long>(bytes.size()));
    EXPECT_EQ(std::string(*h, bytes.size()), bytes);
    sysmem_freehandle(h);

    ASSERT_EQ(path_opensysfile("empty", path_getdefault(), &f, 1), 0);
    ASSERT_EQ(sysfile_readtohandle(f, &h), 0);
    EXPECT_EQ(sysmem_handlesize(h), 0);
    sysmem_freehandle(h);
    sysfile_close(f);

    std::filesystem::create_directories(dir / "work/d");
    EXPECT_NE(path_opensysfile("d", path_getdefault(), &f, 1), 0);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(path_opensysfile("missing", path_getdefault(), &f, 1), 0);
    EXPECT_NE(path_opensysfile("f", 0, &f, 1), 0);
    EXPECT_NE(path_opensysfile("f", path_getdefault(), &f, 2), 0); // only reading
}

// A read's buffer goes back to the system as soon as it is freed, not a
// piece per later allocation call: an idle host would keep it otherwise.
TEST_F(files_test, a_read_buffer_goes_back_to_the_system_when_freed) {
    write_file(dir / "work/big", std::string(size_t(1) << 20, 'x'));
    size_t before = kel::memory_mapped_bytes();
    kel_file *f = nullptr;
    ASSERT_EQ(path_opensysfile("big", path_getdefault(), &f, 1), 0);
    kel_handle h = nullptr;
    ASSERT_EQ(sysfile_readtohandle(f, &h), 0);
    sysfile_close(f);
    EXPECT_EQ(sysmem_handlesize(h), long(1) << 20);
    sysmem_freehandle(h); // (a heap block under AddressSanitizer: nothing is mapped)
    // Not equal: the read's own allocation calls may give back pieces of
    // mappings that earlier work queued, so the books may end lower. A
    // buffer kept would leave them about 1 MiB higher.
    EXPECT_LE(kel::memory_mapped_bytes(), before);
}

// A file whose size the system does not tell (a /proc file says it is
// empty) still comes back whole: the reader reads on past the size it was
// told until the file ends.
TEST_F(files_test, a_file_longer_than_its_stated_size_is_read_whole) {
    const std::string name = "/proc/self/cmdline";
    const std::string expected = read_file(name);
    if (expected.empty())
        GTEST_SKIP() << "no " << name << " here";
    kel_file *f = nullptr;
    ASSERT_EQ(path_opensysfile(name.c_str(), path_getdefault(), &f, 1), 0);
    kel_handle h = nullptr;
    ASSERT_EQ(sysfile_readtohandle(f, &h), 0);
    sysfile_close(f);
    ASSERT_EQ(sysmem_handlesize(h), static_cast<long>(expected.size()));
    EXPECT_EQ(std::string(*h, expected.size()), expected);
    sysmem_freehandle(h);
    std::string bytes, why;
    ASSERT_TRUE(kel::file_read_all(name, &bytes, &why)) << why;
    EXPECT_EQ(bytes, expected);
}

TEST_F(files_test, atomic_write_replaces_whole) {
    std::string target = dir / "work/out";
    write_file(target, "old");
    std::string why;
    ASSERT_TRUE(kel::file_write_atomic(target, "new contents", &why)) << why;
    EXPECT_EQ(read_file(target), "new contents");
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(dir / "work"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out"}); // no temporary file left
}

// Failures before and during the write: the old file is whole and no
// temporary file stays behind.
TEST_F(files_test, atomic_write_that_fails_keeps_the_old_file) {
    write_file(dir / "work/plain", "a file, not a folder");
    std::string why;
    EXPECT_FALSE(kel::file_write_atomic(dir / "nowhere/out", "x", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(kel::file_write_atomic(dir / "work/plain/out", "x", &why));

    // A write cut off halfway by the file size limit (root ignores
    // permissions, not this).
    std::string target = dir / "work/keep";
    std::string old(5000, 'o');
    write_file(target, old);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool wrote = kel::file_write_atomic(target, std::string(4096, 'n'), &why);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(read_file(target), old);
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir / "work")) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 2u); // plain and keep
}

TEST_F(files_test, atomic_write_keeps_permissions) {
    std::string target = dir / "work/mode";
    write_file(target, "x");
    std::filesystem::permissions(target, std::filesystem::perms(0640));
    std::string why;
    ASSERT_TRUE(kel::file_write_atomic(target, "y", &why));
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
}

// Clears the file faults a test switched on, however it ends.
struct faults_cleared {
    ~faults_cleared() {
        std::string why;
        kel::file_faults_set("", &why);
    }
};

// The names in the folder, sorted.
std::vector<std::string> folder_names(const std::string &folder) {
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a write does with what its name leads to. A link is followed (a
// relative one from its own folder) and its target replaced, the link left
// as it is; a dangling link makes its target when that one's folder is
// there; a file with several names gets a new file under the name written
// while its other names keep the old bytes; anything not a regular file is
// refused and left as it was. No temporary file is ever left behind.
TEST_F(files_test, write_goes_where_the_name_leads) {
    hang_guard guard; // a FIFO must never be opened
    namespace fs = std::filesystem;
    const std::string w = dir / "work";
    fs::create_directories(w + "/sub");
    fs::create_directories(dir / "other");
    auto link = [](const std::string &text, const std::string &at) { fs::create_symlink(text, at); };
    struct row {
        const char *what;
        std::function<void()> make;
        std::string name;     // what is written, in work/
        std::string why;      // empty: the write is made
        std::string holder;   // the file then holding the new bytes
        std::vector<std::string> links; // still links afterwards
        std::string kept;     // a file still holding "old"
    };
    bool device = mknod((w + "/dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    std::vector<row> rows = {
        {"regular file", [&] { write_file(w + "/plain", "old"); }, "plain", "", w + "/plain", {}, ""},
        {"missing file", [] {}, "fresh", "", w + "/fresh", {}, ""},
        {"link", [&] { write_file(w + "/t1", "old"); link("t1", w + "/l1"); }, "l1", "", w + "/t1", {"l1"}, ""},
        {"link to another folder", [&] { write_file(dir / "other/t2", "old"); link("../other/t2", w + "/l2"); },
         "l2", "", dir / "other/t2", {"l2"}, ""},
        {"link chain, each relative to its folder",
         [&] { write_file(w + "/sub/t3", "old"); link("t3", w + "/sub/l3b"); link("sub/l3b", w + "/l3a"); },
         "l3a", "", w + "/sub/t3", {"l3a", "sub/l3b"}, ""},
        {"dangling link", [&] { link("t4", w + "/l4"); }, "l4", "", w + "/t4", {"l4"}, ""},
        {"dangling link into no folder", [&] { link("nowhere/t5", w + "/l5"); }, "l5", "no folder " + w + "/nowhere",
         "", {"l5"}, ""},
        {"links in a loop", [&] { link("l6b", w + "/l6a"); link("l6a", w + "/l6b"); }, "l6a",
         "following its links: Too many levels of symbolic links", "", {"l6a", "l6b"}, ""},
        {"several names", [&] { write_file(w + "/h7", "old"); fs::create_hard_link(w + "/h7", w + "/h7b"); }, "h7", "",
         w + "/h7", {}, w + "/h7b"},
        {"FIFO", [&] { ASSERT_EQ(mkfifo((w + "/p8").c_str(), 0600), 0); }, "p8", "not a regular file", "", {}, ""},
        {"link to a FIFO", [&] { link("p8", w + "/l9"); }, "l9", "not a regular file", "", {"l9"}, ""},
        {"folder", [&] { fs::create_directories(w + "/f10"); }, "f10", "it is a folder", "", {}, ""},
        {"link to a folder", [&] { link("f10", w + "/l11"); }, "l11", "it is a folder", "", {"l11"}, ""},
    };
    if (device)
        rows.push_back({"device", [] {}, "dev", "not a regular file", "", {}, ""});
    else
        std::printf("note: no device node could be made here; its row is not run\n");
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        r.make();
        std::vector<std::string> before = folder_names(w), other = folder_names(dir / "other"),
                                 sub = folder_names(w + "/sub");
        fs::file_status was = fs::symlink_status(w + "/" + r.name);
        std::string why;
        bool wrote = kel::file_write_atomic(w + "/" + r.name, "new", &why);
        EXPECT_EQ(wrote, r.why.empty());
        EXPECT_EQ(why, wrote ? "" : r.why);
        if (!r.holder.empty()) {
            EXPECT_EQ(read_file(r.holder), "new");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.holder)));
        }
        for (const std::string &l : r.links)
            EXPECT_TRUE(fs::is_symlink(w + "/" + l)) << l;
        if (!r.kept.empty()) {
            EXPECT_EQ(read_file(r.kept), "old");
        }
        if (!wrote) {
            EXPECT_EQ(fs::symlink_status(w + "/" + r.name).type(), was.type());
        }
        // Nothing else appeared: no temporary file in any folder.
        std::vector<std::string> after = before;
        if (r.holder == w + "/fresh" || r.holder == w + "/t4") {
            after.push_back(fs::path(r.holder).filename().string());
            std::sort(after.begin(), after.end());
        }
        EXPECT_EQ(folder_names(w), after);
        EXPECT_EQ(folder_names(dir / "other"), other);
        EXPECT_EQ(folder_names(w + "/sub"), sub);
    }
    // Through binbuf_write: the line says why.
    void *bb = binbuf_new();
    EXPECT_NE(binbuf_write(bb, "f10", path_getdefault(), 0), 0);
    freeobject(bb);
    EXPECT_EQ(fe.errors(), std::vector<std::string>{"error: kel: can't write f10: it is a folder"});
}

// The new file keeps the old one's permission bits, a link's target's bits
// (never the link's own), and its owner and group where the writer may
// give them (root may).
TEST_F(files_test, write_keeps_mode_and_owner) {
    namespace fs = std::filesystem;
    const std::string w = dir / "work";
    struct row {
        const char *what;
        std::string name, file;
        unsigned mode;
    } rows[] = {{"file", "m1", "m1", 0640}, {"link", "ml2", "m2", 0604}, {"odd bits", "m3", "m3", 0751}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        write_file(w + "/" + r.file, "old");
        fs::permissions(w + "/" + r.file, fs::perms(r.mode));
        if (r.name != r.file)
            fs::create_symlink(r.file, w + "/" + r.name);
        std::string why;
        ASSERT_TRUE(kel::file_write_atomic(w + "/" + r.name, "new", &why)) << why;
        EXPECT_EQ(read_file(w + "/" + r.file), "new");
        EXPECT_EQ(fs::status(w + "/" + r.file).permissions(), fs::perms(r.mode));
    }
    if (geteuid() != 0)
        return; // only root can give a file away
    write_file(w + "/theirs", "old");
    ASSERT_EQ(chown((w + "/theirs").c_str(), 65534, 65534), 0);
    std::string why;
    ASSERT_TRUE(kel::file_write_atomic(w + "/theirs", "new", &why)) << why;
    struct stat st;
    ASSERT_EQ(stat((w + "/theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// Writes `bytes` to `full` as a user who is not root (the suite's own user
// when it is not root; else nobody, in a child that gives root up), and
// answers whether the write was made and why not.
std::pair<bool, std::string> write_as_user(const std::string &full, const std::string &bytes) {
    if (geteuid() != 0) {
        std::string why;
        bool ok = kel::file_write_atomic(full, bytes, &why);
        return {ok, why};
    }
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return {false, "no pipe"};
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        std::string why;
        bool ok = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
        ok = ok && kel::file_write_atomic(full, bytes, &why);
        std::string answer = (ok ? "1" : "0") + why;
        ssize_t put = write(pipe_ends[1], answer.data(), answer.size());
        _exit(put == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string answer;
    char buf[256];
    for (ssize_t got; (got = read(pipe_ends[0], buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (answer.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "the child failed"};
    return {answer[0] == '1', answer.substr(1)};
}

// A file the user may not write is refused, in a folder the user may
// write: the file stays as it was, no temporary file is left. What the
// user may write is written, its bits kept. Root may write any file, a
// read-only one too, as everywhere else on the system.
TEST_F(files_test, write_refuses_a_file_the_user_may_not_write) {
    namespace fs = std::filesystem;
    const std::string shared = dir / "shared";
    fs::create_directories(shared);
    fs::permissions(dir.path, fs::perms(0755));
    fs::permissions(shared, fs::perms(0777));
    bool as_root = geteuid() == 0;
    struct row {
        const char *what;
        const char *name;
        unsigned mode;
        bool others_may;
    } rows[] = {{"read-only", "ro", 0444, false},
                {"another user's", "theirs", 0644, false},
                {"writable by all", "all", 0666, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string file = shared + "/" + r.name;
        write_file(file, "old");
        fs::permissions(file, fs::perms(r.mode));
        bool mine = !as_root; // without root, the file is the user's own
        bool may = r.others_may || (mine && (r.mode & 0200));
        auto [wrote, why] = write_as_user(file, "new");
        EXPECT_EQ(wrote, may) << why;
        EXPECT_EQ(why, may ? "" : "not writable: Permission denied");
        EXPECT_EQ(read_file(file), may ? "new" : "old");
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(r.mode));
        EXPECT_EQ(folder_names(shared).size(), static_cast<size_t>(&r - rows + 1));
    }
    if (!as_root)
        return;
    std::string locked = shared + "/ro";
    std::string why;
    EXPECT_TRUE(kel::file_write_atomic(locked, "root's", &why)) << why;
    EXPECT_EQ(read_file(locked), "root's");
    EXPECT_EQ(fs::status(locked).permissions(), fs::perms(0444));
}

// Puts a table of the file layer's calls in place for a test's length.
struct ops_in_place {
    kel::file_ops was = kel::file_ops_current();
    explicit ops_in_place(const kel::file_ops &ops) { kel::file_ops_set(ops); }
    ~ops_in_place() { kel::file_ops_set(was); }
};

// What the layer asked of the table while a test's table was in place.
std::vector<size_t> written_sizes;
int denied_access(const char *, int) {
    errno = EACCES;
    return -1;
}
ssize_t counted_write(int fd, const void *bytes, size_t n) {
    written_sizes.push_back(n);
    return kel::file_ops_system().write(fd, bytes, n);
}

// The layer calls the system through its table alone: a table put in place
// decides what the layer sees. A user who may not write is refused however
// the suite runs; a write of many pieces reaches the system piece by piece
// as they are made, never whole.
TEST_F(files_test, the_layer_calls_the_system_through_its_table) {
    std::string target = dir / "work/seam";
    write_file(target, "old");
    kel::file_ops ops = kel::file_ops_system();
    ops.access = denied_access;
    ops.write = counted_write;
    void *bb = binbuf_new();
    std::vector<kel_atom> atoms(50000, kel::atom_sym("a_symbol_of_some_length"));
    for (size_t done = 0; done < atoms.size(); done += 10000)
        binbuf_insert(bb, nullptr, 10000, atoms.data() + done);
    {
        ops_in_place table(ops);
        std::string why;
        EXPECT_FALSE(kel::file_write_atomic(target, "new", &why));
        EXPECT_EQ(why, "not writable: Permission denied");
        EXPECT_EQ(read_file(target), "old");
        EXPECT_TRUE(written_sizes.empty());
        ops.access = kel::file_ops_system().access;
        kel::file_ops_set(ops);
        for (short form : {short(0), short(1)}) {
            SCOPED_TRACE(form);
            written_sizes.clear();
            ASSERT_EQ(binbuf_write(bb, "seam", path_getdefault(), form), 0);
            size_t total = read_file(target).size();
            EXPECT_GT(written_sizes.size(), 4u);
            EXPECT_EQ(std::accumulate(written_sizes.begin(), written_sizes.end(), size_t(0)), total);
            for (size_t n : written_sizes)
                EXPECT_LT(n, total / 4);
        }
    }
    freeobject(bb);
    // Put back: the system's own answers again.
    written_sizes.clear();
    std::string why;
    EXPECT_TRUE(kel::file_write_atomic(target, "new", &why)) << why;
    EXPECT_TRUE(written_sizes.empty());
}

// The calls a write made of the table, in order, while a test's table
// was in place: "rename TO", "open folder F" (its descriptor noted),
// "fsync folder", "close folder".
std::vector<std::string> folder_calls;
int folder_fd = -1;
int noted_rename(const char *from, const char *to) {
    folder_calls.push_back(std::string("rename ") + to);
    return kel::file_ops_system().rename(from, to);
}
int noted_open_folder(const char *folder, const char *target) {
    folder_fd = kel::file_ops_system().open_folder(folder, target);
    folder_calls.push_back(std::string("open folder ") + folder);
    return folder_fd;
}
int noted_fsync(int fd) {
    if (fd == folder_fd)
        folder_calls.push_back("fsync folder");
    return kel::file_ops_system().fsync(fd);
}
int noted_close(int fd) {
    if (fd == folder_fd) {
        folder_calls.push_back("close folder");
        folder_fd = -1;
    }
    return kel::file_ops_system().close(fd);
}

// Once the new file is renamed in place, the folder that holds it is
// flushed, so the rename outlives a crash of the machine: the real folder
// of the file written, also when a link leads there or the folder is
// reached through a link, and its descriptor is closed again.
TEST_F(files_test, the_folder_is_flushed_after_the_rename) {
    namespace fs = std::filesystem;
    const std::string w = dir / "work";
    const std::string other = dir / "other";
    fs::create_directories(other);
    write_file(w + "/plain", "old");
    write_file(other + "/far", "old");
    fs::create_symlink("../other/far", w + "/near");
    fs::create_symlink(other, w + "/otherlink");
    kel::file_ops ops = kel::file_ops_system();
    ops.rename = noted_rename;
    ops.open_folder = noted_open_folder;
    ops.fsync = noted_fsync;
    ops.close = noted_close;
    struct row {
        std::string name;   // what is written
        std::string holder; // the file renamed in place
        std::string folder; // the folder flushed
    } rows[] = {
        {w + "/plain", w + "/plain", w},
        {w + "/new", w + "/new", w},
        {w + "/near", w + "/../other/far", other},
        {w + "/otherlink/far", w + "/otherlink/far", other},
    };
    ops_in_place table(ops);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        folder_calls.clear();
        std::string why = "stale";
        ASSERT_TRUE(kel::file_write_atomic(r.name, "new", &why)) << why;
        EXPECT_EQ(why, "");
        ASSERT_EQ(folder_calls.size(), 4u) << testing::PrintToString(folder_calls);
        EXPECT_EQ(folder_calls[0], "rename " + r.holder);
        ASSERT_EQ(folder_calls[1].rfind("open folder ", 0), 0u);
        EXPECT_TRUE(fs::equivalent(folder_calls[1].substr(12), r.folder)) << folder_calls[1];
        EXPECT_EQ(folder_calls[2], "fsync folder");
        EXPECT_EQ(folder_calls[3], "close folder");
        EXPECT_EQ(read_file(r.name), "new");
    }
}

// A folder that can't be flushed after the rename: the file is written
// whole and in place, so the write succeeds, and a line says it may not
// survive a crash; the folder's descriptor is closed all the same. Other
// files' writes are not touched by the fault.
TEST_F(files_test, a_folder_flush_that_fails_is_told_not_taken_for_a_failure) {
    faults_cleared cleared;
    std::vector<kel_atom> atoms = kel::text_to_atoms("1 , new data ;");
    void *bb = binbuf_new();
    binbuf_append(bb, nullptr, static_cast<short>(atoms.size()), atoms.data());
    for (short form : {short(0), short(2)}) {
        SCOPED_TRACE(form);
        write_file(dir / "work/unsynced", "1 , old ;\n");
        std::string why;
        ASSERT_TRUE(kel::file_faults_set("dirsync:unsynced", &why)) << why;
        fe.events.clear();
        EXPECT_EQ(binbuf_write(bb, "unsynced", path_getdefault(), form), 0);
        EXPECT_EQ(fe.errors(), std::vector<std::string>{"error: kel: wrote unsynced, but it may not "
                                                        "survive a crash: syncing its folder: "
                                                        "Input/output error"});
        std::vector<kel_atom> back;
        std::vector<long> lines;
        ASSERT_TRUE(kel::file_read_messages(dir / "work/unsynced", &back, &lines, &why)) << why;
        EXPECT_EQ(kel::atoms_to_text(back), kel::atoms_to_text(atoms));
        EXPECT_EQ(folder_names(dir / "work"), std::vector<std::string>{"unsynced"});
        fe.events.clear();
        EXPECT_EQ(binbuf_write(bb, "other", path_getdefault(), form), 0);
        EXPECT_TRUE(fe.errors().empty());
        std::filesystem::remove(dir / "work/other");
        ASSERT_TRUE(kel::file_faults_set("", &why));
    }
    freeobject(bb);
    // Through the table: the same answer from file_write_atomic itself.
    kel::file_ops ops = kel::file_ops_system();
    ops.open_folder = [](const char *, const char *) {
        errno = EACCES;
        return -1;
    };
    ops_in_place table(ops);
    std::string why;
    EXPECT_TRUE(kel::file_write_atomic(dir / "work/unsynced", "plain", &why));
    EXPECT_EQ(why, "syncing its folder: Permission denied");
    EXPECT_EQ(read_file(dir / "work/unsynced"), "plain");
}

// A write failing on a full disk, half-way or at the flush, in either form:
// refused with a line saying why, the old file whole, no temporary file
// left, and the same write goes through once the fault is off.
TEST_F(files_test, faulted_writes_keep_the_old_file) {
    faults_cleared cleared;
    struct row {
        const char *faults;
        short form;
        std::string line;
    } rows[] = {
        {"full:keep", 0, "error: kel: can't write keep: writing: No space left on device"},
        {"full:keep", 2, "error: kel: can't write keep: writing: No space left on device"},
        {"half:keep", 0, "error: kel: can't write keep: writing: Input/output error"},
        {"half:keep", 1, "error: kel: can't write keep: writing: Input/output error"},
        {"fsync:keep", 0, "error: kel: can't write keep: flushing: Input/output error"},
        {"open:x,fsync:keep", 2, "error: kel: can't write keep: flushing: Input/output error"},
    };
    std::vector<kel_atom> atoms = kel::text_to_atoms("1 , new data here ; 2 , more of it ;");
    void *bb = binbuf_new();
    binbuf_append(bb, nullptr, static_cast<short>(atoms.size()), atoms.data());
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.faults) + " form " + std::to_string(r.form));
        std::string old = "1 , the old contents of the file ;\n";
        write_file(dir / "work/keep", old);
        std::string why;
        ASSERT_TRUE(kel::file_faults_set(r.faults, &why)) << why;
        fe.events.clear();
        EXPECT_NE(binbuf_write(bb, "keep", path_getdefault(), r.form), 0);
        EXPECT_EQ(fe.errors(), std::vector<std::string>{r.line});
        EXPECT_EQ(read_file(dir / "work/keep"), old);
        EXPECT_EQ(folder_names(dir / "work"), std::vector<std::string>{"keep"});
        // Another file's name is not touched by the fault.
        EXPECT_EQ(binbuf_write(bb, "other", path_getdefault(), r.form), 0);
        std::filesystem::remove(dir / "work/other");
        ASSERT_TRUE(kel::file_faults_set("", &why));
        EXPECT_EQ(binbuf_write(bb, "keep", path_getdefault(), r.form), 0);
        EXPECT_NE(read_file(dir / "work/keep"), old);
    }
    freeobject(bb);
}

// An open that fails: nothing can read the file, yet a search finds it
// (with the first type asked for, its own being unreadable) rather than
// a later folder's file of the name.
TEST_F(files_test, faulted_open_fails_every_read_but_not_the_search) {
    faults_cleared cleared;
    write_file(dir / "work/locked", binary_head);
    write_file(dir / "later/locked", "2 , b ;");
    kel::add_search_path(dir / "later");
    std::string why;
    ASSERT_TRUE(kel::file_faults_set("open:locked", &why)) << why;
    short work = path_getdefault();
    kel_file *f = nullptr;
    EXPECT_NE(path_opensysfile("locked", work, &f, 1), 0);
    EXPECT_EQ(f, nullptr);
    uint32_t type = 0;
    EXPECT_NE(path_filetype("locked", work, &type), 0);
    void *bb = binbuf_new();
    EXPECT_NE(binbuf_read(bb, "locked", work, 1), 0);
    std::string bytes;
    EXPECT_FALSE(kel::file_read_all(dir / "work/locked", &bytes, &why));
    const uint32_t types[] = {KEL_TYPE_TEXT, KEL_TYPE_KELB};
    const uint32_t kelb_only[] = {KEL_TYPE_KELB};
    struct row {
        const uint32_t *types;
        short ntypes;
        uint32_t type;
    } rows[] = {{types, 2, KEL_TYPE_TEXT}, {kelb_only, 1, KEL_TYPE_KELB}, {nullptr, 0, KEL_TYPE_TEXT}};
    for (const row &r : rows) {
        char name[KEL_NAME_CHARS] = "locked";
        short path = 0;
        type = 0;
        EXPECT_EQ(locatefile_extended(name, &path, &type, r.types, r.ntypes), 0);
        EXPECT_EQ(path, work);
        EXPECT_EQ(type, r.type);
    }
    // Once the fault is off the file is what it is: binary.
    ASSERT_TRUE(kel::file_faults_set("", &why));
    EXPECT_EQ(path_filetype("locked", work, &type), 0);
    EXPECT_EQ(type, KEL_TYPE_KELB);
    EXPECT_EQ(binbuf_read(bb, "locked", work, 1), 0);
    freeobject(bb);
    EXPECT_TRUE(fe.errors().empty());
}

// A FIFO that nothing writes to, where a file is looked for: every read
// refuses it at once, as it does a file it can't open, and the search
// stops at it as at such a file (it is there), never at a later folder's
// file of that name. Devices are refused the same way.
TEST_F(files_test, special_files_are_refused_without_waiting) {
    hang_guard guard;
    write_file(dir / "later/pipe", "2 , b ;");
    ASSERT_EQ(mkfifo((dir / "work/pipe").c_str(), 0600), 0);
    kel::add_search_path(dir / "later");
    short work = path_getdefault();
    struct row {
        std::string name;
        short path;
        std::string full;
    } rows[] = {{"pipe", work, dir / "work/pipe"}, {"null", kel::path_id_of("/dev"), "/dev/null"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.full);
        kel_file *f = nullptr;
        EXPECT_NE(path_opensysfile(r.name.c_str(), r.path, &f, 1), 0);
        EXPECT_EQ(f, nullptr);
        uint32_t type = 0;
        EXPECT_NE(path_filetype(r.name.c_str(), r.path, &type), 0);
        EXPECT_EQ(kel::file_type_of(r.full), 0u);
        void *bb = binbuf_new();
        EXPECT_NE(binbuf_read(bb, r.name.c_str(), r.path, 1), 0);
        freeobject(bb);
        std::string bytes, why;
        EXPECT_FALSE(kel::file_read_all(r.full, &bytes, &why));
    }
    const uint32_t types[] = {KEL_TYPE_TEXT, KEL_TYPE_KELB};
    char name[KEL_NAME_CHARS] = "pipe";
    short path = 0;
    uint32_t type = 0;
    EXPECT_EQ(locatefile_extended(name, &path, &type, types, 2), 0);
    EXPECT_EQ(path, work);
    EXPECT_EQ(type, KEL_TYPE_TEXT);
    EXPECT_TRUE(fe.errors().empty());
}

TEST_F(files_test, fault_specs_are_checked_whole) {
    faults_cleared cleared;
    write_file(dir / "work/f", "1 , a ;");
    std::string why;
    ASSERT_TRUE(kel::file_faults_set("open:f", &why));
    const char *bad[] = {"open", "open:", "shut:f", "open:a/f", "open:f,", ":f", "open:f,full"};
    for (const char *list : bad) {
        SCOPED_TRACE(list);
        why.clear();
        EXPECT_FALSE(kel::file_faults_set(list, &why));
        EXPECT_FALSE(why.empty());
    }
    // The faults set before still hold.
    kel_file *file = nullptr;
    EXPECT_NE(path_opensysfile("f", path_getdefault(), &file, 1), 0);
}

TEST(macroman, converts_to_utf8) {
    struct row {
        std::string in, out;
    } rows[] = {
        {"plain ASCII ;", "plain ASCII ;"},
        {"Store changes to \xD2notes\xD3 before closing?",
         "Store changes to \xE2\x80\x9Cnotes\xE2\x80\x9D before closing?"},
        {"\x80\x8E\xA7", "\xC3\x84\xC3\xA9\xC3\x9F"}, // two-byte forms
        {"\xDB", "\xE2\x82\xAC"},                     // euro sign
        {"\xF0", "\xEF\xA3\xBF"},                     // the private-use apple
        {"\xFF", "\xCB\x87"},                         // last entry
        {"", ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(kel::macroman_to_utf8(r.in), r.out);
}

} // namespace
