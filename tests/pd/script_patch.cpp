// script_patch.cpp -- the driver patch of a kel trace script.
//
// The patch holds fixed objects first: 0 [loadbang], 1 [r kel-echo], 2
// [print echo]; then four for each message box ([r kel-NAME], [list append
// 0 ...], the box, [print msg.NAME]); then a [delay 1] and a message per
// line, and a last pair that quits Pd. The loadbang starts the chain of
// delays. The boxes the lines make come after all of these, in the order
// made, two for each vark box (the box, then its [r kel-NAME]).
//
// Object numbers of those boxes depend on how many lines there are, so a
// line's message is kept with marks, @Dn@ for the nth object the lines
// make and @Sn@ for the nth object after the fixed three, and the marks
// are resolved once every line has been read.
#include "script_patch.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool refuse(std::string *why, const char *reason) {
    *why = reason;
    return false;
}

// The words of a command, cut at runs of blanks.
std::vector<std::string> words_of(const std::string &s) {
    std::vector<std::string> w;
    std::istringstream in(s);
    for (std::string word; in >> word;)
        w.push_back(word);
    return w;
}

// What follows the first `n` words of `s` and the blanks after them.
std::string after_words(const std::string &s, int n) {
    size_t i = 0;
    while (i < s.size() && is_blank(s[i]))
        i++;
    for (int k = 0; k < n; k++) {
        while (i < s.size() && !is_blank(s[i]))
            i++;
        while (i < s.size() && is_blank(s[i]))
            i++;
    }
    return s.substr(i);
}

// Each comma escaped for a Pd message, blanks round it.
std::string escape_commas(const std::string &s) {
    std::string out;
    for (char c : s)
        out += c == ',' ? std::string(" \\, ") : std::string(1, c);
    return out;
}

std::string escape_dollars(const std::string &s) {
    std::string out;
    for (char c : s)
        out += c == '$' ? std::string("\\$") : std::string(1, c);
    return out;
}

bool holds_any(const std::string &s, const char *chars) { return s.find_first_of(chars) != std::string::npos; }

// Skipped: blank lines and lines whose first non-blank character is '#'.
bool line_is_skipped(const std::string &line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        i++;
    return i == line.size() || line[i] == '#';
}

// The marks of a line's message resolved to object numbers.
std::string resolve(const std::string &text, int first) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = std::string::npos;
        if (text[i] == '@' && i + 1 < text.size() && (text[i + 1] == 'D' || text[i + 1] == 'S')) {
            size_t j = i + 2;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9')
                j++;
            if (j > i + 2 && j < text.size() && text[j] == '@')
                end = j;
        }
        if (end == std::string::npos) {
            out += text[i++];
            continue;
        }
        int k = std::stoi(text.substr(i + 2, end - i - 2));
        out += std::to_string(text[i + 1] == 'D' ? first + k : 3 + k);
        i = end + 1;
    }
    return out;
}

struct reader {
    std::map<std::string, int> vark_at; // box name -> first of its two objects among those the lines make
    std::map<std::string, int> msg_at;  // box name -> first of its four objects after the fixed three
    std::vector<std::string> msg_text;
    std::vector<std::string> lines;     // each line's message, marked
    int made = 0;                       // objects the lines make
    script_patch *out;

    bool known(const std::string &b) const { return vark_at.count(b) || msg_at.count(b); }
    std::string inlet(const std::string &b) const {
        return vark_at.count(b) ? "@D" + std::to_string(vark_at.at(b)) + "@"
                                : "@S" + std::to_string(msg_at.at(b) + 1) + "@";
    }
    std::string outlet(const std::string &b) const {
        return vark_at.count(b) ? "@D" + std::to_string(vark_at.at(b)) + "@"
                                : "@S" + std::to_string(msg_at.at(b) + 2) + "@";
    }

    // One command of a line, its message added to *text; false and *why
    // when Pd cannot play it.
    bool command(const std::string &cmd, std::string *text, std::string *why) {
        std::vector<std::string> w = words_of(cmd);
        if (w.empty())
            return true;
        w.resize(std::max<size_t>(w.size(), 5));
        std::string rest = after_words(cmd, 1);
        bool is_new = w[0] == "new";
        if (!is_new && w[0] != "echo" && holds_any(rest, "\"$"))
            return refuse(why, "not for Pd");
        if (is_new && w[2] == "vark") {
            if (known(w[1]))
                return refuse(why, "a box made twice");
            if (holds_any(rest, "\"$"))
                return refuse(why, "not for Pd");
            int at = made;
            vark_at[w[1]] = at;
            std::string y = std::to_string(10 + 25 * at);
            *text += " \\; pd-drv.pd obj 300 " + y + " vark " + escape_commas(after_words(cmd, 3));
            *text += " \\; pd-drv.pd obj 500 " + y + " r kel-" + w[1];
            *text += " \\; pd-drv.pd connect @D" + std::to_string(at + 1) + "@ 0 @D" + std::to_string(at) + "@ 0";
            out->boxes.push_back(w[1]);
            made += 2;
        } else if (is_new && w[2] == "msg") {
            if (known(w[1]))
                return refuse(why, "a box made twice");
            if (holds_any(rest, "\""))
                return refuse(why, "not for Pd");
            msg_at[w[1]] = 4 * static_cast<int>(out->msgs.size());
            msg_text.push_back(escape_commas(escape_dollars(after_words(cmd, 3))));
            out->msgs.push_back(w[1]);
        } else if (w[0] == "echo") {
            if (holds_any(rest, "$"))
                return refuse(why, "not for Pd");
            *text += " \\; kel-echo " + (rest.empty() ? std::string("bang") : escape_commas(rest));
        } else if (w[0] == "connect" || w[0] == "disconnect") {
            if (words_of(cmd).size() != 5 || !known(w[1]) || !known(w[3]))
                return refuse(why, "not for Pd");
            *text += " \\; pd-drv.pd " + w[0] + " " + outlet(w[1]) + " " + w[2] + " " + inlet(w[3]) + " " + w[4];
        } else if (known(w[0])) {
            *text += " \\; kel-" + w[0] + " " + (rest.empty() ? std::string("bang") : escape_commas(rest));
        } else {
            return refuse(why, "not for Pd");
        }
        return true;
    }

    bool line(const std::string &line, std::string *why) {
        if (line_is_skipped(line))
            return true;
        if (holds_any(line, "\\"))
            return refuse(why, "not for Pd");
        std::string text;
        size_t start = 0;
        for (size_t i = 0; i <= line.size(); i++) {
            if (i < line.size() && line[i] != ';')
                continue;
            if (!command(line.substr(start, i - start), &text, why))
                return false;
            start = i + 1;
        }
        lines.push_back(text);
        return true;
    }

    void write_patch() {
        std::string &p = out->patch;
        const int msgs = static_cast<int>(out->msgs.size());
        const int n = static_cast<int>(lines.size());
        const int chain = 3 + 4 * msgs;     // the first [delay 1]
        const int first = chain + 2 * n + 2; // the first object a line makes
        p += "#N canvas 0 50 700 500 12;\n";
        p += "#X obj 10 10 loadbang;\n";
        p += "#X obj 10 40 r kel-echo;\n";
        p += "#X obj 10 70 print echo;\n";
        for (size_t i = 0; i < out->msgs.size(); i++) {
            std::string y = std::to_string(100 + 25 * i);
            p += "#X obj 600 " + y + " r kel-" + out->msgs[i] + ";\n";
            p += "#X obj 700 " + y + " list append 0 0 0 0 0 0 0 0 0;\n";
            p += "#X msg 900 " + y + " " + msg_text[i] + ";\n";
            p += "#X obj 1100 " + y + " print msg." + out->msgs[i] + ";\n";
        }
        for (size_t i = 0; i < lines.size(); i++) {
            std::string y = std::to_string(10 + 25 * (i + 1));
            p += "#X obj 100 " + y + " delay 1;\n";
            p += "#X msg 100 " + y + " " + resolve(lines[i], first) + ";\n";
        }
        std::string y = std::to_string(10 + 25 * (n + 1));
        p += "#X obj 100 " + y + " delay 1;\n";
        p += "#X msg 100 " + y + " \\; pd quit;\n";
        p += "#X connect 1 0 2 0;\n";
        auto connect = [&p](int from, int to) {
            p += "#X connect " + std::to_string(from) + " 0 " + std::to_string(to) + " 0;\n";
        };
        for (int i = 0; i < msgs; i++) {
            int b = 3 + 4 * i;
            connect(b, b + 1);
            connect(b + 1, b + 2);
            connect(b + 2, b + 3);
        }
        int prev = 0;
        for (int i = 1; i <= n + 1; i++) {
            int d = chain + 2 * (i - 1);
            connect(prev, d);
            connect(d, d + 1);
            prev = d;
        }
    }
};

} // namespace

bool script_patch_make(const std::string &script, script_patch *out, std::string *why) {
    *out = script_patch{};
    reader r;
    r.out = out;
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);) {
        if (!r.line(line, why)) {
            *why += ": " + line;
            *out = script_patch{};
            return false;
        }
    }
    r.write_patch();
    return true;
}
