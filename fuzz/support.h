// support.h -- what the fuzz targets share.
//
// Every target runs many inputs in one process, so each input must leave
// the host as it found it: the targets work in a scratch folder of their
// own (emptied after each input), free every patcher they made, and run
// the deferred queue dry. A target that finds a broken promise prints what
// it saw and aborts, which libFuzzer records as a crash with the input.
#pragma once

#include "kel_driver.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Makes the scratch folder (on /dev/shm when there is one, so the host's
// flushed writes cost nothing) and makes it the working directory; for
// LLVMFuzzerInitialize, which runs before libFuzzer reads its arguments.
// Those naming files or folders (corpus folders, inputs, artifact and
// dictionary paths) are first made absolute, and crash artifacts go to the
// folder the target was started in unless -artifact_prefix says otherwise.
// Each of `defaults` ("-flag=value") is added when the arguments do not
// give that flag.
void workdir_enter(int *argc, char ***argv, std::vector<std::string> defaults = {});
// Removes everything in the scratch folder.
void workdir_clear();

// The bytes of a file in the working directory; empty when there is none.
std::string file_read(const std::string &name);
void file_write(const std::string &name, std::span<const uint8_t> bytes);
bool file_exists(const std::string &name);

// Loads the vark module built beside the targets, once; aborts when it
// cannot be loaded.
void module_load();

// Frees every patcher with its boxes and runs the deferred queue dry.
void host_reset();

// For LLVMFuzzerInitialize: workdir_enter (with libFuzzer's per-input
// leak check off unless asked for), the quiet front end, the module.
void target_start(int *argc, char ***argv);
// Starts one input: forgets the last one's console lines and returns the
// host memory held now, for input_finish.
long input_start();
// Ends one input: host_reset, workdir_clear, and fails unless the host
// holds as much memory as `held` again.
void input_finish(long held);

// A front end that keeps the console lines of one input (and prints them
// when VARK_FUZZ_SHOW is set), and answers every dialog with a cancel.
struct quiet_frontend : kel::frontend {
    std::vector<std::string> lines;
    int last_window = 0; // the window opened last, 0 before any
    void console(bool is_error, std::string_view line) override;
    void window_opened(int window) override { last_window = window; }
};
quiet_frontend &quiet();

// Whether two atoms are the same: type and value, floats bit for bit,
// symbols by identity.
bool atom_same(const kel_atom &a, const kel_atom &b);
// One atom as a readable line for failure reports.
std::string atom_describe(const kel_atom &a);

// Prints the failure, the atoms or texts involved, and aborts.
[[noreturn]] void fail(const std::string &what);

} // namespace fuzz
