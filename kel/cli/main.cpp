// main.cpp -- kel: run patches from scripts or at a prompt.
//
//   kel [-m MODULE] [-p DIR] [SCRIPT ...]
//
// kel installs the trace front end, loads the modules (the vark module
// built alongside unless -m names others), adds the search paths, and runs
// each script in turn ("-" is standard input). With no script it reads
// commands at a prompt when standard input is a terminal, and standard
// input as a script otherwise.
//
// Exit status: 0, or 1 when a script could not be read, a host command
// failed or a module could not be loaded. Messages that objects refuse
// change nothing, and every script runs to its end either way.
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char *usage_text =
    "usage: kel [OPTIONS] [SCRIPT ...]\n"
    "Runs each script in turn (- is standard input); with none, reads commands\n"
    "at a kel> prompt when standard input is a terminal.\n"
    "\n"
    "  -m PATH     load this module instead of the vark module built with kel\n"
    "              (may be given more than once)\n"
    "  -p DIR      add DIR to the file search path (may be given more than once)\n"
    "  --help      print this and stop\n"
    "  --version   print the version and stop\n"
    "\n"
    "Type help at the prompt (or put it in a script) for the commands.\n";

struct options {
    std::vector<std::string> modules, paths, scripts;
};

// Parses the command line into *opts. Returns -1 to go on, else the exit
// status to stop with.
int options_parse(int argc, char **argv, options *opts) {
    bool only_scripts = false;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (only_scripts || arg == "-" || arg.empty() || arg[0] != '-') {
            opts->scripts.emplace_back(arg);
        } else if (arg == "--") {
            only_scripts = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("kel " KEL_VERSION);
            return 0;
        } else if (arg == "-m" || arg == "-p") {
            if (i + 1 >= argc) {
                std::printf("error: kel: option %s needs an argument (kel --help)\n", argv[i]);
                return 1;
            }
            (arg == "-m" ? opts->modules : opts->paths).emplace_back(argv[++i]);
        } else {
            std::printf("error: kel: unknown option %s (kel --help lists them)\n", argv[i]);
            return 1;
        }
    }
    if (opts->modules.empty())
        opts->modules.emplace_back(KEL_DEFAULT_MODULE);
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    options opts;
    int status = options_parse(argc, argv, &opts);
    if (status >= 0)
        return status;

    static cli_state cli;
    kel::set_frontend(&trace_frontend(cli));
    // Tests make files fail on demand through the environment.
    if (const char *faults = std::getenv("KEL_FILE_FAULTS")) {
        std::string why;
        if (!kel::file_faults_set(faults, &why)) {
            trace_host_error(cli, "KEL_FILE_FAULTS: " + why);
            std::fflush(stdout);
            return 1;
        }
    }
    for (const std::string &module : opts.modules) {
        std::string why;
        if (!kel::load_module(module, &why)) {
            trace_host_error(cli, "can't load module " + module + ": " + why);
            std::fflush(stdout);
            return 1;
        }
    }
    for (const std::string &dir : opts.paths)
        kel::add_search_path(dir);

    if (opts.scripts.empty()) {
        if (isatty(STDIN_FILENO))
            interactive_run(cli);
        else
            script_run_file(cli, "-");
    }
    for (const std::string &script : opts.scripts) {
        if (cli.quit)
            break;
        script_run_file(cli, script);
    }
    std::fflush(stdout);
    return cli.failed ? 1 : 0;
}
