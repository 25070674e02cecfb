// commands.cpp -- the host command words, and messages to boxes.
//
// A command is the atoms of one semicolon-separated piece of a line. Its
// first atom is a command word from the table below or the name of a box
// in the current patcher; anything else is an unknown command. A box name
// with a message sends it to the box's inlet, comma by comma, each piece
// formed as the runtime forms script messages (a lone number an int or a
// float, numbers first a list, a symbol first the selector, nothing a
// bang).
//
// A command that cannot be done (bad syntax, an unknown box, patcher or
// window, a box without the asked row, a failed save) prints an
// "error: kel: ..." line naming the script line and marks the run failed;
// messages that objects refuse are theirs to report and fail nothing.
//
// Box names are looked up again for each piece of a message, since a
// reaction to one piece may free the box.
#include "cli.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

using args_t = std::span<const kel_atom>;
using block_t = std::optional<std::string>;

struct command_def {
    const char *word;
    void (*run)(cli_state &cli, args_t args, const block_t &block);
    const char *usage;   // the synopsis, in usage errors and `help`
    const char *help;    // what it does, for `help`
    const char *example; // for `help WORD`
};

bool is_symbol(const kel_atom &a) { return a.a_type == KEL_SYMBOL; }

std::string_view symbol_text(const kel_atom &a) { return a.a_w.w_sym->s_name; }

bool is_word(const kel_atom &a, std::string_view word) {
    return is_symbol(a) && symbol_text(a) == word;
}

// A non-negative int atom, else nothing.
std::optional<long> number_arg(const kel_atom &a) {
    // Copied out first: the optional would bind a reference to the packed,
    // possibly misaligned member.
    const long v = a.a_w.w_long;
    if (a.a_type != KEL_INT || v < 0)
        return std::nullopt;
    return v;
}

const command_def *command_find(std::string_view word);

void usage_error(cli_state &cli, const char *word) {
    const command_def *def = command_find(word);
    trace_host_error(cli, std::string("usage: ") + (def ? def->usage : word));
}

// The box that the atom names in the current patcher, or null after an
// error line.
kel_object *box_arg(cli_state &cli, const kel_atom &a) {
    if (!is_symbol(a)) {
        trace_host_error(cli, "not a box name: " + command_atom_text(a));
        return nullptr;
    }
    kel_object *box = kel::box_find(symbol_text(a));
    if (!box)
        trace_host_error(cli, "no box " + std::string(symbol_text(a)));
    return box;
}

// "bad outlet number 9: box a has 4 outlets", for an inlet or outlet number
// that is not there.
void bad_number(cli_state &cli, const char *kind, const kel_atom &given, const kel_object *box,
                long count) {
    trace_host_error(cli, std::string("bad ") + kind + " number " + command_atom_text(given) +
                              ": box " + kel::trace_box_label(box) + " has " + std::to_string(count) +
                              " " + kind + (count == 1 ? "" : "s"));
}

// True when a and b are one edit apart: one character put in, left out,
// changed, or two neighbours swapped.
bool one_edit_apart(std::string_view a, std::string_view b) {
    if (a.size() < b.size())
        std::swap(a, b);
    if (a.size() - b.size() > 1 || a == b)
        return false;
    size_t i = 0;
    while (i < b.size() && a[i] == b[i])
        i++;
    if (a.size() != b.size())
        return a.substr(i + 1) == b.substr(i);
    if (a.substr(i + 1) == b.substr(i + 1))
        return true;
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

// The message of the box's class one edit from `sel`, for a selector that
// is none of the class's messages (so the box took it as a recall); empty
// when there is none.
std::string near_message(kel_object *box, std::string_view sel) {
    std::vector<kel::class_message> rows;
    if (!kel::class_rows(kel::box_class_name(box), &rows))
        return {};
    for (const kel::class_message &row : rows)
        if (row.selector == sel)
            return {};
    for (const kel::class_message &row : rows) {
        bool host_only = !row.types.empty() && row.types[0] == KEL_HOST_ONLY;
        if (!host_only && row.selector != "anything" && one_edit_apart(row.selector, sel))
            return row.selector;
    }
    return {};
}

// Sends one piece. With --strict, a selector one edit from a message of
// the box's class whose recall sent nothing is taken for a typo: it fails
// the run with a hint, since a CI job would otherwise pass over it.
void send_piece(cli_state &cli, kel_object *box, args_t piece) {
    long sent = cli.outlet_messages;
    std::string near;
    if (cli.strict && !piece.empty() && is_symbol(piece[0]))
        near = near_message(box, symbol_text(piece[0]));
    std::string sel = near.empty() ? std::string() : std::string(symbol_text(piece[0]));
    kel::box_send_atoms(box, piece);
    if (!near.empty() && cli.outlet_messages == sent)
        trace_host_error(cli, "'" + sel + "' recalled nothing; did you mean '" + near + "'?");
}

// Sends the atoms to the box as messages cut at commas. An empty piece is
// skipped, except that a message with no atoms at all is one bang.
void send_pieces(cli_state &cli, std::string_view name, args_t atoms) {
    if (atoms.empty()) {
        if (kel_object *box = kel::box_find(name))
            kel::box_send_atoms(box, atoms);
        return;
    }
    size_t start = 0;
    for (size_t i = 0; i <= atoms.size(); i++) {
        if (i < atoms.size() && atoms[i].a_type != KEL_COMMA)
            continue;
        if (i > start) {
            kel_object *box = kel::box_find(name);
            if (!box || cli.quit)
                return; // freed by a reaction to an earlier piece, or --bail
            send_piece(cli, box, atoms.subspan(start, i - start));
        }
        start = i + 1;
    }
}

// Atoms as text on one trace line: the writer's line ends (after each
// semicolon) become blanks; a leading blank parts it from the label.
std::string one_line(const std::string &text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? ' ' : c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out.empty() ? out : " " + out;
}

// ---- boxes ----------------------------------------------------------------------

void cmd_new(cli_state &cli, args_t args, const block_t &) {
    if (args.size() < 2 || !is_symbol(args[0]) || !is_symbol(args[1]))
        return usage_error(cli, "new");
    std::string_view name = symbol_text(args[0]);
    if (command_is_word(name))
        return trace_host_error(cli, std::string(name) + " is a command word, not a box name");
    std::string why;
    // An unnamed box is one that no command can address: `new` makes none.
    if (name.empty())
        why = "a box name may not be empty";
    if (!why.empty() || !kel::box_name_ok(name, &why))
        return trace_host_error(cli, "bad box name " + command_atom_text(args[0]) + ": " + why);
    if (kel::box_find(name))
        return trace_host_error(cli, "box " + std::string(name) + " exists already");
    if (!kel::class_exists(symbol_text(args[1])))
        return trace_host_error(cli, "no class " + std::string(symbol_text(args[1])));
    // A null result is the object's refusal, which its own console line explains.
    kel::box_new(name, symbol_text(args[1]), args.subspan(2));
}

void cmd_free(cli_state &cli, args_t args, const block_t &) {
    if (args.size() != 1)
        return usage_error(cli, "free");
    if (kel_object *box = box_arg(cli, args[0]))
        kel::box_free(box);
}

// Shared by connect and disconnect: NAME OUT NAME2 [IN].
void connection_command(cli_state &cli, args_t args, const char *word, bool connect) {
    if (args.size() != 3 && args.size() != 4)
        return usage_error(cli, word);
    kel_object *from = box_arg(cli, args[0]);
    if (!from)
        return;
    std::optional<long> outlet = number_arg(args[1]);
    long outlets = kel::box_outlet_count(from);
    if (!outlet || *outlet >= outlets)
        return bad_number(cli, "outlet", args[1], from, outlets);
    kel_object *to = box_arg(cli, args[2]);
    if (!to)
        return;
    std::optional<long> inlet = args.size() == 4 ? number_arg(args[3]) : 0;
    long inlets = kel::box_inlet_count(to);
    if (connect && inlets == 0)
        return trace_host_error(cli, "can't connect to box " + kel::trace_box_label(to) + " (" +
                                         std::string(kel::box_class_name(to)) +
                                         "): it takes no messages");
    if (!inlet || *inlet >= inlets)
        return bad_number(cli, "inlet", args.size() == 4 ? args[3] : kel::atom_int(0), to, inlets);
    std::string what = kel::trace_box_label(from) + " " + std::to_string(*outlet) + " to " +
                       kel::trace_box_label(to) + " " + std::to_string(*inlet);
    bool linked = false;
    for (const kel::box_link &l : kel::box_links(from))
        linked = linked || (l.outlet == *outlet && l.to == to && l.inlet == *inlet);
    if (connect && linked)
        return trace_host_error(cli, "can't connect " + what + ": connected already");
    if (!connect && !linked)
        return trace_host_error(cli, "no connection from " + what);
    if (connect && !kel::box_connect(from, *outlet, to, *inlet))
        trace_host_error(cli, "can't connect " + what);
    if (!connect && !kel::box_disconnect(from, *outlet, to, *inlet))
        trace_host_error(cli, "can't disconnect " + what);
}

void cmd_connect(cli_state &cli, args_t args, const block_t &) {
    connection_command(cli, args, "connect", true);
}

void cmd_disconnect(cli_state &cli, args_t args, const block_t &) {
    connection_command(cli, args, "disconnect", false);
}

void missing_row(cli_state &cli, kel_object *box, const char *row) {
    trace_host_error(cli, "box " + kel::trace_box_label(box) + " (" +
                              std::string(kel::box_class_name(box)) + ") has no " + row);
}

// `WORD NAME`: calls the box's host-only row of that name.
void box_row_command(cli_state &cli, args_t args, const char *word, bool (*call)(kel_object *)) {
    if (args.size() != 1)
        return usage_error(cli, word);
    kel_object *box = box_arg(cli, args[0]);
    if (box && !call(box))
        missing_row(cli, box, word);
}

void cmd_dblclick(cli_state &cli, args_t args, const block_t &) {
    box_row_command(cli, args, "dblclick", kel::box_dblclick);
}

void cmd_assist(cli_state &cli, args_t args, const block_t &) {
    if (args.size() != 3 || !(is_word(args[1], "inlet") || is_word(args[1], "outlet")))
        return usage_error(cli, "assist");
    std::optional<long> number = number_arg(args[2]);
    if (!number)
        return usage_error(cli, "assist");
    kel_object *box = box_arg(cli, args[0]);
    if (!box)
        return;
    bool inlet = is_word(args[1], "inlet");
    long count = inlet ? kel::box_inlet_count(box) : kel::box_outlet_count(box);
    if (*number >= count)
        return bad_number(cli, inlet ? "inlet" : "outlet", args[2], box, count);
    long kind = inlet ? 1 : 2;
    std::string text;
    if (!kel::box_assist(box, kind, *number, &text))
        return missing_row(cli, box, "assist");
    trace_print("assist: " + (text.empty() ? std::string("-") : text));
}

void cmd_info(cli_state &cli, args_t args, const block_t &) {
    box_row_command(cli, args, "info", kel::box_info);
}

void cmd_pstate(cli_state &cli, args_t args, const block_t &) {
    if (args.size() != 1)
        return usage_error(cli, "pstate");
    kel_object *box = box_arg(cli, args[0]);
    if (!box)
        return;
    std::vector<kel_atom> atoms;
    if (!kel::box_pstate(box, &atoms))
        return missing_row(cli, box, "pstate");
    trace_print("pstate:" + one_line(kel::atoms_to_text(atoms)));
}

// ---- the user at dialogs and windows -------------------------------------------

void cmd_dialog(cli_state &cli, args_t args, const block_t &) {
    if (args.size() >= 2 && args.size() <= 3 && (is_word(args[0], "open") || is_word(args[0], "save"))) {
        kel::dialog_answer answer;
        answer.file = command_name_text(args[1]);
        if (args.size() == 3) {
            std::string type = command_name_text(args[2]);
            if (type.empty() || type.size() > sizeof(uint32_t))
                return trace_host_error(cli, "bad file type " + type + ": one to four characters");
            answer.type = type_code_of(type);
        }
        (is_word(args[0], "open") ? cli.open_answers : cli.save_answers).push_back(answer);
        return;
    }
    if (args.size() == 2 && is_word(args[0], "cancel") &&
        (is_word(args[1], "open") || is_word(args[1], "save"))) {
        (is_word(args[1], "open") ? cli.open_answers : cli.save_answers).push_back(std::nullopt);
        return;
    }
    if (args.size() == 2 && is_word(args[0], "answer")) {
        std::optional<long> n = number_arg(args[1]);
        if (!n || *n < 1 || *n > 3)
            return trace_host_error(cli, "bad answer " + command_atom_text(args[1]) +
                                             ": 1, 2 or 3");
        cli.window_answers.push_back(static_cast<short>(*n));
        return;
    }
    usage_error(cli, "dialog");
}

void cmd_window(cli_state &cli, args_t args, const block_t &block) {
    std::optional<long> n = args.empty() ? std::nullopt : number_arg(args[0]);
    if (!n)
        return usage_error(cli, "window");
    int window = static_cast<int>(*n);
    if (!kel::window_exists(window))
        return trace_host_error(cli, "no window " + command_atom_text(args[0]));
    args_t rest = args.subspan(1);

    if (rest.empty()) {
        // Printed as the events that gave the window its title and text.
        trace_frontend(cli).window_title(window, kel::window_title(window));
        trace_frontend(cli).window_text(window, kel::window_text(window));
        return;
    }
    if (rest.size() == 1 && is_word(rest[0], "type") && block) {
        kel::window_type(window, *block);
        return;
    }
    if (rest.size() == 1 && is_word(rest[0], "save")) {
        kel::window_save(window);
        return;
    }
    if (rest.size() <= 2 && is_word(rest[0], "close")) {
        if (rest.size() == 2) {
            std::optional<long> answer = number_arg(rest[1]);
            if (!answer || *answer < 1 || *answer > 3)
                return trace_host_error(cli, "bad answer " + command_atom_text(rest[1]) +
                                                 ": 1, 2 or 3");
            cli.close_answer = static_cast<short>(*answer);
        }
        // The front end asks for the answer, so that the question shows.
        kel::window_close(window, std::nullopt);
        cli.close_answer.reset();
        return;
    }
    if (rest.size() == 1 && is_word(rest[0], "edit")) {
        std::string text = kel::window_text(window), edited, why;
        if (!edit_in_editor(text, &edited, &why))
            return trace_host_error(cli, why);
        if (edited != text && kel::window_exists(window))
            kel::window_type(window, edited);
        return;
    }
    usage_error(cli, "window");
}

// ---- patchers, paths and the rest ------------------------------------------------

void cmd_patcher(cli_state &cli, args_t args, const block_t &) {
    if (args.size() != 1 || !is_symbol(args[0]))
        return usage_error(cli, "patcher");
    kel::patcher_select(symbol_text(args[0]));
}

void cmd_save(cli_state &cli, args_t args, const block_t &) {
    if (args.size() != 1)
        return usage_error(cli, "save");
    std::string why;
    if (!kel::patcher_save(kel::patcher_current(), command_name_text(args[0]), &why))
        trace_host_error(cli, why);
}

void cmd_load(cli_state &cli, args_t args, const block_t &) {
    if (args.empty() || args.size() > 2 || (args.size() == 2 && !is_symbol(args[1])))
        return usage_error(cli, "load");
    std::string file = command_name_text(args[0]);
    std::string name;
    if (args.size() == 2) {
        name = symbol_text(args[1]);
    } else {
        // The file's own name, without its folder and extension.
        name = file.substr(file.find_last_of('/') + 1);
        size_t dot = name.find_last_of('.');
        if (dot != std::string::npos && dot > 0)
            name.erase(dot);
    }
    std::string why;
    cli.loading = name; // its marks of modification are dropped
    bool loaded = kel::patcher_load(file, name, &why);
    cli.loading.reset();
    if (!loaded)
        trace_host_error(cli, why);
}

void cmd_close(cli_state &cli, args_t args, const block_t &) {
    if (args.size() > 1 || (args.size() == 1 && !is_symbol(args[0])))
        return usage_error(cli, "close");
    kel::patcher *p = kel::patcher_current();
    if (args.size() == 1) {
        p = kel::patcher_find(symbol_text(args[0]));
        if (!p)
            return trace_host_error(cli, "no patcher " + std::string(symbol_text(args[0])));
    }
    kel::patcher_close(p);
}

void cmd_path(cli_state &cli, args_t args, const block_t &) {
    if (args.size() != 1)
        return usage_error(cli, "path");
    command_add_path(cli, command_name_text(args[0]));
}

void cmd_run(cli_state &cli, args_t args, const block_t &) {
    // Deep enough for scripts that run each other; a script that runs
    // itself stops here rather than at the end of the stack.
    constexpr int max_depth = 32;
    if (args.size() != 1)
        return usage_error(cli, "run");
    std::string file = command_name_text(args[0]);
    if (cli.run_depth >= max_depth)
        return trace_host_error(cli, "run " + file + ": scripts run within each other more than " +
                                         std::to_string(max_depth) + " deep");
    std::string name = cli.where_name;
    long line = cli.where_line;
    bool interactive = cli.interactive;
    cli.interactive = false; // a script's questions take its own answers, as at the command line
    cli.run_depth++;
    script_run_file(cli, file);
    cli.run_depth--;
    cli.interactive = interactive;
    cli.where_name = name;
    cli.where_line = line;
}

void cmd_echo(cli_state &, args_t args, const block_t &) {
    trace_print("echo:" + one_line(kel::atoms_to_text(args)));
}

void cmd_quit(cli_state &cli, args_t args, const block_t &) {
    constexpr long max_status = 255;
    std::optional<long> status = args.size() == 1 ? number_arg(args[0]) : std::nullopt;
    if (args.size() > 1 || (args.size() == 1 && (!status || *status > max_status)))
        return usage_error(cli, "quit");
    if (status)
        cli.status = static_cast<int>(*status);
    cli.quit = true;
}

// A row's argument types as `help CLASS` shows them.
std::string row_types_text(const std::vector<int> &types) {
    std::string out;
    for (int t : types) {
        const char *word = nullptr;
        switch (t) {
        case KEL_INT: word = "INT"; break;
        case KEL_FLOAT: word = "FLOAT"; break;
        case KEL_SYMBOL: word = "SYMBOL"; break;
        case KEL_OPT_INT: word = "[INT]"; break;
        case KEL_OPT_FLOAT: word = "[FLOAT]"; break;
        case KEL_OPT_SYMBOL: word = "[SYMBOL]"; break;
        case KEL_ANY: word = "[ATOM ...]"; break;
        case KEL_HOST_ONLY: word = "(called by the host)"; break;
        default: word = "?"; break;
        }
        out += ' ';
        out += word;
    }
    return out;
}

// `help CLASS`: the messages from the class's table, each with what it
// does when kel has a note on it, then the help texts of its inlets and
// outlets. False when there is no such class.
bool class_help(std::string_view name) {
    std::vector<kel::class_message> rows;
    if (!kel::class_rows(name, &rows))
        return false;
    trace_print("class " + std::string(name) + ": " + std::to_string(rows.size()) + " message" +
                (rows.size() == 1 ? "" : "s"));
    constexpr size_t column = std::string_view("  dblclick (called by the host)  ").size();
    for (const kel::class_message &row : rows) {
        std::string line = "  " + row.selector + row_types_text(row.types);
        if (const char *note = class_note_of(name, row.selector))
            line += std::string(line.size() < column ? column - line.size() : 1, ' ') + note;
        trace_print(line);
    }
    std::vector<std::string> inlets, outlets;
    if (kel::class_assist_texts(name, &inlets, &outlets)) {
        for (size_t n = 0; n < inlets.size(); n++)
            trace_print("inlet " + std::to_string(n) + ": " + inlets[n]);
        for (size_t n = 0; n < outlets.size(); n++)
            trace_print("outlet " + std::to_string(n) + ": " + outlets[n]);
    }
    return true;
}

// `help CLASS MESSAGE`: the message's signature and what it does. False
// when the class has no such message.
bool message_help(std::string_view cls, std::string_view selector) {
    std::vector<kel::class_message> rows;
    if (!kel::class_rows(cls, &rows))
        return false;
    for (const kel::class_message &row : rows) {
        if (row.selector != selector)
            continue;
        trace_print(std::string(cls) + " " + row.selector + row_types_text(row.types));
        if (const char *note = class_note_of(cls, row.selector))
            trace_print(std::string("  ") + note);
        return true;
    }
    return false;
}

void cmd_help(cli_state &cli, args_t args, const block_t &) {
    if (args.empty()) {
        for (const std::string &line : command_help_lines())
            trace_print(line);
        return;
    }
    if (args.size() > 2 || !is_symbol(args[0]) || (args.size() == 2 && !is_symbol(args[1])))
        return usage_error(cli, "help");
    std::string_view word = symbol_text(args[0]);
    if (args.size() == 2) {
        std::string cls(word);
        if (!kel::class_exists(cls))
            if (kel_object *box = kel::box_find(word))
                cls = kel::box_class_name(box);
        if (!kel::class_exists(cls))
            return trace_host_error(cli, "no class or box " + std::string(word));
        if (!message_help(cls, symbol_text(args[1])))
            trace_host_error(cli, "class " + cls + " has no message " + std::string(symbol_text(args[1])));
        return;
    }
    if (const command_def *def = command_find(word)) {
        trace_print(std::string("usage: ") + def->usage);
        trace_print(std::string("  ") + def->help);
        trace_print(std::string("  example: ") + def->example);
        return;
    }
    if (class_help(word))
        return;
    if (kel_object *box = kel::box_find(word)) {
        class_help(kel::box_class_name(box));
        return;
    }
    trace_host_error(cli, "no command, class or box " + std::string(word));
}

// `boxes`: each box of the current patcher with its class and creation
// arguments, then each connection, in the words of `new` and `connect`.
void cmd_boxes(cli_state &cli, args_t args, const block_t &) {
    if (!args.empty())
        return usage_error(cli, "boxes");
    std::vector<kel_object *> boxes = kel::patcher_boxes(kel::patcher_current());
    for (kel_object *box : boxes) {
        std::vector<kel_atom> made = kel::box_args(box);
        trace_print("box: " + kel::trace_box_label(box) + " " + std::string(kel::box_class_name(box)) +
                    one_line(kel::atoms_to_text(made)));
    }
    for (kel_object *box : boxes)
        for (const kel::box_link &l : kel::box_links(box))
            trace_print("connect: " + kel::trace_box_label(box) + " " + std::to_string(l.outlet) + " " +
                        kel::trace_box_label(l.to) + " " + std::to_string(l.inlet));
}

void cmd_patchers(cli_state &cli, args_t args, const block_t &) {
    if (!args.empty())
        return usage_error(cli, "patchers");
    for (kel::patcher *p : kel::patchers_all()) {
        size_t boxes = kel::patcher_boxes(p).size();
        std::string line = "patcher: " + std::string(kel::patcher_name(p)) + ", " +
                           std::to_string(boxes) + " box" + (boxes == 1 ? "" : "es");
        if (p == kel::patcher_current())
            line += ", current";
        if (kel::patcher_is_modified(p))
            line += ", modified";
        trace_print(line);
    }
}

void cmd_windows(cli_state &cli, args_t args, const block_t &) {
    if (!args.empty())
        return usage_error(cli, "windows");
    std::vector<int> open = kel::windows_open();
    if (open.empty())
        trace_print("window: none open");
    for (int n : open)
        trace_print("window: " + std::to_string(n) + (kel::window_modified(n) ? ", modified" : "") +
                    ", title " + kel::window_title(n));
}

const command_def commands[] = {
    {"new", cmd_new, "new NAME CLASS [ARG ...]", "make a box in the current patcher",
     "new a vark scores"},
    {"free", cmd_free, "free NAME", "free a box and its connections", "free a"},
    {"connect", cmd_connect, "connect NAME OUT NAME2 [IN]", "connect an outlet to an inlet",
     "connect a 0 m"},
    {"disconnect", cmd_disconnect, "disconnect NAME OUT NAME2 [IN]", "remove that connection",
     "disconnect a 0 m 0"},
    {"dblclick", cmd_dblclick, "dblclick NAME", "double-click the box", "dblclick a"},
    {"assist", cmd_assist, "assist NAME inlet|outlet N", "print the box's help text",
     "assist a outlet 2"},
    {"info", cmd_info, "info NAME", "open the box's inspector", "info a"},
    {"pstate", cmd_pstate, "pstate NAME", "print the box's state record", "pstate a"},
    {"boxes", cmd_boxes, "boxes", "list the current patcher's boxes and connections", "boxes"},
    {"patchers", cmd_patchers, "patchers", "list the patchers", "patchers"},
    {"windows", cmd_windows, "windows", "list the open windows (or say none is open)", "windows"},
    {"dialog", cmd_dialog, "dialog open|save FILE [TYPE] | cancel open|save | answer N",
     "answer the next dialog, or window question (1, 2, 3)", "dialog open scores.txt TEXT"},
    {"window", cmd_window, "window N [type <<TAG | save | close [ANSWER] | edit]",
     "print, type lines up to TAG, save, close, edit in $VISUAL or $EDITOR", "window 1 close 2"},
    {"patcher", cmd_patcher, "patcher NAME", "make NAME the current patcher", "patcher second"},
    {"save", cmd_save, "save FILE", "save the current patcher", "save main.pat"},
    {"load", cmd_load, "load FILE [NAME]", "load a patcher file as the current patcher",
     "load main.pat copy"},
    {"close", cmd_close, "close [NAME]", "free a patcher's boxes and forget it", "close copy"},
    {"path", cmd_path, "path DIR", "add a folder to the file search path", "path data"},
    {"run", cmd_run, "run FILE", "run the commands of a script file, then go on", "run setup.kel"},
    {"echo", cmd_echo, "echo ATOMS", "print the atoms", "echo step 1 done"},
    {"help", cmd_help, "help [COMMAND | CLASS [MESSAGE] | NAME [MESSAGE]]",
     "list the commands; explain one; a class's messages, inlets and outlets; one message",
     "help vark store"},
    {"quit", cmd_quit, "quit [N]", "stop, with exit status N (0 to 255)", "quit 2"},
};

const command_def *command_find(std::string_view word) {
    for (const command_def &def : commands)
        if (word == def.word)
            return &def;
    return nullptr;
}

} // namespace

bool command_is_word(std::string_view word) { return command_find(word) != nullptr; }

std::vector<std::string> command_words() {
    std::vector<std::string> words;
    for (const command_def &def : commands)
        words.emplace_back(def.word);
    return words;
}

void command_add_path(cli_state &cli, const std::string &dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return trace_host_error(cli, "no folder " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return trace_host_error(cli, "not a folder: " + dir);
    kel::add_search_path(dir);
}

std::vector<std::string> command_help_lines() {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("NAME [MESSAGE, ...]", "send messages to a box (a name alone: bang)");
    for (const command_def &def : commands)
        rows.emplace_back(def.usage, def.help);
    // The synopsis in a column, what it does beside it, or below a long one.
    const size_t column = std::string_view("disconnect NAME OUT NAME2 [IN]  ").size();
    std::vector<std::string> lines;
    for (const auto &[usage, help] : rows) {
        if (usage.size() < column) {
            lines.push_back(usage + std::string(column - usage.size(), ' ') + help);
        } else {
            lines.push_back(usage);
            lines.push_back(std::string(column, ' ') + help);
        }
    }
    return lines;
}

std::string command_atom_text(const kel_atom &a) {
    return kel::atoms_to_text(std::span<const kel_atom>(&a, 1));
}

std::string command_name_text(const kel_atom &a) {
    // The quotes the writer adds are for reading back, not part of the name.
    return is_symbol(a) ? std::string(symbol_text(a)) : command_atom_text(a);
}

void command_run(cli_state &cli, std::span<const kel_atom> atoms, const block_t &block) {
    const kel_atom &first = atoms.front();
    if (!is_symbol(first))
        return trace_host_error(cli, "unknown command " + command_atom_text(first));
    std::string_view word = symbol_text(first);
    if (const command_def *def = command_find(word))
        return def->run(cli, atoms.subspan(1), block);
    if (!kel::box_find(word))
        return trace_host_error(cli, "unknown command or box " + std::string(word));
    send_pieces(cli, word, atoms.subspan(1));
}
