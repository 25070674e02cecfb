// cli.h -- the records the parts of the kel program share.
//
// kel is one loop: read a line (from a script or the prompt), cut it into
// commands, run each against the host runtime, then pump the deferred
// queue. Everything that happens comes back through the trace front end,
// which prints one event a line on standard output. The pieces:
//
//   main.cpp         options, module loading, exit status
//   script.cpp       reading lines: comments, <<TAG blocks, commands
//   commands.cpp     the host command words and box messages
//   class_notes.cpp  what each message of the vark class does, for `help`
//   trace.cpp        the front end that prints the trace and plays the user
//   interactive.cpp  the kel> prompt, history, questions at the terminal
//   edit.cpp         `window N edit`: the window's text in $VISUAL or $EDITOR
//   signals.cpp      Ctrl-C
//
// One cli_state lives for the whole run. It holds the answers that scripts
// queue for dialogs and window questions, and whether any host command
// failed (the exit status) or `quit N` or Ctrl-C named a status.
#pragma once

#include "kel_own.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where lines come from: a script file, standard input or the prompt.
// `next` fills the line without its end and answers false at the end.
struct line_source {
    std::string name; // the script as given ("-" reads as "(stdin)")
    long line = 0;    // number of the last line read
    std::function<bool(std::string &line, bool continuation)> next;
};

struct cli_state {
    bool failed = false;      // some host command failed: exit status 1
    bool quit = false;        // `quit` ran: stop reading
    bool interactive = false; // questions without an answer go to the terminal
    bool strict = false;      // --strict: an error line from an object fails the run too
    bool bail = false;        // --bail: a script run stops at the first failure
    int run_depth = 0;        // scripts that `run` has open, one in another
    long outlet_messages = 0; // messages sent out of any outlet so far
    std::optional<int> status; // the exit status that `quit N` or Ctrl-C set
    // Answers queued by `dialog`; an empty optional is a cancel.
    std::deque<std::optional<kel::dialog_answer>> open_answers, save_answers;
    std::deque<short> window_answers; // from `dialog answer N`
    std::optional<short> close_answer; // ANSWER of the `window N close` running
    std::optional<std::string> loading; // the patcher that `load` is making
    // The script and line being run, for error lines ("script.kel:3: ...");
    // an empty name at the prompt.
    std::string where_name;
    long where_line = 0;
};

// ---- trace (trace.cpp) ---------------------------------------------------------

// Prints one trace line and the line end.
void trace_print(std::string_view line);
// Prints "error: kel: [FILE:LINE: ]TEXT" and marks the run failed.
void trace_host_error(cli_state &cli, std::string_view text);
// "FILE:LINE: " for the script line being run; empty at the prompt.
std::string trace_where(const cli_state &cli);
// Marks the run failed; with --bail outside the prompt, it stops too.
void trace_fail(cli_state &cli);
// "error: kel: out of memory WHAT", printed with no memory of its own, for
// work of kel's that memory ran out for; a failure like a host error.
void trace_out_of_memory(cli_state &cli, const char *what);
// HEAD and the text as one trace line, with no memory of its own.
void trace_print_unescaped_free(const char *head, std::string_view text);
// The front end that prints every event; lives as long as the program.
kel::frontend &trace_frontend(cli_state &cli);
// A type code from a text of up to four characters, padded with blanks,
// the first in the top byte (kel::type_code_text goes the other way).
uint32_t type_code_of(std::string_view text);

// ---- script reading (script.cpp) ---------------------------------------------

// Runs every line of the source until its end or `quit`.
void script_run(cli_state &cli, line_source &src);
// Runs the script file (or standard input for "-"). False when it could
// not be read (the error line is printed and the run marked failed).
bool script_run_file(cli_state &cli, const std::string &path);
// True for a line that is blank or a comment ("# ..." or "#" alone).
bool script_line_is_comment(std::string_view line);

// ---- commands (commands.cpp) --------------------------------------------------

// One command: atoms from the tokenizer without semicolons. `block` holds
// the lines of its <<TAG block, when it has one.
void command_run(cli_state &cli, std::span<const kel_atom> atoms,
                 const std::optional<std::string> &block);
// True when the symbol is one of the host command words.
bool command_is_word(std::string_view word);
// The command words, in the order `help` lists them.
std::vector<std::string> command_words();
// Adds the folder to the file search path; an error line when there is no
// such folder.
void command_add_path(cli_state &cli, const std::string &dir);
// The command list that `help` prints: each synopsis, then what it does.
std::vector<std::string> command_help_lines();
// The text of one atom in the host's text form.
std::string command_atom_text(const kel_atom &a);
// A file, folder or type as a command names it: a symbol's own text (so
// "my file.txt" names my file.txt), any other atom in the text form.
std::string command_name_text(const kel_atom &a);

// ---- help on classes (class_notes.cpp) ----------------------------------------

// What one message of the class does, in one line; null when kel has no
// note on it.
const char *class_note_of(std::string_view cls, std::string_view selector);

// ---- the prompt (interactive.cpp) ---------------------------------------------

// Reads commands at the kel> prompt until end of input or `quit`.
void interactive_run(cli_state &cli);
// Asks a question at the terminal and reads the answer line; false at the
// end of input.
bool interactive_ask(const std::string &prompt, std::string &answer);

// Where the prompt and the questions go: standard output at a terminal,
// else standard error, so that a piped trace holds only trace lines.
FILE *interactive_prompt_stream();

// ---- Ctrl-C (signals.cpp) -----------------------------------------------------

// Installs the Ctrl-C handler (see signals.cpp).
void signals_install();
// Commands are running (true) or kel waits for input (false).
void signals_running(bool on);
// True once for each Ctrl-C since the last call.
bool signals_take();
// The exit status of a run that Ctrl-C ended.
int signals_status();

// ---- external editor (edit.cpp) -----------------------------------------------

// Writes the text to a temporary file, runs $VISUAL or else $EDITOR on it
// (vi when neither is set and standard input is a terminal) and reads it
// back into *edited. False, with why, when that failed or no editor could be
// chosen.
bool edit_in_editor(const std::string &text, std::string *edited, std::string *why);
