// atom_text.cpp -- the one tokenizer and the one writer of atoms as text.
//
// Reading. White space (space, tab, CR, LF, FF, VT) separates atoms; a
// UTF-8 byte-order mark at the very start is skipped. An unescaped `;` or
// `,` is an atom of its own, even inside a word. `\` makes the next byte an
// ordinary character; `"` opens a quoted run that lasts to the next
// unescaped `"` (or the end of the text) in which white space, `,` and `;`
// are ordinary. A token with a quote or an escape in it is always a symbol.
// Otherwise: `$` and digits is a dollar atom (a symbol when the number does
// not fit in 32 bits); an optional `-` and digits an integer when it fits in
// 32 bits, else a float; `-`, digits with a `.` (digits on at least one
// side) and an optional exponent, or digits with an exponent, a float;
// anything else a symbol of the whole token, however long.
//
// NUL bytes: a symbol's text is a C string and cannot hold one, so a NUL
// byte is never part of an atom. Outside quotes it separates atoms as white
// space does; inside quotes or after `\` it is dropped.
//
// Writing. One space between atoms; `,` and `;` follow what stands before
// them directly; a newline follows `;` and a space follows `,`. Integers in
// decimal; floats in the shortest form that reads back as the same 32-bit
// float (std::to_chars), plain for decimal exponents -4 to 15 and in
// printf's %e style otherwise, with a `.` added when the text has no `.`,
// `e`, `n` or `i`; dollars as $N; symbols as they are unless they would not
// read back the same (empty, white space, `,` `;` `"` `\`, the look of a
// number or dollar, or a leading byte-order mark), then in double quotes
// with `"` and `\` escaped. Infinities and not-a-number floats come out as
// inf, -inf and nan and read back as symbols: a 32-bit float text has no
// other way to say them.
#include "runtime/internal.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr char bom[] = "\xEF\xBB\xBF";
constexpr size_t bom_size = sizeof bom - 1;

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!is_digit(c))
            return false;
    return true;
}

// True when s is `-`? digits with a `.` (digits on one side at least) and
// an optional exponent, or digits with an exponent.
bool looks_float(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-')
        i++;
    size_t before = 0, after = 0;
    while (i < s.size() && is_digit(s[i]))
        i++, before++;
    bool dot = false;
    if (i < s.size() && s[i] == '.') {
        dot = true;
        i++;
        while (i < s.size() && is_digit(s[i]))
            i++, after++;
    }
    bool exponent = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            i++;
        size_t digits = 0;
        while (i < s.size() && is_digit(s[i]))
            i++, digits++;
        if (digits == 0)
            return false;
        exponent = true;
    }
    if (i != s.size())
        return false;
    return dot ? before + after > 0 : before > 0 && exponent;
}

// The float a numeric token stands for: nearest 32-bit float; out of range
// gives an infinity or a zero of the token's sign.
float parse_float(std::string_view s) {
    float f = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), f);
    if (r.ec == std::errc())
        return f;
    double d = 0;
    auto rd = std::from_chars(s.data(), s.data() + s.size(), d);
    bool negative = !s.empty() && s[0] == '-';
    if (rd.ec == std::errc())
        return float(d); // IEEE narrowing: a subnormal, or an infinity past the largest float
    // Beyond double's range: the exponent's sign tells overflow from underflow.
    size_t e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    if (tiny)
        return negative ? -0.0f : 0.0f;
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

// Classifies an unquoted, unescaped token into *atom; false when it is a
// symbol.
bool token_number(std::string_view tok, kel_atom *atom) {
    if (tok.size() > 1 && tok[0] == '$' && all_digits(tok.substr(1))) {
        int32_t n = 0;
        auto r = std::from_chars(tok.data() + 1, tok.data() + tok.size(), n);
        if (r.ec != std::errc())
            return false; // too big for a dollar: a symbol
        atom->a_type = KEL_DOLLAR;
        atom->a_w.w_long = n;
        return true;
    }
    std::string_view digits = !tok.empty() && tok[0] == '-' ? tok.substr(1) : tok;
    if (all_digits(digits)) {
        int32_t n = 0;
        auto r = std::from_chars(tok.data(), tok.data() + tok.size(), n);
        if (r.ec == std::errc()) {
            atom->a_type = KEL_INT;
            atom->a_w.w_long = n;
        } else {
            atom->a_type = KEL_FLOAT;
            atom->a_w.w_float = parse_float(tok);
        }
        return true;
    }
    if (looks_float(tok)) {
        atom->a_type = KEL_FLOAT;
        atom->a_w.w_float = parse_float(tok);
        return true;
    }
    return false;
}

// True when a symbol's text must be quoted to read back as itself.
bool symbol_needs_quotes(std::string_view s) {
    if (s.empty())
        return true;
    for (char c : s)
        if (is_separator(c) || c == ',' || c == ';' || c == '"' || c == '\\')
            return true;
    if (s.substr(0, bom_size) == std::string_view(bom, bom_size))
        return true;
    kel_atom probe;
    return token_number(s, &probe);
}

void write_symbol(std::string &out, const kel_symbol *sym) {
    std::string_view s = sym && sym->s_name ? sym->s_name : "";
    if (!symbol_needs_quotes(s)) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void write_float(std::string &out, float f) {
    char buf[64];
    if (!std::isfinite(f)) {
        auto r = std::to_chars(buf, buf + sizeof buf, f);
        out.append(buf, r.ptr);
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view sci(buf, size_t(r.ptr - buf)); // [-]d[.ddd]e(+|-)XX
    size_t e_at = sci.find('e');
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_at + 1);
    if (exp_text[0] == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    std::string text;
    if (exponent >= -4 && exponent <= 15) {
        std::string_view mantissa = sci.substr(0, e_at);
        if (mantissa[0] == '-') {
            text += '-';
            mantissa.remove_prefix(1);
        }
        std::string digits;
        for (char c : mantissa)
            if (c != '.')
                digits += c;
        if (exponent >= 0) {
            size_t whole = size_t(exponent) + 1;
            if (digits.size() <= whole) {
                text += digits;
                text.append(whole - digits.size(), '0');
            } else {
                text += digits.substr(0, whole);
                text += '.';
                text += digits.substr(whole);
            }
        } else {
            text += "0.";
            text.append(size_t(-exponent - 1), '0');
            text += digits;
        }
    } else {
        text.assign(sci);
    }
    if (text.find_first_of(".ein") == std::string::npos)
        text += '.';
    out += text;
}

} // namespace

namespace kel {

bool text_read_atom(std::string_view text, size_t &pos, kel_atom &atom, std::string *token) {
    if (pos == 0 && text.substr(0, bom_size) == std::string_view(bom, bom_size))
        pos = bom_size;
    while (pos < text.size() && is_separator(text[pos]))
        pos++;
    if (pos >= text.size())
        return false;
    char c = text[pos];
    if (c == ';' || c == ',') {
        pos++;
        atom.a_type = c == ';' ? KEL_SEMI : KEL_COMMA;
        atom.a_w.w_long = 0;
        if (token)
            token->assign(1, c);
        return true;
    }
    std::string tok;
    bool literal = false; // quoted or escaped: always a symbol
    while (pos < text.size()) {
        c = text[pos];
        if (is_separator(c) || c == ';' || c == ',')
            break;
        if (c == '\\') {
            literal = true;
            pos++;
            if (pos < text.size()) {
                if (text[pos] != '\0')
                    tok += text[pos];
                pos++;
            } else {
                tok += '\\'; // nothing left to escape: the backslash stands
            }
            continue;
        }
        if (c == '"') {
            literal = true;
            pos++;
            while (pos < text.size() && text[pos] != '"') {
                char q = text[pos];
                if (q == '\\' && pos + 1 < text.size()) {
                    q = text[pos + 1];
                    pos += 2;
                } else {
                    pos++;
                }
                if (q != '\0')
                    tok += q;
            }
            if (pos < text.size())
                pos++; // the closing quote
            continue;
        }
        tok += c;
        pos++;
    }
    if (literal || !token_number(tok, &atom)) {
        atom.a_type = KEL_SYMBOL;
        atom.a_w.w_sym = gensym(tok.c_str());
    }
    if (token)
        *token = std::move(tok);
    return true;
}

void atom_write(std::string &out, const kel_atom &atom) {
    char buf[32];
    switch (atom.a_type) {
    case KEL_INT: {
        auto r = std::to_chars(buf, buf + sizeof buf, int32_t(atom.a_w.w_long));
        out.append(buf, r.ptr);
        break;
    }
    case KEL_FLOAT:
        write_float(out, atom.a_w.w_float);
        break;
    case KEL_SYMBOL:
        write_symbol(out, atom.a_w.w_sym);
        break;
    case KEL_SEMI:
        out += ';';
        break;
    case KEL_COMMA:
        out += ',';
        break;
    case KEL_DOLLAR: {
        out += '$';
        auto r = std::to_chars(buf, buf + sizeof buf, int32_t(atom.a_w.w_long));
        out.append(buf, r.ptr);
        break;
    }
    default:
        break; // no text for other codes
    }
}

std::vector<kel_atom> text_to_atoms(std::string_view text) {
    std::vector<kel_atom> atoms;
    size_t pos = 0;
    kel_atom a;
    while (text_read_atom(text, pos, a, nullptr))
        atoms.push_back(a);
    return atoms;
}

std::string atoms_to_text(std::span<const kel_atom> atoms) {
    std::string out;
    bool space_due = false;
    for (const kel_atom &a : atoms) {
        int16_t t = a.a_type;
        if (t == KEL_SEMI) {
            out += ";\n";
            space_due = false;
        } else if (t == KEL_COMMA) {
            out += ',';
            space_due = true;
        } else {
            if (space_due)
                out += ' ';
            atom_write(out, a);
            space_due = true;
        }
    }
    return out;
}

std::string message_to_text(kel_symbol *sel, std::span<const kel_atom> atoms) {
    std::string out = sel && sel->s_name ? sel->s_name : "";
    if (!atoms.empty()) {
        out += ' ';
        out += atoms_to_text(atoms);
    }
    return out;
}

kel_atom atom_int(long v) {
    kel_atom a;
    a.a_type = KEL_INT;
    a.a_w.w_long = int32_t(v);
    return a;
}

kel_atom atom_float(double v) {
    kel_atom a;
    a.a_type = KEL_FLOAT;
    // IEEE narrowing: rounds to nearest, past the largest float to infinity
    a.a_w.w_float = float(v);
    return a;
}

kel_atom atom_sym(std::string_view text) {
    kel_atom a;
    a.a_type = KEL_SYMBOL;
    a.a_w.w_sym = gensym(std::string(text).c_str());
    return a;
}

} // namespace kel

// Reads the next atom of the handle's text in [*pos, end); see the file
// comment. The token's characters go to scratch (KEL_NAME_CHARS bytes, cut
// to fit, always terminated); the atom is made from the whole token.
extern "C" short readatom(char *scratch, kel_handle text, long *pos, long end, kel_atom *atom) {
    if (scratch)
        scratch[0] = '\0';
    if (!text || !*text || !pos || !atom || *pos < 0 || *pos >= end)
        return 0;
    long size = kel::handle_size(text);
    if (size >= 0 && end > size)
        end = size;
    if (*pos >= end)
        return 0;
    std::string_view sv(*text, size_t(end));
    size_t p = size_t(*pos);
    std::string tok;
    bool got = kel::text_read_atom(sv, p, *atom, &tok);
    *pos = long(p);
    if (got && scratch) {
        size_t n = std::min(tok.size(), size_t(KEL_NAME_CHARS) - 1);
        std::memcpy(scratch, tok.data(), n);
        scratch[n] = '\0';
    }
    return got ? 1 : 0;
}
