/*
 * Holds the state the fuzz targets share for a whole process: the scratch folder's path, the
 * console lines kept by the quiet front end, and whether the module is loaded. target_start sets
 * these up once, and each input then runs between input_start and input_finish, the byte count
 * returned by the first being handed to the second. Closing the patchers and running the queue
 * come before that count is compared, so only memory nobody gave back shows up. Failures here end
 * in abort after a line on stderr.
 */
#include "support.h"

#include "kel_own.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

std::string scratch; // the scratch folder, once made

// libFuzzer's arguments with every file named in them made absolute, and
// each default flag added when the arguments do not give that flag.
std::vector<char *> &arguments_prepare(int argc, char **argv, std::vector<std::string> defaults) {
    // Static because argv keeps pointing into both vectors after the call returns.
    static std::vector<std::string> kept;
    static std::vector<char *> out;
    const std::string path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};
    // The closing slash matters: libFuzzer puts the prefix straight in front of the artifact's
    // file name.
    defaults.push_back(path_flags[0] + fs::current_path().string() + "/");
    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        if (i > 0 && !arg.empty() && arg[0] != '-') {
            arg = fs::absolute(arg).string();
        } else {
            for (const std::string &flag : path_flags)
                if (arg.starts_with(flag))
                    arg = flag + fs::absolute(arg.substr(flag.size())).string();
        }
        kept.push_back(arg);
    }
    for (const std::string &flag : defaults) {
        // The name keeps its equals sign: for "-detect_leaks=0" it is "-detect_leaks=", so a given
        // "-detect_leaks=1" keeps the default out. The search skips the program's name and so
        // needs argc of at least 1.
        std::string name = flag.substr(0, flag.find('=') + 1);
        if (std::none_of(kept.begin() + 1, kept.end(),
                         [&](const std::string &arg) { return arg.starts_with(name); }))
            kept.push_back(flag);
    }
    for (std::string &arg : kept) // kept no longer changes: its texts stay put
        out.push_back(arg.data());
    // argv ends in a null pointer, which workdir_enter leaves out of argc.
    out.push_back(nullptr);
    return out;
}

} // namespace

void workdir_enter(int *argc, char ***argv, std::vector<std::string> defaults) {
    if (!scratch.empty())
        return;
    // Must come before the chdir below, since relative paths resolve against the folder the target
    // was started in.
    std::vector<char *> &args = arguments_prepare(*argc, *argv, std::move(defaults));
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                        ? fs::path("/dev/shm")
                        : fs::temp_directory_path();
    std::string tmpl = (base / "vark-fuzz-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so tmpl names the real folder from here on.
    if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) {
        std::perror("fuzz: scratch folder");
        std::abort();
    }
    scratch = tmpl;
    // The folder goes with the process, however many inputs ran.
    std::atexit([] {
        // The error code overload keeps a failed removal from throwing out of an exit handler,
        // which would terminate the process.
        std::error_code e;
        fs::remove_all(scratch, e);
    });
}

// Only the entries go; the folder itself stays because it is the working directory.
void workdir_clear() {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(scratch, ec))
        fs::remove_all(entry.path(), ec);
}

std::string file_read(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void file_write(const std::string &name, std::span<const uint8_t> bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::perror("fuzz: writing an input file");
        std::abort();
    }
}

bool file_exists(const std::string &name) {
    std::error_code ec;
    return fs::exists(name, ec);
}

void module_load() {
    static bool loaded = false;
    if (loaded)
        return;
    std::string why;
    if (!kel::load_module(VARK_MODULE_PATH, &why)) {
        std::fprintf(stderr, "fuzz: cannot load the vark module: %s\n", why.c_str());
        std::abort();
    }
    loaded = true;
}

void host_reset() {
    // The list is fetched anew each turn because closing changes it; the loop relies on every
    // close taking its patcher off the list.
    while (!kel::patchers_all().empty())
        kel::patcher_close(kel::patchers_all().front());
    // Runs last, so calls queued while the patchers closed are run too.
    kel::pump();
}

void target_start(int *argc, char ***argv) {
    // Symbols, folder ids and window records live as long as the process,
    // so nearly every input looks to libFuzzer's per-input leak check like
    // a leak, and checking each costs more than the run as the heap grows.
    // input_finish checks the host's books instead, and the leak check at
    // exit still runs.
    workdir_enter(argc, argv, {"-detect_leaks=0"});
    // Set before the module loads, so console lines from loading already reach the quiet front
    // end.
    kel::set_frontend(&quiet());
    module_load();
}

long input_start() {
    quiet().lines.clear();
    return kel::memory_outstanding();
}

void input_finish(long held) {
    host_reset();
    workdir_clear();
    // Any difference fails, in either direction: 4096 held and 4160 now reports 64, while 4000 now
    // reports -96.
    long now = kel::memory_outstanding();
    if (now != held)
        fail("the freed boxes kept " + std::to_string(now - held) + " bytes");
}

void quiet_frontend::console(bool is_error, std::string_view line) {
    lines.push_back(std::string(is_error ? "error: " : "post: ") + std::string(line));
    // Read once, at the first console line; later changes to the environment have no effect.
    static const bool show = std::getenv("VARK_FUZZ_SHOW") != nullptr;
    if (show)
        std::fprintf(stderr, "%s\n", lines.back().c_str());
}

quiet_frontend &quiet() {
    static quiet_frontend fe;
    return fe;
}

bool atom_same(const kel_atom &a, const kel_atom &b) {
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type) {
    case KEL_INT:
    case KEL_DOLLAR:
        return a.a_w.w_long == b.a_w.w_long;
    case KEL_FLOAT: {
        float x = a.a_w.w_float, y = b.a_w.w_float;
        // Comparing bytes tells 0.0 from -0.0 and lets a not-a-number equal itself, which == would
        // not. The copies are needed because the packed atom's float may be misaligned.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case KEL_SYMBOL:
        return a.a_w.w_sym == b.a_w.w_sym;
    default:
        return true;
    }
}

std::string atom_describe(const kel_atom &a) {
    char buf[64];
    switch (a.a_type) {
    case KEL_INT:
        std::snprintf(buf, sizeof buf, "int %" PRId32, a.a_w.w_long);
        return buf;
    case KEL_DOLLAR:
        std::snprintf(buf, sizeof buf, "dollar %" PRId32, a.a_w.w_long);
        return buf;
    case KEL_FLOAT: {
        float f = a.a_w.w_float;
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        // Nine significant digits tell any two finite floats apart, and the bits do so for
        // not-a-number patterns: 1.0 gives "float 1 (0x3f800000)".
        std::snprintf(buf, sizeof buf, "float %.9g (0x%08" PRIx32 ")", static_cast<double>(f), bits);
        return buf;
    }
    case KEL_SYMBOL:
        return std::string("symbol \"") + a.a_w.w_sym->s_name + "\"";
    case KEL_SEMI:
        return "semicolon";
    case KEL_COMMA:
        return "comma";
    default:
        std::snprintf(buf, sizeof buf, "type %d", a.a_type);
        return buf;
    }
}

void fail(const std::string &what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

} // namespace fuzz
