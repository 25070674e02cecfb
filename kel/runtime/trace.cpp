// trace.cpp -- the one text form of what a front end hears, one event a line.
//
// Every front end that keeps a trace -- the kel program, the test suites --
// writes its lines with these, so that a trace reads the same wherever it
// was taken and a line seen in one suite can be looked for in another.
// Every line comes escaped (trace_escape): one event is one line, whatever
// the symbols and console lines in it hold.
#include "kel_driver.h"

namespace kel {

std::string trace_box_label(const kel_object *box) {
    std::string_view name = box_name(box);
    if (!name.empty())
        return std::string(name);
    return "(" + std::string(box_class_name(box)) + ")";
}

std::string type_code_text(uint32_t type) {
    std::string text;
    for (size_t i = sizeof type; i-- > 0;)
        text += static_cast<char>(type >> (i * 8) & 0xFF);
    return text;
}

std::string trace_outlet_line(const kel_object *box, long outlet, kel_symbol *sel,
                              std::span<const kel_atom> atoms) {
    return trace_escape(trace_box_label(box) + "." + std::to_string(outlet) + ": " +
                        message_to_text(sel, atoms));
}

std::string trace_console_line(bool is_error, std::string_view line) {
    return trace_escape(std::string(is_error ? "error: " : "post: ") + std::string(line));
}

std::string trace_dialog_line(std::string_view kind, std::span<const uint32_t> types,
                              const std::optional<dialog_answer> &answer) {
    std::string line = "dialog: " + std::string(kind);
    for (uint32_t t : types)
        line += " " + type_code_text(t);
    line += " -> " + (answer ? answer->file : std::string("cancel"));
    return trace_escape(line);
}

std::string trace_window_line(int window, std::string_view event) {
    return trace_escape("window " + std::to_string(window) + ": " + std::string(event));
}

std::string trace_question_line(int window, std::string_view prompt, short answer) {
    return trace_window_line(window, "ask " + std::string(prompt) + " -> " + std::to_string(answer));
}

std::vector<std::string> trace_window_text_lines(int window, std::string_view text) {
    std::vector<std::string> lines{trace_window_line(window, "text")};
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(trace_window_line(window, "| " + std::string(line)));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string trace_patcher_line(const patcher *p) {
    return trace_escape("patcher " + std::string(patcher_name(p)) + ": modified");
}

std::string trace_inspector_line(const kel_object *box) {
    return trace_escape("inspector: " + trace_box_label(box) + " " + std::string(box_class_name(box)));
}

} // namespace kel
