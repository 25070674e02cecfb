// binbuf_file.cpp -- message buffers to and from files: binbuf_read,
// binbuf_write and the binary form.
//
// A buffer is written either as the text binbuf_totext gives (form 0) or in
// the binary form (forms 1 and 2, which write the same bytes); either is
// made a piece at a time while it is written, never whole in memory.
// Reading takes the whole file and tells the two apart by the binary
// form's magic; anything else is text and goes through the host's one
// tokenizer.
//
// The binary form, all numbers little-endian:
//
//   magic    8 bytes   'k' 'e' 'l' 'b' 0x00 0x0D 0x0A 0x1A
//   version  2 bytes   1
//   reserved 2 bytes   0
//   count    4 bytes   number of atoms
//   atoms    count times: a type byte (the atom type code), then
//              int, float, dollar:  4 bytes (a float as its IEEE bits)
//              symbol:              4-byte length, then that many bytes
//              semicolon, comma:    nothing
//
// The NUL and line-end bytes of the magic make a text file, or one mangled
// by a line-end conversion, fail the magic test. A file is read only as a
// whole: the decoder checks the count against the bytes left (every atom
// takes at least its type byte, so a hostile count cannot force a large
// allocation), each symbol's length against the bytes left, every type
// code, that symbols hold no NUL, that no dollar argument is negative
// (text can't carry one), and that nothing follows the last atom.
// Only when all of that holds does the buffer's content change.
#include "kel_driver.h"
#include "runtime/atom_text.h"
#include "runtime/binbuf.h"
#include "runtime/files.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kel {
namespace {

// How much text binbuf_write makes before it writes it out.
constexpr size_t write_piece_bytes = size_t(1) << 16;

constexpr unsigned char binform_magic[] = {'k', 'e', 'l', 'b', 0x00, 0x0D, 0x0A, 0x1A};
constexpr uint16_t binform_version = 1;
constexpr size_t binform_header_size =
    sizeof binform_magic + sizeof(uint16_t) + sizeof(uint16_t) + sizeof(uint32_t);

void put_u16(std::string *out, uint16_t v) {
    for (size_t i = 0; i < sizeof v; i++)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u32(std::string *out, uint32_t v) {
    for (size_t i = 0; i < sizeof v; i++)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A cursor over the file's bytes; every take checks what is left.
struct binform_reader {
    std::string_view bytes;
    size_t at = 0;

    size_t left() const { return bytes.size() - at; }

    bool take_u8(uint8_t *v) {
        if (left() < sizeof *v)
            return false;
        *v = static_cast<uint8_t>(bytes[at++]);
        return true;
    }
    bool take_u16(uint16_t *v) {
        if (left() < sizeof *v)
            return false;
        uint16_t r = 0;
        for (size_t i = 0; i < sizeof r; i++)
            r = static_cast<uint16_t>(r | (static_cast<uint8_t>(bytes[at + i]) << (8 * i)));
        at += sizeof r;
        *v = r;
        return true;
    }
    bool take_u32(uint32_t *v) {
        if (left() < sizeof *v)
            return false;
        uint32_t r = 0;
        for (size_t i = 0; i < sizeof r; i++)
            r |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
        at += sizeof r;
        *v = r;
        return true;
    }
};

} // namespace

// The magic test alone; the rest is checked by binform_decode.
bool binform_is(std::string_view bytes) {
    return bytes.size() >= sizeof binform_magic &&
           std::memcmp(bytes.data(), binform_magic, sizeof binform_magic) == 0;
}

// See files.h: every atom one the form holds, and no more of them or no
// longer a symbol than its 32-bit counts can say.
bool binform_check(std::span<const kel_atom> atoms, std::string *why) {
    if (atoms.size() > UINT32_MAX) {
        *why = "too many atoms";
        return false;
    }
    for (const kel_atom &a : atoms) {
        switch (a.a_type) {
        case KEL_INT:
        case KEL_DOLLAR:
        case KEL_FLOAT:
        case KEL_SEMI:
        case KEL_COMMA:
            break;
        case KEL_SYMBOL: {
            kel_symbol *sym = a.a_w.w_sym;
            if (std::strlen((sym && sym->s_name) ? sym->s_name : "") > UINT32_MAX) {
                *why = "symbol too long";
                return false;
            }
            break;
        }
        default:
            *why = "an atom of type " + std::to_string(a.a_type) + " can't be written";
            return false;
        }
    }
    return true;
}

namespace {

void binform_header_put(std::string *out, size_t count) {
    out->append(reinterpret_cast<const char *>(binform_magic), sizeof binform_magic);
    put_u16(out, binform_version);
    put_u16(out, 0);
    put_u32(out, static_cast<uint32_t>(count));
}

// Appends one atom that binform_check let pass.
void binform_atom_put(std::string *out, const kel_atom &a) {
    int16_t type = a.a_type;
    out->push_back(static_cast<char>(type));
    switch (type) {
    case KEL_INT:
    case KEL_DOLLAR:
        put_u32(out, static_cast<uint32_t>(a.a_w.w_long));
        break;
    case KEL_FLOAT: {
        // Bits copied through memory, never through a float register.
        kel_word w = a.a_w;
        uint32_t bits;
        static_assert(sizeof bits == sizeof w.w_float);
        std::memcpy(&bits, &w.w_float, sizeof bits);
        put_u32(out, bits);
        break;
    }
    case KEL_SYMBOL: {
        kel_symbol *sym = a.a_w.w_sym;
        const char *text = (sym && sym->s_name) ? sym->s_name : "";
        size_t n = std::strlen(text);
        put_u32(out, static_cast<uint32_t>(n));
        out->append(text, n);
        break;
    }
    default: // semicolon, comma: the type byte alone
        break;
    }
}

} // namespace

// See files.h: the header with the first piece, then atoms until the piece
// reaches `limit` bytes (at least one atom a call while any are left).
size_t binform_encode_piece(std::span<const kel_atom> atoms, size_t from, std::string &out,
                            size_t limit) {
    if (from == 0)
        binform_header_put(&out, atoms.size());
    size_t i = from;
    do {
        if (i < atoms.size())
            binform_atom_put(&out, atoms[i++]);
    } while (i < atoms.size() && out.size() < limit);
    return i;
}

namespace {

// Reads and checks the header; *count receives the atom count. False with
// why when the header is not one this version reads.
bool binform_header_take(binform_reader &r, uint32_t *count, std::string *why) {
    uint16_t version = 0, reserved = 0;
    r.take_u16(&version);
    r.take_u16(&reserved);
    r.take_u32(count);
    if (version != binform_version) {
        *why = "version " + std::to_string(version) + " is not known";
        return false;
    }
    if (reserved != 0) {
        *why = "bad header";
        return false;
    }
    if (*count > r.left()) { // each atom takes at least its type byte
        *why = "atom count larger than the file";
        return false;
    }
    return true;
}

// Reads and checks one atom. A symbol's text is checked and passed over,
// its atom left without a symbol (binform_symbols_make makes it later).
// False with why when the atom is not sound.
bool binform_atom_take(binform_reader &r, kel_atom *a, std::string *why) {
    uint8_t type = 0;
    if (!r.take_u8(&type)) {
        *why = "cut short";
        return false;
    }
    a->a_type = static_cast<int16_t>(type);
    a->a_w.w_long = 0;
    uint32_t v = 0;
    switch (type) {
    case KEL_INT:
    case KEL_DOLLAR:
        if (!r.take_u32(&v)) {
            *why = "cut short";
            return false;
        }
        a->a_w.w_long = static_cast<int32_t>(v);
        // $-3 has no text form ("$-3" reads back as a symbol).
        if (type == KEL_DOLLAR && a->a_w.w_long < 0) {
            *why = "negative dollar argument";
            return false;
        }
        return true;
    case KEL_FLOAT: {
        if (!r.take_u32(&v)) {
            *why = "cut short";
            return false;
        }
        kel_word w;
        std::memset(&w, 0, sizeof w);
        std::memcpy(&w.w_float, &v, sizeof v);
        a->a_w = w;
        return true;
    }
    case KEL_SYMBOL: {
        if (!r.take_u32(&v) || v > r.left()) {
            *why = "symbol cut short";
            return false;
        }
        if (r.bytes.substr(r.at, v).find('\0') != std::string_view::npos) {
            *why = "symbol holds a zero byte";
            return false;
        }
        r.at += v;
        return true;
    }
    case KEL_SEMI:
    case KEL_COMMA:
        return true;
    default:
        *why = "unknown atom type " + std::to_string(type);
        return false;
    }
}

// The second pass, over a file found sound: makes the symbols of its
// symbol atoms. Symbols are never freed, so making them only for accepted
// files keeps a stream of hostile files from filling the symbol table.
void binform_symbols_make(std::string_view bytes, std::vector<kel_atom> &atoms) {
    binform_reader again{bytes, binform_header_size};
    for (kel_atom &a : atoms) {
        uint8_t type = 0;
        uint32_t v = 0;
        again.take_u8(&type);
        if (type == KEL_SYMBOL) {
            again.take_u32(&v);
            a.a_w.w_sym = symbol_intern(bytes.substr(again.at, v)); // checked: no NUL
            again.at += v;
        } else if (type != KEL_SEMI && type != KEL_COMMA) {
            again.take_u32(&v);
        }
    }
}

} // namespace

// See files.h: a first pass checks everything, a second makes symbols.
bool binform_decode(std::string_view bytes, std::vector<kel_atom> *atoms, std::string *why) {
    if (!binform_is(bytes)) {
        *why = "not in the binary form";
        return false;
    }
    if (bytes.size() < binform_header_size) {
        *why = "header cut short";
        return false;
    }
    binform_reader r{bytes, sizeof binform_magic};
    uint32_t count = 0;
    if (!binform_header_take(r, &count, why))
        return false;
    std::vector<kel_atom> got(count);
    for (kel_atom &a : got)
        if (!binform_atom_take(r, &a, why))
            return false;
    if (r.left() != 0) {
        *why = "bytes after the last atom";
        return false;
    }
    binform_symbols_make(bytes, got);
    *atoms = std::move(got);
    return true;
}

// Lines count the text's line feeds up to each atom's last character.
bool file_read_messages(const std::string &file, std::vector<kel_atom> *atoms,
                        std::vector<long> *lines, std::string *why) {
    std::string bytes;
    if (!file_read_all(file, &bytes, why))
        return false;
    if (binform_is(bytes)) {
        std::string detail;
        if (!binform_decode(bytes, atoms, &detail)) {
            *why = file + ": " + detail;
            return false;
        }
        long record = 1;
        for (const kel_atom &a : *atoms) {
            lines->push_back(record);
            if (a.a_type == KEL_SEMI)
                record++;
        }
        return true;
    }
    std::string_view text(bytes);
    size_t pos = 0, counted = 0;
    long line = 1;
    kel_atom a;
    while (text_read_atom(text, pos, a, nullptr)) {
        size_t end = std::min(pos, text.size());
        size_t last = end > counted ? end - 1 : counted;
        for (; counted < last; counted++)
            if (text[counted] == '\n')
                line++;
        atoms->push_back(a);
        lines->push_back(line);
    }
    return true;
}

} // namespace kel

using namespace kel;

// Reads a text or binary file into the buffer; on any failure the buffer
// keeps its atoms and the result is nonzero. Silent: the caller reports.
short binbuf_read(void *bb, const char *name, short path, short binary) {
    (void)binary; // the file's magic decides, not the caller
    if (!is_binbuf(bb))
        return 1;
    return memory_guard(nullptr, short(KEL_NO_MEMORY), [&]() -> short {
        std::string full = path_join(name, path);
        if (full.empty())
            return 1;
        std::string bytes, why;
        if (!file_read_all(full, &bytes, &why))
            return 1;
        std::vector<kel_atom> atoms;
        if (!binform_is(bytes))
            atoms = text_atoms(bytes);
        else if (!binform_decode(bytes, &atoms, &why))
            return 1;
        binbuf_atoms(bb) = std::move(atoms);
        return 0;
    });
}

namespace {
short binbuf_write_whole(void *bb, const char *name, short path, short form);
}

// Writes the buffer atomically: form 0 as its text, 1 and 2 in the binary
// form. Nonzero on failure, with the old file left whole and an error line,
// since callers may not look at the result.
short binbuf_write(void *bb, const char *name, short path, short form) {
    if (!is_binbuf(bb))
        return 1;
    if (binbuf_broken(bb)) {
        error("kel: can't write %.*s: out of memory for its contents", KEL_NAME_CHARS - 1, name ? name : "");
        return 1;
    }
    return memory_guard("binbuf_write", short(1), [&] { return binbuf_write_whole(bb, name, path, form); });
}

namespace {

short binbuf_write_whole(void *bb, const char *name, short path, short form) {
    std::string full = path_join(name, path);
    if (full.empty()) {
        // The name may not end within its buffer: print no more of it.
        int shown = name ? static_cast<int>(strnlen(name, KEL_NAME_CHARS - 1)) : 0;
        error("kel: can't write %.*s: bad name or path", shown, name ? name : "");
        return 1;
    }
    // The file's bytes are made a piece at a time as they are written:
    // form 0 binbuf_totext's text, forms 1 and 2 binform_encode_piece's bytes,
    // whose atoms are checked first so that a refused one writes nothing.
    std::span<const kel_atom> atoms = binbuf_atoms(bb);
    std::string why;
    size_t at = 0;
    bool space_due = false;
    file_pieces next;
    if (form == 0) {
        next = [&](std::string &piece) {
            at = atoms_to_text_piece(atoms, at, space_due, piece, write_piece_bytes);
            return at < atoms.size();
        };
    } else if (form == 1 || form == 2) {
        if (!binform_check(atoms, &why)) {
            error("kel: can't write %s: %s", name, why.c_str());
            return 1;
        }
        next = [&](std::string &piece) {
            at = binform_encode_piece(atoms, at, piece, write_piece_bytes);
            return at < atoms.size();
        };
    } else {
        error("kel: can't write %s: no file form %d", name, form);
        return 1;
    }
    if (!file_write_atomic(full, next, &why)) {
        error("kel: can't write %s: %s", name, why.c_str());
        return 1;
    }
    file_unsynced_line(name, why);
    return 0;
}

} // namespace
