// binbuf_write and binbuf_read in both forms, the binary form's checks on
// damaged files, and short fuzz runs of the binary reader and the
// tokenizer.
#include "kel_driver.h"
#include "files_fixture.h"
#include "runtime/files.h"
#include "runtime/binbuf.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using files_fixture::files_test;
using files_fixture::read_file;
using files_fixture::write_file;

namespace {

kel_atom atom_of(int16_t type, int32_t v = 0) {
    kel_atom a;
    a.a_type = type;
    a.a_w.w_long = v;
    return a;
}

// Atoms compared by type and exact value bits (symbols by pointer).
bool same_atoms(const std::vector<kel_atom> &x, const std::vector<kel_atom> &y) {
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); i++) {
        if (x[i].a_type != y[i].a_type)
            return false;
        kel_word a = x[i].a_w, b = y[i].a_w;
        switch (x[i].a_type) {
        case KEL_SYMBOL:
            if (a.w_sym != b.w_sym)
                return false;
            break;
        case KEL_FLOAT: // the very bits, so -0 and NaN count
            if (std::memcmp(&a.w_float, &b.w_float, sizeof a.w_float) != 0)
                return false;
            break;
        case KEL_SEMI:
        case KEL_COMMA:
            break;
        default:
            if (a.w_long != b.w_long)
                return false;
        }
    }
    return true;
}

std::vector<kel_atom> buffer_atoms(void *bb) { return kel::binbuf_atoms(bb); }

void *buffer_of(const std::vector<kel_atom> &atoms) {
    void *bb = binbuf_new();
    kel::binbuf_atoms(bb) = atoms;
    return bb;
}

// Atoms that both forms carry: every type, edge values, symbols that the
// text form must quote or escape, UTF-8.
std::vector<kel_atom> sample_atoms() {
    return {
        kel::atom_int(0), kel::atom_int(std::numeric_limits<int32_t>::min()),
        kel::atom_int(std::numeric_limits<int32_t>::max()), kel::atom_float(2.5),
        kel::atom_float(-0.0), kel::atom_float(1e-30), kel::atom_float(3.4e38),
        kel::atom_float(0.1), atom_of(KEL_COMMA), kel::atom_sym("plain"),
        kel::atom_sym(""), kel::atom_sym("two words"), kel::atom_sym("semi;colon"),
        kel::atom_sym("\"quoted\\\""), kel::atom_sym("12"), kel::atom_sym("$1"),
        kel::atom_sym("gr\xC3\xBC\xC3\x9F"), atom_of(KEL_DOLLAR, 3), atom_of(KEL_SEMI),
        kel::atom_sym("end"), atom_of(KEL_SEMI),
    };
}

std::string encoded(const std::vector<kel_atom> &atoms) {
    std::string out, why;
    EXPECT_TRUE(files_fixture::binform_bytes(atoms, &out, &why)) << why;
    return out;
}

TEST_F(files_test, both_forms_read_back_the_same_atoms) {
    const std::vector<kel_atom> atoms = sample_atoms();
    void *bb = buffer_of(atoms);
    for (short form : {short(0), short(1), short(2)}) {
        SCOPED_TRACE(form);
        std::string name = "out" + std::to_string(form);
        ASSERT_EQ(binbuf_write(bb, name.c_str(), path_getdefault(), form), 0);
        void *back = binbuf_new();
        ASSERT_EQ(binbuf_read(back, name.c_str(), path_getdefault(), 1), 0);
        EXPECT_TRUE(same_atoms(buffer_atoms(back), atoms)) << kel::atoms_to_text(buffer_atoms(back));
        freeobject(back);
        // The type follows the form; the search reports it.
        char found[KEL_NAME_CHARS];
        std::strcpy(found, name.c_str());
        short path = 0;
        uint32_t type = 0;
        ASSERT_EQ(locatefile_extended(found, &path, &type, nullptr, 0), 0);
        EXPECT_EQ(type, form == 0 ? KEL_TYPE_TEXT : KEL_TYPE_KELB);
    }
    freeobject(bb);
}

// Form 0 is exactly the buffer's text; the binary form also keeps what the
// text form cannot say.
TEST_F(files_test, text_form_is_the_buffer_text) {
    void *bb = buffer_of(sample_atoms());
    ASSERT_EQ(binbuf_write(bb, "t", path_getdefault(), 0), 0);
    kel_handle h = sysmem_newhandle(0);
    long length = 0;
    ASSERT_EQ(binbuf_totext(bb, h, &length), 0);
    EXPECT_EQ(read_file(dir / "work/t"), std::string(*h, static_cast<size_t>(length)));
    sysmem_freehandle(h);
    freeobject(bb);

    std::vector<kel_atom> odd = {kel::atom_float(std::numeric_limits<float>::infinity()),
                                 kel::atom_float(std::nanf("")), atom_of(KEL_SEMI)};
    bb = buffer_of(odd);
    ASSERT_EQ(binbuf_write(bb, "odd", path_getdefault(), 2), 0);
    void *back = binbuf_new();
    ASSERT_EQ(binbuf_read(back, "odd", path_getdefault(), 1), 0);
    EXPECT_TRUE(same_atoms(buffer_atoms(back), odd));
    freeobject(back);
    freeobject(bb);
}

// A buffer many write pieces long, with every kind of atom at the seams of
// the pieces, in each form: the file is still the buffer's text (form 0)
// or the binary form's bytes made at once (form 2); a write that fails
// half-way leaves the old file whole and no temporary file; and an atom the
// binary form refuses, after many pieces' worth of good ones, writes
// nothing.
TEST_F(files_test, a_long_buffer_is_written_whole_in_pieces_and_fails_whole) {
    std::vector<kel_atom> one = sample_atoms(), atoms;
    while (atoms.size() < 60000)
        atoms.insert(atoms.end(), one.begin(), one.end());
    kel_handle h = sysmem_newhandle(0);
    long length = 0;
    void *bb = buffer_of(atoms);
    ASSERT_EQ(binbuf_totext(bb, h, &length), 0);
    const std::string text(*h, static_cast<size_t>(length));
    sysmem_freehandle(h);
    const std::string binary = encoded(atoms);
    struct {
        short form;
        const std::string &expected;
    } cases[] = {{0, text}, {2, binary}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        ASSERT_GT(c.expected.size(), size_t(4) << 16) << "the file should take several pieces";
        ASSERT_EQ(binbuf_write(bb, "long", path_getdefault(), c.form), 0);
        EXPECT_EQ(read_file(dir / "work/long"), c.expected);

        write_file(dir / "work/long", "old");
        std::string why;
        auto old_file_alone = [&](const std::string &what) {
            EXPECT_EQ(read_file(dir / "work/long"), "old") << what;
            size_t files = 0;
            for (const auto &entry : std::filesystem::directory_iterator(dir / "work"))
                files += entry.is_regular_file() ? 1 : 0;
            EXPECT_EQ(files, 1u) << what << ": a temporary file was left";
        };
        for (const char *kind : {"half", "full", "fsync"}) {
            ASSERT_TRUE(kel::file_faults_set(std::string(kind) + ":long", &why)) << why;
            EXPECT_NE(binbuf_write(bb, "long", path_getdefault(), c.form), 0) << kind;
            old_file_alone(kind);
        }
        ASSERT_TRUE(kel::file_faults_set("", &why));
        if (c.form != 0) {
            void *bad = buffer_of(atoms);
            kel::binbuf_atoms(bad).push_back(atom_of(KEL_NOTHING));
            EXPECT_NE(binbuf_write(bad, "long", path_getdefault(), c.form), 0);
            old_file_alone("an atom the form refuses");
            freeobject(bad);
        }
    }
    freeobject(bb);
}

// Pieces of any size, even smaller than the header or one atom, add up to
// the bytes made at once; each call moves on by at least one atom.
TEST(binform, pieces_of_any_size_make_the_whole_encoding) {
    for (const std::vector<kel_atom> &atoms : {sample_atoms(), std::vector<kel_atom>{}}) {
        for (size_t limit : {size_t(1), size_t(5), size_t(17), size_t(100), SIZE_MAX}) {
            SCOPED_TRACE(limit);
            std::string all, piece;
            size_t at = 0, calls = 0;
            do {
                piece.clear();
                size_t was = at;
                at = kel::binform_encode_piece(atoms, at, piece, limit);
                EXPECT_TRUE(at > was || atoms.empty());
                all += piece;
                calls++;
            } while (at < atoms.size() && calls <= atoms.size());
            EXPECT_EQ(all, encoded(atoms));
        }
    }
}

// Text files are bytes: CR LF is white space, UTF-8 passes, a NUL
// separates atoms as the tokenizer has it.
TEST_F(files_test, text_files_are_read_as_bytes) {
    write_file(dir / "work/crlf", std::string("1 , caf\xC3\xA9 ;\r\n2\0, b ;\r\n", 22));
    void *bb = binbuf_new();
    ASSERT_EQ(binbuf_read(bb, "crlf", path_getdefault(), 0), 0);
    EXPECT_EQ(kel::atoms_to_text(buffer_atoms(bb)), "1, caf\xC3\xA9;\n2, b;\n");
    freeobject(bb);
}

TEST_F(files_test, write_failures_are_reported) {
    void *bb = buffer_of({kel::atom_int(1), atom_of(KEL_SEMI)});
    ASSERT_EQ(binbuf_write(bb, "keep", path_getdefault(), 1), 0);
    std::string before = read_file(dir / "work/keep");
    // An atom the form cannot hold: refused, old file whole.
    kel::binbuf_atoms(bb).push_back(atom_of(KEL_NOTHING));
    EXPECT_NE(binbuf_write(bb, "keep", path_getdefault(), 1), 0);
    EXPECT_EQ(read_file(dir / "work/keep"), before);
    EXPECT_NE(binbuf_write(bb, "nowhere/keep", path_getdefault(), 0), 0);
    EXPECT_NE(binbuf_write(bb, "keep", path_getdefault(), 3), 0);
    EXPECT_NE(binbuf_write(bb, "keep", 0, 0), 0);
    EXPECT_EQ(fe.errors().size(), 4u);
    freeobject(bb);
}

// Damaged binary files, each refused as a whole: the buffer keeps what it
// held and the reader says nothing on the console (its caller reports).
TEST_F(files_test, damaged_binary_files_are_refused) {
    const std::vector<kel_atom> atoms = {kel::atom_int(7), kel::atom_sym("abc"), atom_of(KEL_SEMI)};
    const std::string good = encoded(atoms);
    // Layout: header, then int 7 (type, word), "abc" (type, length word,
    // bytes) and the semicolon (type).
    const size_t type = 1, word = sizeof(uint32_t), half = sizeof(uint16_t);
    const size_t head = good.size() - (type + word) - (type + word + 3) - type;
    auto with = [&](size_t at, std::string bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    const size_t count_at = head - word, reserved_at = count_at - half,
                 version_at = reserved_at - half;
    const size_t sym_len_at = head + type + word + type;
    struct row {
        const char *what;
        std::string bytes;
    } rows[] = {
        {"magic only", good.substr(0, version_at)},
        {"header cut", good.substr(0, head - 1)},
        {"last atom cut", good.substr(0, good.size() - 1)},
        {"symbol cut", good.substr(0, sym_len_at + word + 2)},
        {"value cut", good.substr(0, head + type + word - 1)},
        {"version 2", with(version_at, std::string("\x02\x00", 2))},
        {"version 0", with(version_at, std::string("\x00\x00", 2))},
        {"reserved set", with(reserved_at, "\x01")},
        {"count one more", with(count_at, "\x04")},
        {"count one less", with(count_at, "\x02")},
        {"count huge", with(count_at, "\xFF\xFF\xFF\xFF")},
        {"count huge, no atoms", good.substr(0, count_at) + "\xFF\xFF\xFF\x7F"},
        {"type 0", with(head, std::string("\x00", 1))},
        {"type 4", with(head, "\x04")},
        {"type 255", with(head, "\xFF")},
        {"symbol length huge", with(sym_len_at, "\xFF\xFF\xFF\xFF")},
        {"symbol length one past", with(sym_len_at, "\x05")},
        {"symbol with NUL", with(sym_len_at + word + 1, std::string("\0", 1))},
        {"trailing byte", good + ";"},
        // its text form, $-3, would read back as a symbol
        {"negative dollar", encoded({atom_of(KEL_DOLLAR, -3), atom_of(KEL_SEMI)})},
        {"lowest dollar", encoded({atom_of(KEL_DOLLAR, std::numeric_limits<int32_t>::min())})},
    };
    void *bb = buffer_of({kel::atom_sym("keep"), kel::atom_sym("me"), atom_of(KEL_SEMI)});
    const std::vector<kel_atom> kept = buffer_atoms(bb);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(kel::binform_is(r.bytes));
        write_file(dir / "work/bad", r.bytes);
        EXPECT_NE(binbuf_read(bb, "bad", path_getdefault(), 1), 0);
        EXPECT_TRUE(same_atoms(buffer_atoms(bb), kept));
        std::vector<kel_atom> out = {kel::atom_int(1)};
        std::string why;
        EXPECT_FALSE(kel::binform_decode(r.bytes, &out, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(out.size(), 1u);
    }
    EXPECT_TRUE(fe.errors().empty());
    EXPECT_NE(binbuf_read(bb, "missing", path_getdefault(), 1), 0);
    EXPECT_TRUE(same_atoms(buffer_atoms(bb), kept));
    freeobject(bb);
}

// Mutated and cut encodings never crash the reader; whatever it accepts is
// exactly the encoding of what it read, so nothing is half read.
TEST(binform_fuzz, mutated_files_are_accepted_only_whole) {
    std::vector<kel_atom> atoms = sample_atoms();
    std::string good = encoded(atoms);
    std::mt19937 rng(20240611);
    const int rounds = 3000;
    int accepted = 0;
    for (int i = 0; i < rounds; i++) {
        std::string s = good;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; e++) {
            switch (rng() % 4) {
            case 0: // a byte changed
                s[rng() % s.size()] = static_cast<char>(rng());
                break;
            case 1: // cut
                s.resize(rng() % (s.size() + 1));
                break;
            case 2: // a byte added
                s.insert(s.begin() + static_cast<long>(rng() % (s.size() + 1)),
                         static_cast<char>(rng()));
                break;
            default: // a byte taken out
                if (!s.empty())
                    s.erase(s.begin() + static_cast<long>(rng() % s.size()));
            }
            if (s.empty())
                break;
        }
        std::vector<kel_atom> out;
        std::string why;
        if (kel::binform_decode(s, &out, &why)) {
            accepted++;
            EXPECT_EQ(encoded(out), s);
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
    EXPECT_GT(accepted, 0); // some changes (values, symbol bytes) stay valid
    EXPECT_LT(accepted, rounds);
}

// Random bytes through readatom: every call moves forward within the text,
// the scratch is always terminated, symbols are never null.
TEST(tokenizer_fuzz, random_text_is_read_safely) {
    std::mt19937 rng(777);
    const char alphabet[] = " \t\r\n\0;,\"\\$-.e0123456789abc\xC3\xA9\xFF";
    const int rounds = 2000;
    for (int i = 0; i < rounds; i++) {
        size_t n = rng() % 64;
        kel_handle h = sysmem_newhandle(static_cast<long>(n));
        for (size_t k = 0; k < n; k++)
            (*h)[k] = (rng() % 8 == 0) ? static_cast<char>(rng())
                                       : alphabet[rng() % (sizeof alphabet - 1)];
        long pos = 0;
        kel_atom a;
        char scratch[KEL_NAME_CHARS];
        size_t calls = 0;
        for (;;) {
            std::memset(scratch, 'x', sizeof scratch);
            long before = pos;
            short got = readatom(scratch, h, &pos, static_cast<long>(n), &a);
            ASSERT_LE(pos, static_cast<long>(n));
            if (!got)
                break;
            ASSERT_GT(pos, before);
            ASSERT_NE(std::memchr(scratch, 0, sizeof scratch), nullptr);
            if (a.a_type == KEL_SYMBOL) {
                const kel_symbol *sym = a.a_w.w_sym; // the assertion takes a reference
                ASSERT_NE(sym, nullptr);
            }
            ASSERT_LE(++calls, n);
        }
        sysmem_freehandle(h);
    }
}

} // namespace
