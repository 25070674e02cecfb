// script_fuzz.cpp -- the kel program running a whole script.
//
// The input is a script, run line by line as kel runs a file: boxes,
// messages, connections, files, dialogs, windows and patchers, with the
// trace front end (its lines go to /dev/null unless VARK_FUZZ_SHOW is set).
// Besides no crash and no sanitizer report, the target checks that once
// every patcher is closed all the host memory the script's boxes got is
// given back.
//
// The script's files stay in the scratch folder: a script that holds a `/`
// could name any file of the machine, so such inputs are not run. The
// `window N edit` command gets the window's text back unchanged instead of
// running an editor.
#include "support.h"

#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool edit_in_editor(const std::string &text, std::string *edited, std::string *) {
    *edited = text;
    return true;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    // Symbols live as long as the process, so every script with a new word
    // looks to libFuzzer's per-input leak check like a leak, and checking
    // each costs ten times the run. The host's books above catch what boxes
    // keep, and the leak check at exit still runs.
    fuzz::target_start(argc, argv, {"-detect_leaks=0"});
    if (!std::getenv("VARK_FUZZ_SHOW")) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            fuzz::fail("cannot silence the trace");
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view script(reinterpret_cast<const char *>(data), size);
    if (script.find('/') != std::string_view::npos)
        return -1; // not added to the corpus
    long held = fuzz::input_start();
    cli_state cli;
    kel::set_frontend(&trace_frontend(cli));
    size_t at = 0;
    line_source src{"fuzz.kel", 0, [&](std::string &line, bool) {
                        if (at >= script.size())
                            return false;
                        size_t end = script.find('\n', at);
                        if (end == std::string_view::npos)
                            end = script.size();
                        line.assign(script.substr(at, end - at));
                        at = end + 1;
                        return true;
                    }};
    script_run(cli, src);
    std::fflush(stdout);
    fuzz::input_finish(held);
    return 0;
}
