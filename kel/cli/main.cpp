// main.cpp -- kel: run patches from scripts or at a prompt.
//
//   kel [-m MODULE] [-p DIR] [-e COMMANDS] [-i] [--strict] [--bail] [SCRIPT ...]
//
// kel installs the trace front end, loads the modules (the vark module
// installed or built alongside unless -m names others), adds the search
// paths, and runs each script and each -e line in the order given ("-" is
// standard input). With neither it reads commands at a prompt when standard
// input is a terminal, and standard input as a script otherwise; -i goes to
// the prompt after them.
//
// Exit status: the N of `quit N`; 130 when Ctrl-C ended a script run; else
// 1 when a script could not be read, a host command failed, a module could
// not be loaded (or, with --strict, an object printed an error line), and 0.
// Messages that objects refuse change nothing, and every script runs to its
// end either way, unless --bail stops the run at the first failure.
#include "cli.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *usage_text =
    "usage: kel [OPTIONS] [SCRIPT ...]\n"
    "Runs each script and each -e line in turn (- is standard input); with\n"
    "neither, reads commands at a kel> prompt when standard input is a terminal.\n"
    "\n"
    "  -m PATH       load this module instead of the vark module (may be given\n"
    "                more than once)\n"
    "  -p DIR        add DIR to the file search path (may be given more than once)\n"
    "  -e COMMANDS   run one line of commands, in order with the scripts\n"
    "  -i            go to the prompt after the scripts and -e lines\n"
    "  --strict      an error line from any object also makes the exit status 1,\n"
    "                and so does a recall that sent nothing and looks like a typo\n"
    "  --bail        stop at the first error that makes the exit status 1\n"
    "  --help        print this and stop\n"
    "  --version     print the version and the module loaded without -m\n"
    "\n"
    "Type help at the prompt (or put it in a script) for the commands.\n";

// One thing to run: a script file, or a line given with -e.
struct run_step {
    bool is_line;
    std::string text;
};

struct options {
    std::vector<std::string> modules, paths;
    std::vector<run_step> steps;
    bool prompt_after = false;
    bool strict = false;
    bool bail = false;
};

// The module kel loads without -m: the one installed beside it (in
// ../lib/vark/ from the program's folder), else the one it was built with.
std::string default_module() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        dir.erase(dir.find_last_of('/'));
        std::string installed = dir + "/" KEL_INSTALLED_MODULE;
        struct stat st;
        if (stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return installed;
    }
    return KEL_DEFAULT_MODULE;
}

// Parses the command line into *opts. Returns -1 to go on, else the exit
// status to stop with.
int options_parse(int argc, char **argv, options *opts) {
    bool only_scripts = false;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (only_scripts || arg == "-" || arg.empty() || arg[0] != '-') {
            opts->steps.push_back({false, std::string(arg)});
        } else if (arg == "--") {
            only_scripts = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("kel " KEL_VERSION);
            std::printf("module: %s\n", default_module().c_str());
            return 0;
        } else if (arg == "-i") {
            opts->prompt_after = true;
        } else if (arg == "--strict") {
            opts->strict = true;
        } else if (arg == "--bail") {
            opts->bail = true;
        } else if (arg == "-m" || arg == "-p" || arg == "-e") {
            if (i + 1 >= argc) {
                std::printf("error: kel: option %s needs an argument (kel --help)\n", argv[i]);
                return 1;
            }
            std::string value = argv[++i];
            if (arg == "-e")
                opts->steps.push_back({true, value});
            else
                (arg == "-m" ? opts->modules : opts->paths).push_back(value);
        } else {
            std::printf("error: kel: unknown option %s (kel --help lists them)\n", argv[i]);
            return 1;
        }
    }
    return -1;
}

// Runs one -e line as a script of one line named "-e".
void run_command_line(cli_state &cli, const std::string &text) {
    line_source src;
    src.name = "-e";
    bool given = false;
    src.next = [&given, &text](std::string &line, bool) {
        if (given)
            return false;
        given = true;
        line = text;
        return true;
    };
    script_run(cli, src);
}

} // namespace

namespace {
int kel_main(int argc, char **argv);
}

// Memory kel wants free when it starts: with less, even the report that
// memory ran out (an exception, which needs memory of its own) could not
// be made, and the C++ runtime would abort.
constexpr size_t start_headroom = size_t(1) << 20;

// kel's own work that runs out of memory outside any script line (its
// options, loading a module) ends kel with a line that says so.
int main(int argc, char **argv) {
    void *headroom = std::malloc(start_headroom);
    if (!headroom) {
        std::fputs("error: kel: out of memory\n", stdout);
        return 1;
    }
    std::free(headroom);
    try {
        return kel_main(argc, argv);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    std::fputs("error: kel: out of memory\n", stdout);
    std::fflush(stdout);
    return 1;
}

namespace {

int kel_main(int argc, char **argv) {
    options opts;
    int status = options_parse(argc, argv, &opts);
    if (status >= 0)
        return status;
    if (opts.modules.empty())
        opts.modules.push_back(default_module());

    static cli_state cli;
    cli.strict = opts.strict;
    cli.bail = opts.bail;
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
    signals_install();
    for (const std::string &module : opts.modules) {
        std::string why;
        if (!kel::load_module(module, &why)) {
            trace_host_error(cli, "can't load module " + module + ": " + why);
            std::fflush(stdout);
            return 1;
        }
    }
    for (const std::string &dir : opts.paths)
        command_add_path(cli, dir);

    for (const run_step &step : opts.steps) {
        if (cli.quit)
            break;
        if (step.is_line)
            run_command_line(cli, step.text);
        else
            script_run_file(cli, step.text);
    }
    if (!cli.quit && (opts.prompt_after || opts.steps.empty())) {
        if (opts.prompt_after || isatty(STDIN_FILENO))
            interactive_run(cli);
        else
            script_run_file(cli, "-");
    }
    std::fflush(stdout);
    if (cli.status)
        return *cli.status;
    return cli.failed ? 1 : 0;
}

} // namespace
