// patcher_fuzz.cpp -- loading a patcher file of any bytes.
//
// The input is the file (text, or the binary form when it starts with that
// form's magic), loaded as a patcher: boxes of every class, their saved
// contents played back, connections. Promises checked, besides no crash
// and no sanitizer report:
//   - a patcher that loaded and could be saved loads back from what was
//     saved, with as many boxes;
//   - once the patchers are closed, every byte their boxes got is given back.
// The saved copy goes to a folder of its own, off the search path, so that
// no box of the second load finds it as a file of its name.
#include "support.h"

#include "kel_own.h"

#include <filesystem>

namespace {

const char *const saved_folder = "saved";

std::string lines_of_input() {
    std::string s;
    for (const std::string &line : fuzz::quiet().lines)
        s += line + "\n";
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::target_start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    long held = fuzz::input_start();
    fuzz::file_write("in", {data, size});
    std::filesystem::create_directory(saved_folder);
    const std::string saved = std::string(saved_folder) + "/copy";

    std::string why;
    if (kel::patcher_load("in", "fuzzed", &why)) {
        kel::patcher *first = kel::patcher_find("fuzzed");
        size_t boxes = kel::patcher_boxes(first).size();
        if (kel::patcher_save(first, saved, &why)) {
            fuzz::host_reset();
            if (!kel::patcher_load(saved, "again", &why))
                fuzz::fail("a saved patcher does not load: " + why + "\n--- saved\n" +
                           fuzz::file_read(saved) + "--- console\n" + lines_of_input());
            size_t again = kel::patcher_boxes(kel::patcher_find("again")).size();
            if (again != boxes)
                fuzz::fail("a saved patcher of " + std::to_string(boxes) + " boxes loads back with " +
                           std::to_string(again) + "\n--- saved\n" + fuzz::file_read(saved) +
                           "--- console\n" + lines_of_input());
        }
    }

    fuzz::input_finish(held);
    return 0;
}
