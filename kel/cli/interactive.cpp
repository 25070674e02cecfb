// interactive.cpp -- the kel> prompt.
//
// With no script and a terminal on standard input, kel reads commands at a
// prompt. Lines are read with libedit, with editing and history, when kel
// was built with it (KEL_HAVE_LIBEDIT), and with plain reading otherwise.
// A line runs exactly as a script line does, `<<TAG` blocks included
// (their lines are read at a "... " prompt), and errors name no line.
//
// Dialogs and window questions that no `dialog` command answered are asked
// here too, through interactive_ask, with the same line reader.
#include "cli.h"

#include <clocale>
#include <cstdio>
#include <iostream>

#ifdef KEL_HAVE_LIBEDIT
#include <cstdlib>
#include <editline/readline.h>
#endif

namespace {

constexpr const char *prompt_text = "kel> ";
constexpr const char *continuation_text = "... ";

// Reads one line at the prompt; false at the end of input.
bool read_line(const std::string &prompt, std::string &line, bool remember) {
    std::fflush(stdout);
#ifdef KEL_HAVE_LIBEDIT
    char *got = readline(prompt.c_str());
    if (!got)
        return false;
    line = got;
    std::free(got);
    if (remember && !script_line_is_comment(line))
        add_history(line.c_str());
    return true;
#else
    (void)remember;
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    return static_cast<bool>(std::getline(std::cin, line));
#endif
}

} // namespace

bool interactive_ask(const std::string &prompt, std::string &answer) {
    return read_line(prompt, answer, false);
}

void interactive_run(cli_state &cli) {
    cli.interactive = true;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Typed characters outside ASCII are the terminal's; only the character
    // classes follow the user's locale, never number formats.
    std::setlocale(LC_CTYPE, "");
    trace_print("kel " KEL_VERSION ": type help for the commands, quit or end of input to stop");
    line_source src;
    src.name = "";
    src.next = [](std::string &line, bool continuation) {
        return read_line(continuation ? continuation_text : prompt_text, line, !continuation);
    };
    script_run(cli, src);
    if (!cli.quit)
        std::fputc('\n', stdout); // end the prompt line that end of input left
}
