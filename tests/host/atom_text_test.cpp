// atom_text_test.cpp -- reading and writing atoms as text.
#include "host_fixture.h"
#include "runtime/binbuf.h"

#include <cmath>
#include <cstring>
#include <random>

namespace {

// An atom list described one atom per word: i:5 f:2.5 s:foo ; , $:1
std::string describe(const std::vector<kel_atom> &atoms) {
    // Atoms are parted by one space here whatever the writer under test does, so ";" and "," stand
    // as words of their own: the text `a,b` is described as `s:[a] , s:[b]`.
    std::string out;
    for (const kel_atom &a : atoms) {
        if (!out.empty())
            out += ' ';
        switch (a.a_type) {
        case KEL_INT:
            out += "i:" + std::to_string(a.a_w.w_long);
            break;
        case KEL_FLOAT: {
            char buf[64];
            // Nine significant digits tell any two floats apart, so a value one step off gives a
            // different description: 2147483648 shows as f:2.14748365e+09.
            std::snprintf(buf, sizeof buf, "f:%.9g", double(a.a_w.w_float));
            out += buf;
            break;
        }
        case KEL_SYMBOL:
            // The brackets mark where a symbol starts and ends: the empty symbol shows as `s:[]`,
            // and `s:[a b]` is one symbol, not two.
            out += "s:[" + std::string(a.a_w.w_sym->s_name) + "]";
            break;
        case KEL_SEMI:
            out += ";";
            break;
        case KEL_COMMA:
            out += ",";
            break;
        case KEL_DOLLAR:
            out += "$:" + std::to_string(a.a_w.w_long);
            break;
        default:
            // A type not listed still leaves a mark, so a stray atom makes the comparison fail
            // instead of vanishing from the text.
            out += "?";
        }
    }
    return out;
}

// Exact where describe is meant for reading. Symbols match by pointer, which relies on equal names
// giving the same symbol; semicolons and commas match by type alone, since their value word says
// nothing; ints and dollars match by that word.
bool same_atoms(const std::vector<kel_atom> &a, const std::vector<kel_atom> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].a_type != b[i].a_type)
            return false;
        if (a[i].a_type == KEL_FLOAT) {
            float x = a[i].a_w.w_float, y = b[i].a_w.w_float;
            // The bytes are compared because == would take 0 and -0 as equal, and the round trip
            // has to keep the sign of zero.
            if (std::memcmp(&x, &y, sizeof x) != 0)
                return false;
        } else if (a[i].a_type == KEL_SYMBOL) {
            if (a[i].a_w.w_sym != b[i].a_w.w_sym)
                return false;
        } else if (a[i].a_type != KEL_SEMI && a[i].a_type != KEL_COMMA &&
                   a[i].a_w.w_long != b[i].a_w.w_long) {
            return false;
        }
    }
    return true;
}

kel_atom semi() {
    kel_atom a;
    a.a_type = KEL_SEMI;
    a.a_w.w_long = 0;
    return a;
}
kel_atom comma() {
    kel_atom a;
    a.a_type = KEL_COMMA;
    a.a_w.w_long = 0;
    return a;
}
kel_atom dollar(int n) {
    kel_atom a;
    a.a_type = KEL_DOLLAR;
    a.a_w.w_long = n;
    return a;
}

TEST(atom_text, reading) {
    // A 5000-character word has to come through uncut; the `y` after it in its row shows that the
    // reader also found where the word ends.
    const std::string huge(5000, 'x');
    const struct {
        // A std::string rather than a char pointer, because one row holds NUL bytes and gives its
        // length, 9. Outside quotes the NUL parts two atoms; inside them it is dropped, so `c`,
        // NUL, `d` reads as `cd`.
        std::string text;
        // What the rows pin down: a quote or backslash makes a word a symbol even if it looks like
        // a number (`\1` gives s:[1]); a whole number outside 32 bits becomes a float; `$` with
        // digits that do not fit, or with anything but digits after it, stays a symbol.
        std::string atoms;
    } cases[] = {
        {"", ""},
        {" \t\r\n\f\v", ""},
        {"a,b", "s:[a] , s:[b]"},
        {"a;b c ;d", "s:[a] ; s:[b] s:[c] ; s:[d]"},
        {"1, 10 20 30;", "i:1 , i:10 i:20 i:30 ;"},
        {"\"hello world\"", "s:[hello world]"},
        {"\"a,b;c\" d", "s:[a,b;c] s:[d]"},
        {"\"say \\\"hi\\\"\"", "s:[say \"hi\"]"},
        {"\"unterminated to the end", "s:[unterminated to the end]"},
        {"\"\"", "s:[]"},
        {"ab\"c d\"e f", "s:[abc de] s:[f]"},
        {"\\1 \"2\" \\-5", "s:[1] s:[2] s:[-5]"},
        {"a\\ b a\\,b a\\;b a\\\\b", "s:[a b] s:[a,b] s:[a;b] s:[a\\b]"},
        {"end\\", "s:[end\\]"},
        {"$1 $12 $ $1a $-1 $99999999999", "$:1 $:12 s:[$] s:[$1a] s:[$-1] s:[$99999999999]"},
        {"0 -0 2147483647 -2147483648", "i:0 i:0 i:2147483647 i:-2147483648"},
        {"2147483648 -2147483649 99999999999", "f:2.14748365e+09 f:-2.14748365e+09 f:9.9999998e+10"},
        {"1.5 .5 5. -.5 1e5 1.5e-3 1E+2 -2e-1", "f:1.5 f:0.5 f:5 f:-0.5 f:100000 f:0.00150000001 f:100 f:-0.200000003"},
        {"1e 1.5e+ . - -- +5 1.2.3 0x10 1e5x inf nan", "s:[1e] s:[1.5e+] s:[.] s:[-] s:[--] s:[+5] s:[1.2.3] s:[0x10] s:[1e5x] s:[inf] s:[nan]"},
        {"1e50 -1e50 1e-50", "f:inf f:-inf f:0"},
        {"\xEF\xBB\xBF" "abc 1", "s:[abc] i:1"},
        {"a \xEF\xBB\xBF" "b", "s:[a] s:[\xEF\xBB\xBF" "b]"},
        {"one\r\ntwo;\r\n", "s:[one] s:[two] ;"},
        {std::string("a\0b \"c\0d\"", 9), "s:[a] s:[b] s:[cd]"},
        {huge + " y", "s:[" + huge + "] s:[y]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(describe(kel::text_to_atoms(c.text)), c.atoms) << "text: " << c.text;
}

TEST(atom_text, writing) {
    const struct {
        // Floats get the fewest digits that read back to the same value, and a point when they
        // would otherwise look like ints. 2147483648 becomes `2147483600.`: the next float below
        // is 2147483520, so 2147483600 still rounds to the right one, while without the point it
        // would read as an int.
        std::vector<kel_atom> atoms;
        // Spacing is part of the contract: one space between atoms, none before a comma or
        // semicolon, and a line end after each semicolon in place of the space. Symbols are quoted
        // only where the bare word would read back as something else, hence `"1e5"` but plain
        // `1e`.
        std::string text;
    } cases[] = {
        {{kel::atom_int(1), comma(), kel::atom_int(10), kel::atom_int(20), kel::atom_int(30), semi()},
         "1, 10 20 30;\n"},
        {{kel::atom_int(3), kel::atom_sym("foo"), comma(), kel::atom_sym("a"), kel::atom_float(2.5),
          semi(), kel::atom_int(4), comma(), semi()},
         "3 foo, a 2.5;\n4,;\n"},
        {{semi(), semi(), comma(), comma(), kel::atom_sym("x")}, ";\n;\n,, x"},
        {{kel::atom_float(3), kel::atom_float(20), kel::atom_float(2.5), kel::atom_float(0.0001),
          kel::atom_float(0.00001), kel::atom_float(1e20), kel::atom_float(1.5e-7)},
         "3. 20. 2.5 0.0001 1e-05 1e+20 1.5e-07"},
        {{kel::atom_float(0), kel::atom_float(-0.0), kel::atom_float(-2.5), kel::atom_float(0.1),
          kel::atom_float(1e15), kel::atom_float(1e16), kel::atom_float(123456789)},
         "0. -0. -2.5 0.1 1000000000000000. 1e+16 123456790."},
        {{kel::atom_float(2147483648.0), kel::atom_float(10.0000105), kel::atom_float(1.0 / 3)},
         "2147483600. 10.0000105 0.33333334"},
        // infinities as numbers past the largest float, which read back as
        // the infinities; every NaN as the symbol nan (no number says it)
        {{kel::atom_float(INFINITY), kel::atom_float(-INFINITY)}, "1e+39 -1e+39"},
        {{kel::atom_float(NAN), kel::atom_float(-NAN)}, "nan nan"},
        {{kel::atom_int(-2147483647 - 1), dollar(3)}, "-2147483648 $3"},
        {{kel::atom_sym(""), kel::atom_sym("a b"), kel::atom_sym("1"), kel::atom_sym("-5"),
          kel::atom_sym("1.5"), kel::atom_sym("1e5"), kel::atom_sym("$1")},
         "\"\" \"a b\" \"1\" \"-5\" \"1.5\" \"1e5\" \"$1\""},
        {{kel::atom_sym("a\"b"), kel::atom_sym("a\\b"), kel::atom_sym("a,b"), kel::atom_sym("a;b"),
          kel::atom_sym("tab\there"), kel::atom_sym("\xEF\xBB\xBF" "x")},
         "\"a\\\"b\" \"a\\\\b\" \"a,b\" \"a;b\" \"tab\there\" \"\xEF\xBB\xBF" "x\""},
        {{kel::atom_sym("-"), kel::atom_sym("$"), kel::atom_sym("1e"), kel::atom_sym("."),
          kel::atom_sym("+5"), kel::atom_sym("caf\xC3\xA9")},
         "- $ 1e . +5 caf\xC3\xA9"},
        // symbols longer than the writer's buffer, plain and quoted
        {{kel::atom_int(1), kel::atom_sym(std::string(5000, 'q')),
          kel::atom_sym(std::string(5000, 'w') + " x"), kel::atom_int(2)},
         "1 " + std::string(5000, 'q') + " \"" + std::string(5000, 'w') + " x\" 2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kel::atoms_to_text(c.atoms), c.text);
}

// Everything written reads back as the same atoms.
TEST(atom_text, round_trip) {
    // Mostly symbols that would turn into something else if written bare (`123` an int, `$7` a
    // dollar, the empty one nothing at all), then numbers at the edges of their range. The last
    // symbol follows the semicolon, so reading must also go on past a line end.
    std::vector<kel_atom> atoms = {
        kel::atom_sym("a,b"), kel::atom_sym("\"quoted\""), kel::atom_sym("back\\slash"),
        kel::atom_sym("123"), kel::atom_sym("-1.5e3"), kel::atom_sym("$7"), kel::atom_sym(""),
        kel::atom_sym(" lead"), kel::atom_sym("line\nbreak"), kel::atom_sym("\xEF\xBB\xBF" "bom"),
        kel::atom_sym(std::string(3000, 'q')), kel::atom_int(2147483647), kel::atom_int(-7),
        kel::atom_float(2147483648.0), kel::atom_float(10.0000105), kel::atom_float(-0.0),
        kel::atom_float(1e-30), kel::atom_float(3.4028235e38), kel::atom_float(1.4e-45),
        kel::atom_float(INFINITY), kel::atom_float(-INFINITY), dollar(0),
        dollar(12), comma(), semi(), kel::atom_sym("end")};
    // the byte-order-mark symbol first, where the reader skips a mark
    std::vector<kel_atom> bom_first = {kel::atom_sym("\xEF\xBB\xBF" "x"), kel::atom_int(1)};
    for (const auto &list : {atoms, bom_first}) {
        std::string text = kel::atoms_to_text(list);
        EXPECT_TRUE(same_atoms(kel::text_to_atoms(text), list)) << text;
    }
    // every float comes back bit for bit
    std::mt19937 rng(3);
    std::vector<kel_atom> floats;
    // Counts the floats kept, not the draws, so skipped NaNs do not shrink the sample. The seed is
    // fixed, so each run tries the same values.
    while (floats.size() < 20000) {
        // Random bits, not random values, spread the sample over all exponents, with very small
        // and very large floats as likely as ordinary ones.
        uint32_t bits = static_cast<uint32_t>(rng());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // Infinities may stay, as they are written as numbers too large for a float; a NaN would
        // come back as a symbol and fail the comparison.
        if (!std::isnan(f))
            floats.push_back(kel::atom_float(f));
    }
    EXPECT_TRUE(same_atoms(kel::text_to_atoms(kel::atoms_to_text(floats)), floats));
    // NaN alone does not come back: it reads as the symbol it was written as
    std::vector<kel_atom> nan_back = kel::text_to_atoms(kel::atoms_to_text({{kel::atom_float(NAN)}}));
    ASSERT_EQ(nan_back.size(), 1u);
    EXPECT_EQ(nan_back[0].a_type, KEL_SYMBOL);
    EXPECT_STREQ(nan_back[0].a_w.w_sym->s_name, "nan");
}

TEST(atom_text, readatom_cuts_the_scratch_but_not_the_symbol) {
    std::string text = std::string(1000, 'z') + " 5 \"q r\";";
    // Only the text's own bytes are copied, with no NUL after them, so readatom has to stop by the
    // end it is given.
    kel_handle h = sysmem_newhandle(long(text.size()));
    std::memcpy(*h, text.data(), text.size());
    char scratch[KEL_NAME_CHARS];
    long pos = 0;
    kel_atom a;
    std::vector<std::string> tokens;
    std::vector<kel_atom> atoms;
    // Each call starts at the pos the last one left and returns nonzero while it has read an atom;
    // zero ends the walk.
    while (readatom(scratch, h, &pos, long(text.size()), &a)) {
        tokens.push_back(scratch);
        atoms.push_back(a);
    }
    ASSERT_EQ(atoms.size(), 4u);
    EXPECT_EQ(std::strlen(atoms[0].a_w.w_sym->s_name), 1000u);
    // The scratch takes what fits with its terminating NUL, while the symbol from the same call
    // keeps all 1000 characters.
    EXPECT_EQ(tokens[0], std::string(KEL_NAME_CHARS - 1, 'z'));
    EXPECT_EQ(tokens[1], "5");
    EXPECT_EQ(tokens[2], "q r");
    EXPECT_EQ(atoms[3].a_type, KEL_SEMI);
    EXPECT_EQ(pos, long(text.size()));
    // an end short of the text stops there
    pos = 0;
    // With the end at 3 the first call makes a symbol of the three characters it may see, and the
    // second finds nothing left, although the handle holds more.
    EXPECT_NE(readatom(scratch, h, &pos, 3, &a), 0);
    EXPECT_STREQ(a.a_w.w_sym->s_name, "zzz");
    EXPECT_EQ(readatom(scratch, h, &pos, 3, &a), 0);
    sysmem_freehandle(h);
}

TEST(atom_text, messages_as_the_trace_shows_them) {
    std::vector<kel_atom> none, one = {kel::atom_int(5)}, three = kel::text_to_atoms("1 2 3");
    EXPECT_EQ(kel::message_to_text(gensym("bang"), none), "bang");
    EXPECT_EQ(kel::message_to_text(gensym("int"), one), "int 5");
    EXPECT_EQ(kel::message_to_text(gensym("list"), three), "list 1 2 3");
    EXPECT_EQ(kel::message_to_text(gensym("list"), none), "list");
    // the selector in the text form of a symbol atom
    const struct {
        // Each is sent with the single argument 5. Unquoted, the selector `5` would give `5 5`,
        // which reads as two ints instead of a message.
        const char *sel;
        std::string text;
    } selectors[] = {
        {"a b", "\"a b\" 5"}, {"", "\"\" 5"}, {"5", "\"5\" 5"}, {"-1.5", "\"-1.5\" 5"},
        {"$1", "\"$1\" 5"}, {"say;", "\"say;\" 5"}, {"q\"", "\"q\\\"\" 5"}, {"plain", "plain 5"},
    };
    for (const auto &c : selectors)
        EXPECT_EQ(kel::message_to_text(gensym(c.sel), one), c.text) << c.sel;
}

TEST(atom_text, trace_lines_show_control_characters_escaped) {
    const struct {
        // The literals are split after \x07 because a hex escape runs on over hex digits and would
        // swallow the `e` of `esc`. A backslash already in the line is not doubled, so the shown
        // form is for reading and cannot always be turned back.
        std::string line, shown;
    } cases[] = {
        {"a.0: plain \\ and \"quotes\"", "a.0: plain \\ and \"quotes\""},
        {"line\nbreak", "line\\nbreak"},
        {"cr\r\nlf\ttab", "cr\\r\\nlf\\ttab"},
        {std::string("nul\0bell\x07" "esc\x1b", 13) + "\x7f", "nul\\x00bell\\x07esc\\x1b\\x7f"},
        {"caf\xC3\xA9 \xD2", "caf\xC3\xA9 \xD2"}, // bytes from 0x80 stand as they are
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kel::trace_escape(c.line), c.shown);
}

TEST(binbuf, builds_messages_and_writes_them_as_text) {
    void *bb = binbuf_new();
    ASSERT_TRUE(kel::is_binbuf(bb));
    std::vector<kel_atom> index = {kel::atom_sym("#T"), kel::atom_int(3)};
    std::vector<kel_atom> data = kel::text_to_atoms("a 2.5");
    // The empty selector adds no atom. Append leaves the message open and insert closes it with a
    // semicolon, so these two calls make one message, `#T 3 a 2.5;`.
    binbuf_append(bb, gensym(""), short(index.size()), index.data());
    binbuf_insert(bb, gensym(""), short(data.size()), data.data());
    // The letters give the type of each argument in turn: s a symbol, l a long, f a double. The
    // arguments are variadic, so nothing converts them: the 1 has to be written 1L.
    binbuf_vinsert(bb, "ssl", gensym("#N"), gensym("vark"), 1L);
    binbuf_vinsert(bb, "sf", gensym("x"), 0.5);
    binbuf_insert(bb, gensym("sel"), 0, nullptr);
    // Far smaller than the text, so binbuf_totext has to grow the handle itself.
    kel_handle h = sysmem_newhandle(4);
    long length = -1;
    ASSERT_EQ(binbuf_totext(bb, h, &length), 0);
    std::string expected = "#T 3 a 2.5;\n#N vark 1;\nx 0.5;\nsel;\n";
    EXPECT_EQ(std::string(*h, size_t(length)), expected);
    // The text is 35 bytes and the handle 36: the closing NUL is in the handle but not in the
    // reported length.
    EXPECT_EQ(sysmem_handlesize(h), long(expected.size()) + 1);
    EXPECT_EQ((*h)[length], '\0');
    // getatom walks every atom, counting messages
    long msg = 0, pos = 0;
    kel_atom a;
    std::vector<kel_atom> got;
    // Zero means an atom was delivered, the opposite of readatom's result. The buffer keeps its
    // place in msg and pos, so both must start at 0 and be passed back untouched.
    while (binbuf_getatom(bb, &msg, &pos, &a) == 0)
        got.push_back(a);
    EXPECT_EQ(describe(got), "s:[#T] i:3 s:[a] f:2.5 ; s:[#N] s:[vark] i:1 ; s:[x] f:0.5 ; s:[sel] ;");
    EXPECT_EQ(msg, 4);
    // and the text reads back into a buffer as the same atoms
    void *back = binbuf_new();
    ASSERT_EQ(binbuf_text(back, h, length), 0);
    EXPECT_TRUE(same_atoms(kel::binbuf_atoms(back), kel::binbuf_atoms(bb)));
    sysmem_freehandle(h);
    freeobject(bb);
    freeobject(back);
}

// What a drain was offered and took: it takes all but the last `keep` atoms.
struct drain_log {
    size_t keep = 0;
    int offers = 0;
    // Once false it stays false, so a single check at the end covers every offer.
    bool ends_at_semicolon = true;
    std::vector<kel_atom> taken;
};

kel_atom semicolon_atom() {
    kel_atom a;
    a.a_type = KEL_SEMI;
    a.a_w.w_long = 0;
    return a;
}

// The return value is the number of atoms taken from the front; the buffer drops those and keeps
// the rest for a later offer.
size_t drain_all_but(void *ctx, std::span<const kel_atom> atoms) {
    auto &log = *static_cast<drain_log *>(ctx);
    log.offers++;
    log.ends_at_semicolon = log.ends_at_semicolon && !atoms.empty() && atoms.back().a_type == KEL_SEMI;
    // Tested before subtracting, since size_t would wrap when fewer than `keep` atoms are offered.
    // With keep 4, an offer of 10 takes 6 and an offer of 3 takes none.
    size_t n = atoms.size() > log.keep ? atoms.size() - log.keep : 0;
    log.taken.insert(log.taken.end(), atoms.begin(), atoms.begin() + std::ptrdiff_t(n));
    return n;
}

TEST(binbuf, a_drained_buffer_hands_its_atoms_on_as_messages_end) {
    // Keep 0 empties the buffer at each offer; keep 4 leaves atoms behind, which must then come
    // ahead of newer ones in the next offer.
    for (size_t keep : {size_t(0), size_t(4)}) {
        SCOPED_TRACE("keep " + std::to_string(keep));
        void *bb = binbuf_new();
        drain_log log;
        log.keep = keep;
        // The buffer is handed the address of log, so log has to outlive the drain, which is taken
        // off again before the round ends.
        kel::binbuf_set_drain(bb, drain_all_but, &log);
        // A few messages wait without an offer; atoms appended without a
        // message's end are never offered, however many.
        binbuf_vinsert(bb, "sl", gensym("x"), 1L);
        std::vector<kel_atom> many(3000, kel::atom_int(7));
        binbuf_append(bb, gensym(""), short(many.size()), many.data());
        EXPECT_EQ(log.offers, 0);
        // A copy, taken while all 3003 atoms are still in the buffer: the next call completes the
        // message and the drain then takes them away. From here on the expected list is built by
        // hand.
        std::vector<kel_atom> all = kel::binbuf_atoms(bb);
        binbuf_insert(bb, gensym("end"), 0, nullptr);
        EXPECT_EQ(log.offers, 1);
        all.insert(all.end(), {kel::atom_sym("end"), semicolon_atom()});
        for (long i = 0; i < 3000; i++) {
            std::vector<kel_atom> one = {kel::atom_sym("#T"), kel::atom_int(i)};
            // Each round makes one message of four atoms, `#T i i ;`, from an append that leaves
            // it open and an insert that closes it. An offer made between the two would show up in
            // ends_at_semicolon.
            binbuf_append(bb, gensym(""), 2, one.data());
            binbuf_insert(bb, gensym(""), 1, one.data() + 1);
            all.insert(all.end(), {one[0], one[1], one[1], semicolon_atom()});
        }
        EXPECT_GT(log.offers, 2);
        EXPECT_TRUE(log.ends_at_semicolon);
        // 15005 atoms went in, 3005 before the loop and 12000 in it, so fewer than 3751 may still
        // be waiting. Without this a drain that is offered atoms but never relieves the buffer
        // would pass.
        EXPECT_LT(kel::binbuf_atoms(bb).size(), all.size() / 4);
        // Every atom once, in order: those taken, then those still waiting.
        std::vector<kel_atom> seen = log.taken;
        const std::vector<kel_atom> &waiting = kel::binbuf_atoms(bb);
        seen.insert(seen.end(), waiting.begin(), waiting.end());
        EXPECT_EQ(describe(seen), describe(all));
        // Without its drain the buffer keeps what comes.
        kel::binbuf_set_drain(bb, nullptr, nullptr);
        int offers = log.offers;
        size_t before = kel::binbuf_atoms(bb).size();
        // Two atoms a message, 4000 in all: more than the 3005 that brought an offer above, so the
        // silence is due to the missing drain and not to a short buffer.
        for (int i = 0; i < 2000; i++)
            binbuf_vinsert(bb, "s", gensym("y"));
        EXPECT_EQ(log.offers, offers);
        EXPECT_EQ(kel::binbuf_atoms(bb).size(), before + 4000);
        freeobject(bb);
    }
}

} // namespace
