// script.cpp -- reading scripts: lines, comments, blocks, commands.
//
// A script is read line by line. A blank line, or one whose first non-blank
// character is '#' followed by a blank or the line's end, is a comment
// ("#T" is not: it is the patcher symbol). A first line starting with "#!"
// is skipped too, so a script can be made executable.
//
// Every other line goes through the host's tokenizer. Semicolon atoms cut
// it into commands, run in order; when they have all run, the deferred
// queue is pumped until it is empty. So `a read f; a length` shows the
// length before the read happens.
//
// A command `window N type <<TAG` takes the lines that follow, up to a line
// holding TAG alone, as its text; they are read before the line's commands
// run. A block that never ends is a syntax error naming the line of its
// `<<`, and nothing of that line runs.
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr std::string_view block_mark = "<<";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool atom_is_symbol(const kel_atom &a, std::string_view text) {
    return a.a_type == KEL_SYMBOL && text == a.a_w.w_sym->s_name;
}

// The TAG of a command `window N type <<TAG`, which takes a block, else empty.
std::string block_tag(std::span<const kel_atom> cmd) {
    constexpr size_t block_command_atoms = 4;
    if (cmd.size() != block_command_atoms || !atom_is_symbol(cmd[0], "window") ||
        !atom_is_symbol(cmd[2], "type"))
        return {};
    const kel_atom &last = cmd.back();
    if (last.a_type != KEL_SYMBOL)
        return {};
    std::string_view text = last.a_w.w_sym->s_name;
    if (text.size() <= block_mark.size() || text.substr(0, block_mark.size()) != block_mark)
        return {};
    return std::string(text.substr(block_mark.size()));
}

// Reads the block's lines up to TAG alone on a line. False at the end of
// the source without TAG.
bool read_block(line_source &src, const std::string &tag, std::string *text) {
    std::string line;
    while (src.next(line, true)) {
        src.line++;
        if (trim(line) == tag)
            return true;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        *text += line;
        *text += '\n';
    }
    return false;
}

// After a Ctrl-C: the work it stopped says so, and a script run ends.
// False when there was none.
bool interrupt_taken(cli_state &cli) {
    if (!signals_take())
        return false;
    kel::interrupt_settle();
    if (!cli.interactive) {
        cli.quit = true;
        cli.status = signals_status();
    }
    return true;
}

// Runs one line of the source (already counted in src.line).
void run_line(cli_state &cli, line_source &src, const std::string &line) {
    long line_number = src.line;
    std::vector<kel_atom> atoms = kel::text_to_atoms(line);

    // Cut into commands and read the blocks they take, in order.
    struct command {
        std::vector<kel_atom> atoms;
        std::optional<std::string> block;
    };
    std::vector<command> commands;
    command current;
    for (size_t i = 0; i <= atoms.size(); i++) {
        if (i < atoms.size() && atoms[i].a_type != KEL_SEMI) {
            current.atoms.push_back(atoms[i]);
            continue;
        }
        if (!current.atoms.empty())
            commands.push_back(std::move(current));
        current = command{};
    }
    for (command &c : commands) {
        std::string tag = block_tag(c.atoms);
        if (tag.empty())
            continue;
        std::string text;
        if (!read_block(src, tag, &text)) {
            cli.where_name = src.name;
            cli.where_line = line_number;
            trace_host_error(cli, "unterminated <<" + tag + " block");
            return;
        }
        c.atoms.pop_back();
        c.block = std::move(text);
    }

    signals_running(true);
    for (const command &c : commands) {
        cli.where_name = src.name;
        cli.where_line = line_number;
        command_run(cli, c.atoms, c.block);
        if (cli.quit || kel::interrupt_pending())
            break; // what the line's earlier commands queued still runs
    }
    kel::pump();
    signals_running(false);
    interrupt_taken(cli);
}

// run_line for kel's main loop: a line whose own work (kel's, not the
// runtime's, which refuses on its own) runs out of memory ends with a line
// that says so, and the next line runs.
void run_line_guarded(cli_state &cli, line_source &src, const std::string &line) {
    try {
        run_line(cli, src, line);
    } catch (const std::bad_alloc &) {
        signals_running(false);
        trace_out_of_memory(cli, "for a script line; the rest of it did not run");
    } catch (const std::length_error &) {
        signals_running(false);
        trace_out_of_memory(cli, "for a script line; the rest of it did not run");
    }
}

} // namespace

bool script_line_is_comment(std::string_view line) {
    line = trim(line);
    if (line.empty())
        return true;
    return line[0] == '#' && (line.size() == 1 || line[1] == ' ' || line[1] == '\t');
}

void script_run(cli_state &cli, line_source &src) {
    std::string line;
    while (!cli.quit) {
        if (!src.next(line, false)) {
            // A Ctrl-C while a script waits for its next line ends the run.
            interrupt_taken(cli);
            break;
        }
        src.line++;
        if (script_line_is_comment(line))
            continue;
        if (src.line == 1 && line.rfind("#!", 0) == 0)
            continue;
        run_line_guarded(cli, src, line);
    }
    cli.where_name.clear();
}

bool script_run_file(cli_state &cli, const std::string &path) {
    bool from_stdin = path == "-";
    std::string name = from_stdin ? "(stdin)" : path;
    FILE *fp = from_stdin ? stdin : std::fopen(path.c_str(), "r");
    struct stat st;
    int err = 0;
    if (!fp)
        err = errno;
    else if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode))
        err = EISDIR;
    if (err) {
        if (fp && !from_stdin)
            std::fclose(fp);
        if (cli.run_depth == 0)
            cli.where_name.clear(); // `run FILE` names the line that ran it
        trace_host_error(cli, "can't read " + name + ": " + std::strerror(err));
        return false;
    }

    bool read_error = false;
    line_source src;
    src.name = name;
    src.next = [fp, &read_error](std::string &out, bool) {
        char *buf = nullptr;
        size_t cap = 0;
        ssize_t n = getline(&buf, &cap, fp);
        if (n < 0) {
            // A Ctrl-C that stopped the wait is no read error.
            read_error = std::ferror(fp) != 0 && errno != EINTR;
            std::free(buf);
            return false;
        }
        out.assign(buf, static_cast<size_t>(n));
        std::free(buf);
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return true;
    };
    script_run(cli, src);
    if (!from_stdin)
        std::fclose(fp);
    if (read_error) {
        trace_host_error(cli, "error reading " + name + ": " + std::strerror(EIO));
        return false;
    }
    return true;
}
