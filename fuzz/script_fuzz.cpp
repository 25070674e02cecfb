// script_fuzz.cpp -- the kel program running a whole script.
//
// The input is a script, run line by line as kel runs a file: boxes,
// messages, connections, files, dialogs, windows and patchers, with the
// trace front end (its lines go to /dev/null unless VARK_FUZZ_SHOW is set).
// Besides no crash and no sanitizer report, the target checks that once
// every patcher is closed all the host memory the script's boxes got is
// given back.
//
// A first line of `#!fail N` (or `#!fail N persist`) arms the allocation
// fault switch for the script: its Nth allocation fails (and with persist
// every one after it); `#!files LIST` makes files fail as the host's file
// faults say (open:NAME, full:NAME, half:NAME, fsync:NAME, dirsync:NAME).
// kel itself skips such a line, so every input stays a script kel runs.
// The faults are cleared before the patchers are closed.
//
// The script's files stay in the scratch folder: a script that holds a `/`
// could name any file of the machine, so such inputs are not run. The
// `window N edit` command gets the window's text back unchanged instead of
// running an editor.
#include "support.h"

#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Arms the faults a first line ("#!...") asks for.
void faults_arm(std::string_view first) {
    std::string_view rest = first.substr(2);
    if (rest.starts_with("files ")) {
        std::string_view list = rest.substr(6);
        list.remove_prefix(std::min(list.find_first_not_of(' '), list.size()));
        std::string why;
        kel::file_faults_set(list, &why);
        return;
    }
    std::vector<kel_atom> words = kel::text_to_atoms(rest);
    auto word = [&](size_t i, const char *w) {
        return i < words.size() && words[i].a_type == KEL_SYMBOL &&
               std::strcmp(words[i].a_w.w_sym->s_name, w) == 0;
    };
    if (word(0, "fail") && words.size() >= 2 && words[1].a_type == KEL_INT) {
        const long n = words[1].a_w.w_long;
        if (n > 0)
            kel::alloc_fail_at(n, word(2, "persist"));
    }
}

void faults_clear() {
    kel::alloc_fail_at(0);
    std::string why;
    kel::file_faults_set("", &why);
}

} // namespace

bool edit_in_editor(const std::string &text, std::string *edited, std::string *) {
    *edited = text;
    return true;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::target_start(argc, argv);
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
    if (script.starts_with("#!"))
        faults_arm(script.substr(0, script.find('\n')));
    script_run(cli, src);
    faults_clear();
    std::fflush(stdout);
    fuzz::input_finish(held);
    return 0;
}
