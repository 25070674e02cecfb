// trace.cpp -- the front end that prints what happens, one event a line.
//
// Every event reaches kel through the runtime's frontend calls, in the
// order it happens, and is printed at once on standard output: outlet
// messages before they are delivered, console lines, window and patcher
// events. The same front end plays the user: a dialog or a window question
// takes the next answer a script queued (`dialog ...`); without one, a
// dialog is cancelled and a question answered 3, except at the prompt,
// where the person at the terminal is asked (end of input there cancels, or
// answers 3, too).
//
// Lines are written with stdio and flushed when the program ends (or at
// once at the prompt, where stdout is line-buffered), so that traces keep
// their order even when stdout is a pipe.
#include "cli.h"

#include <new>
#include <cstdio>

namespace {

std::string types_text(std::span<const uint32_t> types) {
    std::string out;
    for (uint32_t t : types) {
        if (!out.empty())
            out += ' ';
        out += kel::type_code_text(t);
    }
    return out;
}

// Parses "FILE [TYPE]" typed at the terminal; an empty answer cancels.
std::optional<kel::dialog_answer> parse_typed_answer(const std::string &typed) {
    std::vector<kel_atom> atoms = kel::text_to_atoms(typed);
    if (atoms.empty())
        return std::nullopt;
    kel::dialog_answer answer;
    answer.file = command_name_text(atoms[0]);
    if (atoms.size() > 1) {
        answer.type = type_code_of(command_name_text(atoms[1]));
    }
    return answer;
}

// A typed answer to a window question: 1, 2 or 3, or y, n or c (in either
// case) for them; 0 for anything else.
short question_answer(std::string_view typed) {
    while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t'))
        typed.remove_prefix(1);
    while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t'))
        typed.remove_suffix(1);
    if (typed.size() != 1)
        return 0;
    switch (typed[0]) {
    case '1': case 'y': case 'Y': return 1;
    case '2': case 'n': case 'N': return 2;
    case '3': case 'c': case 'C': return 3;
    default: return 0;
    }
}

struct trace_frontend_impl final : kel::frontend {
    cli_state *cli = nullptr;

    // Without memory for a trace line, the outlet's event is a line that
    // says so; a console line goes out as it is, escaped byte by byte, since
    // it may be the one that says memory ran out.
    void outlet_message(kel_object *box, long outlet, kel_symbol *sel,
                        std::span<const kel_atom> atoms) override {
        cli->outlet_messages++;
        try {
            trace_print(kel::trace_outlet_line(box, outlet, sel, atoms));
        } catch (const std::bad_alloc &) {
            trace_out_of_memory(*cli, "for a trace line");
        }
    }

    void console(bool is_error, std::string_view line) override {
        try {
            console_traced(is_error, line);
        } catch (const std::bad_alloc &) {
            trace_print_unescaped_free(is_error ? "error: " : "post: ", line);
            if (is_error && cli->strict)
                trace_fail(*cli);
        }
    }

    void console_traced(bool is_error, std::string_view line) {
        constexpr std::string_view own = "kel: ";
        std::string where = trace_where(*cli);
        if (is_error && cli->loading && !where.empty() && line.substr(0, own.size()) == own) {
            // What a load reports and goes on after names the script's line
            // too, as the error that stops a load does.
            trace_print(kel::trace_console_line(
                is_error, std::string(own) + where + std::string(line.substr(own.size()))));
        } else {
            trace_print(kel::trace_console_line(is_error, line));
        }
        if (!is_error || !cli->strict)
            return;
        // The trace may be long or go elsewhere: the line that fails the
        // run is named where the person running it looks.
        if (!cli->failed) {
            std::string named = kel::trace_escape("kel: " + where + "the first error line, which "
                                                  "makes the status 1: " + std::string(line));
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", named.c_str());
        }
        trace_fail(*cli);
    }

    // The next queued answer of this kind, else the terminal's, else cancel.
    std::optional<kel::dialog_answer>
    dialog(const char *kind, std::deque<std::optional<kel::dialog_answer>> &queue,
           std::span<const uint32_t> types) {
        std::optional<kel::dialog_answer> answer;
        if (!queue.empty()) {
            answer = queue.front();
            queue.pop_front();
        } else if (cli->interactive) {
            std::string typed;
            if (interactive_ask(std::string(kind) + " dialog (" + types_text(types) +
                                    "): FILE [TYPE], or nothing to cancel? ",
                                typed))
                answer = parse_typed_answer(typed);
        }
        trace_print(kel::trace_dialog_line(kind, types, answer));
        return answer;
    }

    std::optional<kel::dialog_answer> open_dialog(std::span<const uint32_t> types) override {
        return dialog("open", cli->open_answers, types);
    }

    std::optional<kel::dialog_answer> save_dialog(std::span<const uint32_t> types) override {
        return dialog("save", cli->save_answers, types);
    }

    short window_question(int window, std::string_view prompt) override {
        short answer = 3;
        if (cli->close_answer) {
            answer = *cli->close_answer;
            cli->close_answer.reset(); // it answers this one question only
        } else if (!cli->window_answers.empty()) {
            answer = cli->window_answers.front();
            cli->window_answers.pop_front();
        } else if (cli->interactive) {
            // The question is printed on its own: line editors read their
            // prompt in the terminal's character set, which may not be UTF-8.
            FILE *out = interactive_prompt_stream();
            std::string question = kel::trace_window_line(window, prompt) + "\n";
            std::fputs(question.c_str(), out);
            std::string typed;
            while (interactive_ask("1 store, 2 discard, 3 cancel? ", typed)) {
                if (short a = question_answer(typed)) {
                    answer = a;
                    break;
                }
            }
        }
        trace_print(kel::trace_question_line(window, prompt, answer));
        return answer;
    }

    void window_opened(int window) override { trace_print(kel::trace_window_line(window, "open")); }

    void window_title(int window, std::string_view title) override {
        trace_print(kel::trace_window_line(window, "title " + std::string(title)));
    }

    void window_file(int window, std::string_view name) override {
        trace_print(kel::trace_window_line(window, "file " + std::string(name)));
    }

    void window_text(int window, std::string_view text) override {
        for (const std::string &line : kel::trace_window_text_lines(window, text))
            trace_print(line);
    }

    void window_front(int window) override { trace_print(kel::trace_window_line(window, "front")); }

    void window_closed(int window) override { trace_print(kel::trace_window_line(window, "closed")); }

    // A patcher is unmodified when its load ends, so marks made while it
    // loads are no event.
    void patcher_modified(kel::patcher *p) override {
        if (cli->loading && kel::patcher_name(p) == *cli->loading)
            return;
        trace_print(kel::trace_patcher_line(p));
    }

    void inspector(kel_object *box) override {
        trace_print(kel::trace_inspector_line(box));
    }
};

} // namespace

void trace_print(std::string_view raw) {
    // One event a line: a line break inside a symbol or a console line
    // shows escaped.
    std::string line = kel::trace_escape(raw);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string trace_where(const cli_state &cli) {
    if (cli.where_name.empty())
        return {};
    return cli.where_name + ":" + std::to_string(cli.where_line) + ": ";
}

// A trace line written byte by byte, escaped as trace_escape does, with
// no memory of its own.
void trace_print_unescaped_free(const char *head, std::string_view text) {
    std::fputs(head, stdout);
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            std::fputs("\\n", stdout);
        else if (c == '\r')
            std::fputs("\\r", stdout);
        else if (c == '\t')
            std::fputs("\\t", stdout);
        else if (u < 0x20 || u == 0x7F)
            std::fprintf(stdout, "\\x%c%c", hex[u >> 4], hex[u & 15]);
        else
            std::fputc(c, stdout);
    }
    std::fputc('\n', stdout);
}

void trace_out_of_memory(cli_state &cli, const char *what) {
    std::fprintf(stdout, "error: kel: out of memory %s\n", what);
    trace_fail(cli);
}

void trace_fail(cli_state &cli) {
    cli.failed = true;
    if (cli.bail && !cli.interactive)
        cli.quit = true;
}

void trace_host_error(cli_state &cli, std::string_view text) {
    trace_print("error: kel: " + trace_where(cli) + std::string(text));
    trace_fail(cli);
}

kel::frontend &trace_frontend(cli_state &cli) {
    static trace_frontend_impl fe;
    fe.cli = &cli;
    return fe;
}

uint32_t type_code_of(std::string_view text) {
    std::string chars(text.substr(0, sizeof(uint32_t)));
    chars.resize(sizeof(uint32_t), ' ');
    uint32_t code = 0;
    for (char c : chars)
        code = code << 8 | static_cast<unsigned char>(c);
    return code;
}
