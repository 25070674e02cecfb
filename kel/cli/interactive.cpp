// interactive.cpp -- the kel> prompt.
//
// At the prompt kel reads commands a line at a time. Lines are read with
// libedit, with editing, history and Tab completion, when kel was built with
// it (KEL_HAVE_LIBEDIT), and with plain reading otherwise. A line runs
// exactly as a script line does, `<<TAG` blocks included (their lines are
// read at a "... " prompt), and its errors name no line (those of a script
// that `run` runs from here name the script's).
//
// History: every line typed at the prompt is appended to a plain text file,
// one line each ($KEL_HISTORY, else ~/.kel_history; an empty KEL_HISTORY
// keeps none, and neither does a prompt whose input is not a terminal), and the last lines of it are the editor's history at the
// next start. The file is written line by line, so a session that ends
// badly keeps what was typed.
//
// Tab completes, in the command at the cursor: its first word from the
// command words and the current patcher's box names; a box name where a
// command takes one; a file name after read, write, load, save or run.
//
// Dialogs and window questions of typed lines that no `dialog` command
// answered are asked here too (a script's, through `run`, are not), through
// interactive_ask, with the same line reader. End of input at a question
// (Ctrl-D) answers that question only; the session goes on. A Ctrl-C while a
// line is typed drops the line.
#include "cli.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <unistd.h>

#ifdef KEL_HAVE_LIBEDIT
#include <cstring>
#include <editline/readline.h>
#endif

namespace {

constexpr const char *prompt_text = "kel> ";
constexpr const char *continuation_text = "... ";

std::string history_path;

// The history file: $KEL_HISTORY, else ~/.kel_history, else none.
std::string history_file() {
    if (const char *env = std::getenv("KEL_HISTORY"))
        return env;
    const char *home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.kel_history" : std::string();
}

// The line as the history file keeps it: printable text only. Plain
// reading hands over what the terminal sent, Tab and other control keys
// included, which would make the file hard to read and to edit. A tab
// parts words as a blank does, so it becomes one; other control bytes go.
std::string history_text(std::string_view line) {
    std::string kept;
    for (char c : line) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\t')
            kept += ' ';
        else if (byte >= 0x20 && byte != 0x7f)
            kept += c;
    }
    return kept;
}

void history_remember(const std::string &typed) {
    std::string line = history_text(typed);
    if (script_line_is_comment(line))
        return;
#ifdef KEL_HAVE_LIBEDIT
    add_history(line.c_str());
#endif
    if (history_path.empty())
        return;
    std::ofstream out(history_path, std::ios::app);
    out << line << '\n';
}

// Gives the line editor the last lines of the history file.
void history_load() {
    // Lines piped in (kel -i < file) are no one's typing: keep none of them.
    history_path = isatty(STDIN_FILENO) ? history_file() : std::string();
#ifdef KEL_HAVE_LIBEDIT
    constexpr size_t history_kept = 1000; // lines the editor gets back at start
    using_history();
    stifle_history(static_cast<int>(history_kept));
    if (history_path.empty())
        return;
    std::ifstream in(history_path);
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > history_kept)
            lines.pop_front();
    }
    for (const std::string &line : lines)
        add_history(line.c_str());
#endif
}

#ifdef KEL_HAVE_LIBEDIT

// The words of the command the cursor is in, before the word being
// completed: a command starts after a ';'.
std::vector<std::string> words_before(std::string_view line, size_t cursor) {
    std::string_view head = line.substr(0, std::min(cursor, line.size()));
    size_t semi = head.find_last_of(';');
    if (semi != std::string_view::npos)
        head.remove_prefix(semi + 1);
    // Drop the partial word itself.
    while (!head.empty() && head.back() != ' ' && head.back() != '\t')
        head.remove_suffix(1);
    std::vector<std::string> words;
    std::string word;
    for (char c : head) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::vector<std::string> candidates;
size_t candidate_next = 0;

char *candidate_generator(const char *text, int state) {
    if (state == 0)
        candidate_next = 0;
    size_t len = std::strlen(text);
    while (candidate_next < candidates.size()) {
        const std::string &c = candidates[candidate_next++];
        if (c.compare(0, len, text) == 0)
            return strdup(c.c_str());
    }
    return nullptr;
}

bool takes_box_name(const std::vector<std::string> &words) {
    static const std::string_view box_commands[] = {"free",   "connect", "disconnect", "dblclick",
                                                    "assist", "info",    "pstate"};
    if (words.empty())
        return false;
    for (std::string_view w : box_commands)
        if (words[0] == w)
            return words.size() == 1 || ((w == "connect" || w == "disconnect") && words.size() == 2);
    return false;
}

char **complete(const char *text, int start, int) {
    rl_attempted_completion_over = 1; // no file names where none belong
    std::vector<std::string> words = words_before(rl_line_buffer, static_cast<size_t>(start));
    if (!words.empty()) {
        const std::string &last = words.back();
        if (last == "read" || last == "write" || last == "load" || last == "save" || last == "run") {
            rl_attempted_completion_over = 0;
            return rl_completion_matches(text, rl_filename_completion_function);
        }
    }
    candidates.clear();
    if (words.empty() || takes_box_name(words)) {
        if (words.empty())
            candidates = command_words();
        for (kel_object *box : kel::patcher_boxes(kel::patcher_current()))
            if (!kel::box_name(box).empty())
                candidates.emplace_back(kel::box_name(box));
    }
    return rl_completion_matches(text, candidate_generator);
}

#endif

// Reads one line; false at the end of input. A Ctrl-C while the line is
// typed drops it and starts again, at a question too (the question is asked
// again). `remember` puts the line in the history.
bool read_line(const std::string &prompt, std::string &line, bool remember) {
    std::fflush(stdout);
    FILE *out = interactive_prompt_stream();
    for (;;) {
#ifdef KEL_HAVE_LIBEDIT
        char *got = readline(prompt.c_str());
        bool ok = got != nullptr;
        if (got) {
            line = got;
            std::free(got);
        }
#else
        std::fputs(prompt.c_str(), out);
        std::fflush(out);
        bool ok = static_cast<bool>(std::getline(std::cin, line));
        if (!ok) {
            std::cin.clear(); // a terminal can be read again after Ctrl-D
            clearerr(stdin);
        }
#endif
        if (signals_take()) {
            std::fputc('\n', out); // the dropped line stays on screen above
            continue;
        }
        if (!ok)
            return false;
        if (remember)
            history_remember(line);
        return true;
    }
}

} // namespace

FILE *interactive_prompt_stream() { return isatty(STDOUT_FILENO) ? stdout : stderr; }

bool interactive_ask(const std::string &prompt, std::string &answer) {
    if (read_line(prompt, answer, false))
        return true;
    // End of input answers this question only: end its line.
    std::fputc('\n', interactive_prompt_stream());
    return false;
}

void interactive_run(cli_state &cli) {
    cli.interactive = true;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Typed characters outside ASCII are the terminal's; only the character
    // classes follow the user's locale, never number formats.
    std::setlocale(LC_CTYPE, "");
    FILE *out = interactive_prompt_stream();
#ifdef KEL_HAVE_LIBEDIT
    rl_outstream = out;
    rl_readline_name = "kel";
    rl_attempted_completion_function = complete;
    rl_catch_signals = 0; // Ctrl-C is kel's own (signals.cpp)
#endif
    history_load();
    std::fputs("kel " KEL_VERSION ": type help for the commands, quit or end of input to stop\n",
               out);
    line_source src;
    src.name = "";
    src.next = [](std::string &line, bool continuation) {
        return read_line(continuation ? continuation_text : prompt_text, line, !continuation);
    };
    script_run(cli, src);
    if (!cli.quit)
        std::fputc('\n', out); // end the prompt line that end of input left
}
