// ledger_text.cpp -- parsing atoms into entries and writing entries as atoms.
//
// A line is its index atoms (integers and symbols, any number, the last of
// each kind counts), one comma, its data atoms (integers, floats, symbols,
// dollar arguments) and one semicolon. How atoms look as characters is the
// host's business (readatom, binbuf_totext); only this line structure is
// fixed here.
//
// The parse is a two-state machine over the atoms. The data atoms of the
// line being read collect in one scratch record laid out like an entry,
// taken from the host allocator once per parse. It starts with room for
// LINE_START_ATOMS and doubles when a line needs more, up to what an entry
// can hold at all, so no atom is ever dropped; a line longer than an entry
// can hold is an error in that line, like any other break of the format.
// Every entry is made at its exact size when its semicolon arrives and is
// appended at the end of the list, so a parse is linear in its atoms.
//
// The line counter is a long: a text with any number of lines reports its
// line numbers and its total correctly.
#include "files/ledger_text.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"
#include "store/ledger_ops.h"


#include <cstring>

namespace {

constexpr long LINE_START_ATOMS = 1500;

enum parse_state { IN_INDEX, IN_DATA };

// Where the atoms come from: the text handle when it is set, else the buffer.
struct atom_source {
    kel_handle text;
    long text_pos;
    long text_end;
    void *binbuf;
    long bb_msg;
    long bb_pos;
    char scratch[KEL_NAME_CHARS];
};

// Fills *a with the next atom; false at the end of the atoms.
bool source_next(atom_source *src, kel_atom *a) {
    if (src->text)
        return readatom(src->scratch, src->text, &src->text_pos, src->text_end, a) != 0;
    return binbuf_getatom(src->binbuf, &src->bb_msg, &src->bb_pos, a) == 0;
}

// The scratch line: an entry-shaped block whose `count` is its capacity and
// whose index fields hold the pending index of the line being read.
struct line_buffer {
    entry *rec;
    long used; // data atoms buffered for this line
};

// Takes a block for `capacity` atoms; false when the allocator refuses.
bool line_alloc(line_buffer *lb, long capacity) {
    void *block = getbytes((uint16_t)entry_size(capacity));
    if (!block)
        return false;
    lb->rec = static_cast<entry *>(block);
    lb->rec->count = (int16_t)capacity;
    lb->rec->flags = 0;
    lb->rec->int_index = 0;
    lb->rec->sym_index = nullptr;
    lb->used = 0;
    return true;
}

void line_release(line_buffer *lb) {
    if (lb->rec)
        freebytes(lb->rec, (uint16_t)entry_size(lb->rec->count));
    lb->rec = nullptr;
}

// Makes room for one more data atom, growing the block when it is full.
// False when the line already holds as many atoms as an entry can.
bool line_make_room(line_buffer *lb) {
    long capacity = lb->rec->count;
    if (lb->used < capacity)
        return true;
    if (capacity >= ENTRY_MAX_ATOMS)
        return false;
    long grown = capacity * 2 < ENTRY_MAX_ATOMS ? capacity * 2 : ENTRY_MAX_ATOMS;
    line_buffer bigger = {nullptr, 0};
    if (!line_alloc(&bigger, grown))
        return false;
    bigger.rec->flags = lb->rec->flags;
    bigger.rec->int_index = lb->rec->int_index;
    bigger.rec->sym_index = lb->rec->sym_index;
    std::memcpy(entry_atoms(bigger.rec), entry_atoms(lb->rec), (size_t)lb->used * sizeof(kel_atom));
    bigger.used = lb->used;
    line_release(lb);
    *lb = bigger;
    return true;
}

void line_clear_index(line_buffer *lb) {
    lb->rec->flags = 0;
    lb->rec->int_index = 0;
    lb->rec->sym_index = nullptr;
    lb->used = 0;
}

bool is_data_atom(short type) {
    return type == KEL_INT || type == KEL_FLOAT || type == KEL_SYMBOL || type == KEL_DOLLAR;
}

} // namespace

const char *ledger_title(const ledger *l) {
    if (!l->name || l->name == sym_empty || !l->name->s_name[0])
        return "Untitled";
    return l->name->s_name;
}

bool ledger_parse(ledger *l, kel_handle text, void *binbuf, long size) {
    line_buffer lb = {nullptr, 0};
    if (!line_alloc(&lb, LINE_START_ATOMS)) {
        error("vark: %s: out of memory for reading text", ledger_title(l));
        return false;
    }
    atom_source src;
    src.text = text;
    src.text_pos = 0;
    src.text_end = size;
    src.binbuf = binbuf;
    src.bb_msg = 0;
    src.bb_pos = 0;
    src.scratch[0] = 0;

    long line = 1;
    parse_state state = IN_INDEX;
    bool ok = true;
    kel_atom a;
    while (ok && source_next(&src, &a)) {
        short type = a.a_type;
        if (state == IN_INDEX) {
            if (type == KEL_INT) {
                lb.rec->flags |= ENTRY_HAS_INT;
                lb.rec->int_index = a.a_w.w_long;
            } else if (type == KEL_SYMBOL) {
                lb.rec->flags |= ENTRY_HAS_SYM;
                lb.rec->sym_index = a.a_w.w_sym;
            } else if (type == KEL_COMMA) {
                lb.used = 0;
                state = IN_DATA;
            } else {
                ok = false;
            }
        } else if (is_data_atom(type)) {
            if (line_make_room(&lb)) {
                entry_atoms(lb.rec)[lb.used] = a;
                lb.used++;
            } else {
                ok = false;
            }
        } else if (type == KEL_SEMI) {
            entry *e = entry_new(entry_atoms(lb.rec), lb.used);
            e->flags = lb.rec->flags;
            e->int_index = lb.rec->int_index;
            e->sym_index = lb.rec->sym_index;
            ledger_append_entry(l, e);
            line++;
            line_clear_index(&lb);
            state = IN_INDEX;
        } else {
            ok = false;
        }
    }
    // Atoms that end after a comma leave a line without its semicolon.
    if (ok && state == IN_DATA)
        ok = false;
    if (ok)
        post("vark: finished, %ld lines", line - 1);
    else
        error("vark: %s: errors in text file in line %ld", ledger_title(l), line);
    line_release(&lb);
    return ok;
}

void entry_to_text(void *element, void *binbuf) {
    entry *e = static_cast<entry *>(element);
    kel_atom lead[3]; // integer index, symbol index, comma
    short n = 0;
    if (e->flags & ENTRY_HAS_INT)
        lead[n++] = atom_of_int(e->int_index);
    if (e->flags & ENTRY_HAS_SYM)
        lead[n++] = atom_of_symbol(e->sym_index);
    lead[n++] = atom_of_type(KEL_COMMA);
    binbuf_append(binbuf, sym_empty, n, lead);
    binbuf_insert(binbuf, sym_empty, e->count, entry_atoms(e));
}
