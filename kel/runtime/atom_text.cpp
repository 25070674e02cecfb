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
// float (std::to_chars), plain for decimal exponents -4 to 15, where a
// whole number gets a `.` (`3.`) so that it reads back as a float, and in
// scientific form otherwise (those shortest digits, as `1.5e+20`); dollars as $N; symbols as they are unless they would not
// read back the same (empty, white space, `,` `;` `"` `\`, the look of a
// number or dollar, or a leading byte-order mark), then in double quotes
// with `"` and `\` escaped. The infinities come out as 1e+39 and -1e+39,
// numbers past the largest float, which read back as the infinities. A
// not-a-number float has no number form: it comes out as nan (whatever its
// sign and payload) and reads back as the symbol nan.
#include "runtime/atom_text.h"

#include "kel_driver.h"
#include "runtime/memory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr char bom[] = "\xEF\xBB\xBF";
constexpr size_t bom_size = sizeof bom - 1;

constexpr bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '\0';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What a byte does to the tokenizer, read from a table in its hot loops.
enum byte_class : uint8_t { BYTE_PLAIN, BYTE_SEPARATOR, BYTE_DELIMITER, BYTE_SPECIAL };

struct byte_classes {
    byte_class of[std::numeric_limits<unsigned char>::max() + 1];
    constexpr byte_classes() : of() {
        for (int c = 0; c < int(sizeof of); c++) {
            char ch = char(c);
            of[c] = is_separator(ch)              ? BYTE_SEPARATOR
                    : ch == ';' || ch == ','      ? BYTE_DELIMITER
                    : ch == '\\' || ch == '"'     ? BYTE_SPECIAL
                                                  : BYTE_PLAIN;
        }
    }
};
constexpr byte_classes byte_class_table;

byte_class class_of(char c) { return byte_class_table.of[uint8_t(c)]; }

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

// Reads a token of at most nine digits, with or without a `-`, as an
// integer into *atom (no such token leaves 32 bits); false for any other.
bool token_small_int(std::string_view tok, kel_atom *atom) {
    std::string_view digits = !tok.empty() && tok[0] == '-' ? tok.substr(1) : tok;
    if (digits.empty() || digits.size() > size_t(std::numeric_limits<int32_t>::digits10))
        return false;
    int32_t n = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return false;
        n = n * 10 + (c - '0');
    }
    atom->a_type = KEL_INT;
    atom->a_w.w_long = tok[0] == '-' ? -n : n;
    return true;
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
    if (token_small_int(tok, atom))
        return true;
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

// True when c can begin a token that reads as a number or a dollar:
// token_number answers false for any token that starts otherwise.
bool may_start_number(char c) { return is_digit(c) || c == '-' || c == '$' || c == '.'; }

// True when a symbol's text, whose bytes are all plain (no white space,
// `,` `;` `"` `\\` or NUL), must still be quoted to read back as itself:
// it is empty, starts with a byte-order mark or reads as a number.
bool plain_text_needs_quotes(std::string_view s) {
    if (s.empty())
        return true;
    if (s.substr(0, bom_size) == std::string_view(bom, bom_size))
        return true;
    if (!may_start_number(s[0]))
        return false; // most symbols: no need to tokenize them again
    kel_atom probe;
    return token_number(s, &probe);
}

// True when a symbol's text must be quoted to read back as itself.
bool symbol_needs_quotes(std::string_view s) {
    for (char c : s)
        if (class_of(c) != BYTE_PLAIN)
            return true;
    return plain_text_needs_quotes(s);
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

// The exponent of a scientific form "[-]d[.ddd]e(+|-)XX" whose 'e' is at e_at.
int scientific_exponent(std::string_view sci, size_t e_at) {
    int exponent = 0;
    for (size_t i = e_at + 2; i < sci.size(); i++)
        exponent = exponent * 10 + (sci[i] - '0');
    return sci[e_at + 1] == '-' ? -exponent : exponent;
}

// Writes the plain form of mantissa * 10^exponent (-4 <= exponent <= 15)
// at plain: the mantissa's digits with the point moved, and always a
// point, since digits alone would read back as an integer. Returns the
// length; the mantissa holds at most 9 digits (a float's shortest form), so
// the form takes at most 18 bytes.
size_t write_plain(char *plain, std::string_view mantissa, int exponent) {
    size_t n = 0;
    if (mantissa[0] == '-') {
        plain[n++] = '-';
        mantissa.remove_prefix(1);
    }
    char digits[64];
    size_t ndigits = 0;
    for (char c : mantissa)
        if (c != '.')
            digits[ndigits++] = c;
    bool dot = false;
    if (exponent >= 0) {
        size_t whole = size_t(exponent) + 1;
        if (ndigits <= whole) {
            std::memcpy(plain + n, digits, ndigits);
            n += ndigits;
            std::memset(plain + n, '0', whole - ndigits);
            n += whole - ndigits;
        } else {
            std::memcpy(plain + n, digits, whole);
            n += whole;
            plain[n++] = '.';
            std::memcpy(plain + n, digits + whole, ndigits - whole);
            n += ndigits - whole;
            dot = true;
        }
    } else {
        plain[n++] = '0';
        plain[n++] = '.';
        std::memset(plain + n, '0', size_t(-exponent - 1));
        n += size_t(-exponent - 1);
        std::memcpy(plain + n, digits, ndigits);
        n += ndigits;
        dot = true;
    }
    if (!dot)
        plain[n++] = '.';
    return n;
}

// Bytes the text of any atom but a symbol takes at most (a float's
// scientific form is the longest, under 20), with room to spare.
constexpr size_t atom_room = 32;

// Writes f's text at p (atom_room bytes) and returns its end: its shortest
// digits that read back as f, plainly written for exponents -4 to 15 and in
// scientific form past them; NaN as nan and the infinities as 1e+39 and
// -1e+39.
char *float_put(char *p, float f) {
    auto put = [p](std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    };
    if (std::isnan(f))
        return put("nan");
    if (std::isinf(f))
        return put(f > 0 ? "1e+39" : "-1e+39"); // past the largest float, 3.4e+38
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view sci(buf, size_t(r.ptr - buf)); // [-]d[.ddd]e(+|-)XX
    size_t e_at = sci.rfind('e');
    int exponent = scientific_exponent(sci, e_at);
    if (exponent < -4 || exponent > 15)
        return put(sci); // holds an `e`: reads back as a float as it is
    return p + write_plain(p, sci.substr(0, e_at), exponent);
}

// Writes the text of an atom that is not a symbol at p (atom_room bytes)
// and returns its end; a type without text writes nothing.
char *atom_put(char *p, const kel_atom &atom) {
    switch (atom.a_type) {
    case KEL_INT:
        return std::to_chars(p, p + atom_room, int32_t(atom.a_w.w_long)).ptr;
    case KEL_FLOAT:
        return float_put(p, atom.a_w.w_float);
    case KEL_SEMI:
        *p = ';';
        return p + 1;
    case KEL_COMMA:
        *p = ',';
        return p + 1;
    case KEL_DOLLAR:
        *p = '$';
        return std::to_chars(p + 1, p + atom_room, int32_t(atom.a_w.w_long)).ptr;
    default:
        return p; // no text for other codes
    }
}

// The rest of a token that holds a quote or an escape, from pos (at its
// first quote or backslash) to its end: its characters go to `built` with
// the escapes resolved and the quotes taken off; a zero byte is dropped.
// Returns the position after the token.
size_t token_read_literal(std::string_view text, size_t pos, std::string &built) {
    while (pos < text.size()) {
        char c = text[pos];
        if (is_separator(c) || c == ';' || c == ',')
            break;
        if (c == '\\') {
            pos++;
            if (pos < text.size()) {
                if (text[pos] != '\0')
                    built += text[pos];
                pos++;
            } else {
                built += '\\'; // nothing left to escape: the backslash stands
            }
            continue;
        }
        if (c == '"') {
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
                    built += q;
            }
            if (pos < text.size())
                pos++; // the closing quote
            continue;
        }
        built += c;
        pos++;
    }
    return pos;
}

} // namespace

namespace kel {

bool text_read_atom(std::string_view text, size_t &pos, kel_atom &atom, std::string_view *token,
                    std::string *spill) {
    size_t at = pos; // a local: the caller's may alias the text
    if (at == 0 && text.substr(0, bom_size) == std::string_view(bom, bom_size))
        at = bom_size;
    while (at < text.size() && class_of(text[at]) == BYTE_SEPARATOR)
        at++;
    if (at >= text.size()) {
        pos = at;
        return false;
    }
    char c = text[at];
    if (c == ';' || c == ',') {
        if (token)
            *token = text.substr(at, 1);
        pos = at + 1;
        atom.a_type = c == ';' ? KEL_SEMI : KEL_COMMA;
        atom.a_w.w_long = 0;
        return true;
    }
    // Most tokens hold no quote or escape: they are a slice of the text.
    size_t start = at;
    while (at < text.size() && class_of(text[at]) == BYTE_PLAIN)
        at++;
    pos = at;
    std::string_view tok = text.substr(start, pos - start);
    bool literal = false; // quoted or escaped: always a symbol
    std::string own;
    if (pos < text.size() && (text[pos] == '\\' || text[pos] == '"')) {
        std::string &built = spill ? *spill : own;
        built.assign(tok);
        literal = true;
        pos = token_read_literal(text, pos, built);
        tok = built;
    }
    // Small integers are most of a ledger's atoms: tried before the rest.
    // A plain token that cannot start a number is a symbol at once.
    if (literal || !may_start_number(tok[0]) ||
        !(token_small_int(tok, &atom) || token_number(tok, &atom))) {
        atom.a_type = KEL_SYMBOL;
        atom.a_w.w_sym = symbol_intern(tok);
    }
    if (token)
        *token = literal && !spill ? std::string_view() : tok;
    return true;
}

void atom_write(std::string &out, const kel_atom &atom) {
    if (atom.a_type == KEL_SYMBOL) {
        write_symbol(out, atom.a_w.w_sym);
        return;
    }
    char buf[atom_room];
    out.append(buf, atom_put(buf, atom));
}

std::vector<kel_atom> text_to_atoms(std::string_view text) {
    alloc_quiet front_end_work;
    return text_atoms(text);
}

std::vector<kel_atom> text_atoms(std::string_view text) {
    std::vector<kel_atom> atoms;
    size_t pos = 0;
    kel_atom a;
    while (text_read_atom(text, pos, a, nullptr))
        atoms.push_back(a);
    return atoms;
}

// The text goes to a buffer on the stack first and into `out` when that is
// full: most atoms are a few bytes, and a string's append a byte or a
// number at a time costs more than the number's digits.
size_t atoms_to_text_piece(std::span<const kel_atom> atoms, size_t from, bool &space_due,
                           std::string &out, size_t limit) {
    char buf[4096];
    char *p = buf;
    char *const end = buf + sizeof buf;
    size_t i = from;
    for (; i < atoms.size() && out.size() + size_t(p - buf) < limit; i++) {
        if (size_t(end - p) < atom_room + 1) { // the atom and the space before it
            out.append(buf, p);
            p = buf;
        }
        const kel_atom &a = atoms[i];
        int16_t t = a.a_type;
        if (t == KEL_SEMI) {
            *p++ = ';';
            *p++ = '\n';
            space_due = false;
            continue;
        }
        if (t == KEL_COMMA) {
            *p++ = ',';
            space_due = true;
            continue;
        }
        if (space_due)
            *p++ = ' ';
        space_due = true;
        if (t != KEL_SYMBOL) {
            p = atom_put(p, a);
            continue;
        }
        // A symbol: as it is when it needs no quotes (one pass finds its
        // end and any byte that would need them), else write_symbol's way.
        const kel_symbol *sym = a.a_w.w_sym;
        const char *text = sym && sym->s_name ? sym->s_name : "";
        const char *stop = text;
        while (class_of(*stop) == BYTE_PLAIN)
            stop++;
        std::string_view plain(text, size_t(stop - text));
        bool as_it_is = *stop == '\0' && !plain_text_needs_quotes(plain);
        if (as_it_is && plain.size() <= size_t(end - p)) {
            std::memcpy(p, plain.data(), plain.size());
            p += plain.size();
            continue;
        }
        out.append(buf, p);
        p = buf;
        if (as_it_is)
            out += plain;
        else
            write_symbol(out, sym);
    }
    out.append(buf, p);
    return i;
}

std::string atoms_to_text(std::span<const kel_atom> atoms) {
    alloc_quiet front_end_work;
    return atoms_text(atoms);
}

std::string atoms_text(std::span<const kel_atom> atoms) {
    std::string out;
    out.reserve(atoms.size() * sizeof(kel_atom) / 2); // a guess: most atoms are short
    bool space_due = false;
    atoms_to_text_piece(atoms, 0, space_due, out, SIZE_MAX);
    return out;
}

std::string message_to_text(kel_symbol *sel, std::span<const kel_atom> atoms) {
    alloc_quiet front_end_work;
    std::string out;
    if (sel)
        write_symbol(out, sel);
    if (!atoms.empty()) {
        out += ' ';
        out += atoms_to_text(atoms);
    }
    return out;
}

std::string trace_escape(std::string_view line) {
    alloc_quiet front_end_work;
    auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::none_of(line.begin(), line.end(), is_control))
        return std::string(line);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size() + 8);
    for (char c : line) {
        if (!is_control(c)) {
            out += c;
            continue;
        }
        out += '\\';
        if (c == '\n')
            out += 'n';
        else if (c == '\r')
            out += 'r';
        else if (c == '\t')
            out += 't';
        else {
            unsigned char b = static_cast<unsigned char>(c);
            out += 'x';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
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
    a.a_w.w_sym = symbol_intern(text.substr(0, text.find('\0'))); // a symbol ends at a NUL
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
    std::string spill;
    std::string_view tok;
    // Without memory for the atom's symbol nothing is read: *pos stays.
    short got = kel::memory_guard(nullptr, short(KEL_NO_MEMORY),
                                  [&] { return short(kel::text_read_atom(sv, p, *atom, &tok, &spill) ? 1 : 0); });
    if (got == KEL_NO_MEMORY)
        return got;
    *pos = long(p);
    if (got && scratch) {
        size_t n = std::min(tok.size(), size_t(KEL_NAME_CHARS) - 1);
        std::memcpy(scratch, tok.data(), n);
        scratch[n] = '\0';
    }
    return got;
}
