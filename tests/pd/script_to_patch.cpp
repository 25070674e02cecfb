// script_to_patch.cpp -- script_to_patch SCRIPT PATCH BOXES MSGS: writes
// the driver patch of a kel trace script (script_patch.h) to PATCH, its
// vark box names to BOXES and its message box names to MSGS, one a line.
// Exit status 0; 2 when the script is not for Pd (a line on standard
// error says why) or a file could not be read or written.
#include "script_patch.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

bool write_file(const char *path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out)
        std::cerr << "script_to_patch: can't write " << path << "\n";
    return static_cast<bool>(out);
}

std::string one_a_line(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names)
        out += n + "\n";
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::cerr << "usage: script_to_patch SCRIPT PATCH BOXES MSGS\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    if (!in) {
        std::cerr << "script_to_patch: can't read " << argv[1] << "\n";
        return 2;
    }
    script_patch p;
    std::string why;
    if (!script_patch_make(script.str(), &p, &why)) {
        std::cerr << "script_to_patch: " << why << "\n";
        return 2;
    }
    bool ok = write_file(argv[2], p.patch) && write_file(argv[3], one_a_line(p.boxes)) &&
              write_file(argv[4], one_a_line(p.msgs));
    return ok ? 0 : 2;
}
