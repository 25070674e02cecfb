// session.h -- running the kel program from a test.
//
// Two ways: `kel_run` with pipes on all three standard streams (what a
// script or a CI job sees), and a `pty_session` on a pseudo-terminal (what
// a person at the prompt sees: line editing, Ctrl-C, Ctrl-D). Every wait
// has a limit, so a hung kel fails the test instead of hanging it; the
// limits are generous and no test measures time.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// A folder of its own for each test, removed with it.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    // Writes a file in the folder.
    void put(const std::string &name, std::string_view text) const;
    std::string read(const std::string &name) const;
};

struct kel_options {
    std::vector<std::string> args;                            // after the program
    std::vector<std::pair<std::string, std::string>> env;     // set for kel (empty value: unset)
    std::string cwd;                                          // working folder
    std::string stdout_file; // pty session: standard output goes to this file instead
};

struct run_result {
    std::string out, err;
    int status = -1; // exit status; -1 when it did not exit by itself
};

// Runs kel with `input` on standard input and waits for it to end.
run_result kel_run(const std::string &program, const kel_options &opts, std::string_view input);

struct pty_session {
    pid_t pid = -1;
    int fd = -1;
    std::string seen;  // everything kel wrote to the terminal
    size_t mark = 0;   // expect searches from here
    int status = -1;
    ~pty_session();
};

// Starts kel on a new pseudo-terminal. False when it could not.
bool pty_start(pty_session &s, const std::string &program, const kel_options &opts);
// Types the characters.
void pty_send(pty_session &s, std::string_view keys);
// Waits until `text` shows after the mark, then moves the mark past it.
// False (the screen so far is in s.seen) when it did not show in time.
bool pty_expect(pty_session &s, std::string_view text);
// Reads for a while without waiting for anything: what shows then.
void pty_settle(pty_session &s);
// Waits for kel to end; its exit status, or -1 (then it is killed).
int pty_finish(pty_session &s);
// The number of times `text` shows in the whole screen.
size_t count_of(std::string_view screen, std::string_view text);
