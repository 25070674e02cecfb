// text_fuzz.cpp -- the host's tokenizer and writer.
//
// Promise checked: every text the writer makes reads back as the atoms it
// was made from, and the module's ways in (readatom, binbuf_text,
// binbuf_totext) agree with the driver's (text_to_atoms, atoms_to_text).
//
// The first byte of an input picks how the rest is taken:
//   even: as text. It is read into atoms, which must survive a write and a
//         read; writing the atoms read back gives the same text again.
//   odd:  as atoms, coded one by one (a type byte, then a 4-byte value or
//         a length byte and a symbol's text), so the writer also meets
//         atoms that no text read makes: symbols that look like numbers,
//         hold blanks, quotes or a byte-order mark, and floats of every bit
//         pattern.
//
// The text form has no number for not-a-number: such a float comes back as
// the symbol it is written as. Dollars are written as $N, so only those of
// N >= 0 are made.
#include "support.h"

#include "kel_driver.h"

#include <cmath>
#include <cstring>

namespace {

// Decodes the atom form of an input; semicolons and commas included.
std::vector<kel_atom> atoms_decode(std::span<const uint8_t> in) {
    std::vector<kel_atom> out;
    size_t at = 0;
    auto u32 = [&](uint32_t *v) {
        if (in.size() - at < 4)
            return false;
        std::memcpy(v, in.data() + at, 4);
        at += 4;
        return true;
    };
    while (at < in.size()) {
        uint8_t t = in[at++];
        uint32_t v = 0;
        switch (t % 6) {
        case 0:
            if (!u32(&v))
                return out;
            out.push_back(kel::atom_int(static_cast<int32_t>(v)));
            break;
        case 1: {
            if (!u32(&v))
                return out;
            float f;
            std::memcpy(&f, &v, sizeof f);
            kel_atom a;
            a.a_type = KEL_FLOAT;
            a.a_w.w_float = f;
            out.push_back(a);
            break;
        }
        case 2: {
            if (at >= in.size())
                return out;
            size_t want = in[at++];
            size_t n = std::min(want, in.size() - at);
            std::string text(reinterpret_cast<const char *>(in.data() + at), n);
            at += n;
            std::erase(text, '\0'); // a symbol's text is a C string
            out.push_back(kel::atom_sym(text));
            break;
        }
        case 3: {
            if (!u32(&v))
                return out;
            kel_atom a;
            a.a_type = KEL_DOLLAR;
            a.a_w.w_long = static_cast<int32_t>(v & 0x7fffffffu);
            out.push_back(a);
            break;
        }
        case 4:
        case 5: {
            kel_atom a;
            a.a_type = t % 6 == 4 ? KEL_SEMI : KEL_COMMA;
            a.a_w.w_long = 0;
            out.push_back(a);
            break;
        }
        }
    }
    return out;
}

std::string atoms_describe(std::span<const kel_atom> atoms) {
    std::string s;
    for (const kel_atom &a : atoms)
        s += "  " + fuzz::atom_describe(a) + "\n";
    return s;
}

// Whether `back` is what the text form makes of `was`: the same atom, or
// for a not-a-number float the symbol it is written as.
bool atom_survives(const kel_atom &was, const kel_atom &back) {
    if (fuzz::atom_same(was, back))
        return true;
    if (was.a_type != KEL_FLOAT || back.a_type != KEL_SYMBOL)
        return false;
    if (std::isnan(was.a_w.w_float)) {
        return kel::atoms_to_text({&was, 1}) == back.a_w.w_sym->s_name;
    }
    return false;
}

[[noreturn]] void report(const char *what, std::span<const kel_atom> was, const std::string &text,
                         std::span<const kel_atom> back) {
    fuzz::fail(std::string(what) + "\natoms:\n" + atoms_describe(was) + "text:\n" + text +
               "\nread back:\n" + atoms_describe(back));
}

// The module's tokenizer entry: readatom over a handle holding the text.
std::vector<kel_atom> atoms_by_readatom(const std::string &text) {
    std::vector<kel_atom> out;
    kel_handle h = sysmem_newhandle(static_cast<long>(text.size()));
    if (!h)
        fuzz::fail("no handle for the text");
    std::memcpy(*h, text.data(), text.size());
    long pos = 0;
    char scratch[KEL_NAME_CHARS];
    kel_atom a;
    while (readatom(scratch, h, &pos, static_cast<long>(text.size()), &a))
        out.push_back(a);
    sysmem_freehandle(h);
    return out;
}

// The module's writer entry: binbuf_text then binbuf_totext.
std::string text_by_binbuf(const std::string &text) {
    void *bb = binbuf_new();
    kel_handle in = sysmem_newhandle(static_cast<long>(text.size()));
    kel_handle out = sysmem_newhandle(0);
    if (!bb || !in || !out)
        fuzz::fail("no buffer or handle");
    std::memcpy(*in, text.data(), text.size());
    long length = -1;
    if (binbuf_text(bb, in, static_cast<long>(text.size())) != 0 || binbuf_totext(bb, out, &length) != 0)
        fuzz::fail("binbuf_text or binbuf_totext failed on:\n" + text);
    std::string result(*out, static_cast<size_t>(length));
    sysmem_freehandle(in);
    sysmem_freehandle(out);
    freeobject(static_cast<kel_object *>(bb));
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    std::span<const uint8_t> rest(data + 1, size - 1);
    std::vector<kel_atom> was;
    if (data[0] % 2 == 0)
        was = kel::text_to_atoms(std::string_view(reinterpret_cast<const char *>(rest.data()), rest.size()));
    else
        was = atoms_decode(rest);

    std::string text = kel::atoms_to_text(was);
    std::vector<kel_atom> back = kel::text_to_atoms(text);
    if (back.size() != was.size())
        report("the text reads back as another number of atoms", was, text, back);
    for (size_t i = 0; i < was.size(); i++)
        if (!atom_survives(was[i], back[i]))
            report(("atom " + std::to_string(i) + " does not read back").c_str(), was, text, back);
    if (kel::atoms_to_text(back) != text)
        report("writing what was read back gives another text", was, text, back);

    std::vector<kel_atom> by_module = atoms_by_readatom(text);
    if (by_module.size() != back.size() ||
        !std::equal(back.begin(), back.end(), by_module.begin(), fuzz::atom_same))
        report("readatom reads the text otherwise", back, text, by_module);
    if (text_by_binbuf(text) != text)
        report("binbuf_text and binbuf_totext give another text", back, text, by_module);
    return 0;
}
