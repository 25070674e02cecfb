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
// taken from the host allocator when the parse starts. It starts with room for
// LINE_START_ATOMS and doubles when a line needs more, up to what an entry
// can hold at all, so no atom is ever dropped; a line longer than an entry
// can hold is an error in that line, like any other break of the format,
// with a second line that says how long it was. Atoms from a message buffer
// come from a file in the binary form, which no ledger could have written
// with such a line: that file is damaged, and refused whole.
// Every entry is made at its exact size when its semicolon arrives and is
// appended at the end of a list of its own, so a parse is linear in its
// atoms.
//
// The parse fills a fresh list and the ledger's entries are replaced only
// once it is over, so a parse that runs out of memory -- for the line
// buffer at its start or for any entry half-way -- leaves the ledger as it
// was: a table half read in place of the user's whole one would lose data
// without a trace. A text that breaks the format still replaces the
// entries with those of the lines before the faulty one.
//
// The line counter is a long: a text with any number of lines reports its
// line numbers and its total correctly.
#include "files/ledger_text.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"
#include "store/index.h"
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

enum source_result { SOURCE_ATOM, SOURCE_END, SOURCE_NO_MEMORY };

// Fills *a with the next atom.
source_result source_next(atom_source *src, kel_atom *a) {
    if (src->text) {
        short got = readatom(src->scratch, src->text, &src->text_pos, src->text_end, a);
        return got == KEL_NO_MEMORY ? SOURCE_NO_MEMORY : got ? SOURCE_ATOM : SOURCE_END;
    }
    return binbuf_getatom(src->binbuf, &src->bb_msg, &src->bb_pos, a) == 0 ? SOURCE_ATOM : SOURCE_END;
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
    entry_set_count(lb->rec, capacity);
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

enum room { ROOM_MADE, ROOM_LINE_FULL, ROOM_NO_MEMORY };

// Makes room for one more data atom, growing the block when it is full.
// ROOM_LINE_FULL when the line already holds as many atoms as an entry
// can; ROOM_NO_MEMORY (the line as it was) when a bigger block is refused.
room line_make_room(line_buffer *lb) {
    long capacity = lb->rec->count;
    if (lb->used < capacity)
        return ROOM_MADE;
    if (capacity >= ENTRY_MAX_ATOMS)
        return ROOM_LINE_FULL;
    long grown = capacity * 2 < ENTRY_MAX_ATOMS ? capacity * 2 : ENTRY_MAX_ATOMS;
    line_buffer bigger = {nullptr, 0};
    if (!line_alloc(&bigger, grown))
        return ROOM_NO_MEMORY;
    bigger.rec->flags = lb->rec->flags;
    bigger.rec->int_index = lb->rec->int_index;
    bigger.rec->sym_index = lb->rec->sym_index;
    std::memcpy(entry_atoms(bigger.rec), entry_atoms(lb->rec), (size_t)lb->used * sizeof(kel_atom));
    bigger.used = lb->used;
    line_release(lb);
    *lb = bigger;
    return ROOM_MADE;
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

// How many entries of a parse carry each kind of index.
struct parse_counts {
    uint32_t ints;
    uint32_t symbols;
};

// The data atoms that follow in the source, up to the first other atom or
// the end: the rest of a line too long to buffer, only counted.
static long count_data_atoms(atom_source *src) {
    long n = 0;
    kel_atom a;
    while (source_next(src, &a) == SOURCE_ATOM && is_data_atom(a.a_type))
        n++;
    return n;
}

// The parse itself: appends the entries the atoms make to `into` and sets
// *line to the number of the line it stopped in (one past the last line
// when it read them all). A line with more data atoms than an entry holds
// is PARSE_BAD_LINE with their number in *too_long (else 0). Prints
// nothing.
static parse_result parse_into(kel_linklist *into, kel_handle text, void *binbuf, long size,
                               long *line, parse_counts *counts, long *too_long) {
    *line = 1;
    *counts = parse_counts{};
    *too_long = 0;
    line_buffer lb = {nullptr, 0};
    if (!line_alloc(&lb, LINE_START_ATOMS))
        return PARSE_NO_MEMORY;
    atom_source src;
    src.text = text;
    src.text_pos = 0;
    src.text_end = size;
    src.binbuf = binbuf;
    src.bb_msg = 0;
    src.bb_pos = 0;
    src.scratch[0] = 0;

    parse_state state = IN_INDEX;
    parse_result result = PARSE_DONE;
    kel_atom a;
    source_result got;
    while (result == PARSE_DONE && (got = source_next(&src, &a)) != SOURCE_END) {
        if (got == SOURCE_NO_MEMORY) {
            result = PARSE_NO_MEMORY;
            break;
        }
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
                result = PARSE_BAD_LINE;
            }
        } else if (is_data_atom(type)) {
            switch (line_make_room(&lb)) {
            case ROOM_MADE:
                entry_atoms(lb.rec)[lb.used] = a;
                lb.used++;
                break;
            case ROOM_LINE_FULL:
                *too_long = lb.used + 1 + count_data_atoms(&src);
                result = PARSE_BAD_LINE;
                break;
            case ROOM_NO_MEMORY:
                result = PARSE_NO_MEMORY;
                break;
            }
        } else if (type == KEL_SEMI) {
            entry *e = entry_new(entry_atoms(lb.rec), lb.used);
            if (!e) {
                result = PARSE_NO_MEMORY;
                break;
            }
            e->flags = lb.rec->flags;
            e->int_index = lb.rec->int_index;
            e->sym_index = lb.rec->sym_index;
            if (linklist_append(into, e) < 0) {
                entry_free(e, nullptr);
                result = PARSE_NO_MEMORY;
                break;
            }
            if (e->flags & ENTRY_HAS_INT)
                counts->ints++;
            if (e->flags & ENTRY_HAS_SYM)
                counts->symbols++;
            (*line)++;
            line_clear_index(&lb);
            state = IN_INDEX;
        } else {
            result = PARSE_BAD_LINE;
        }
    }
    // Atoms that end after a comma leave a line without its semicolon.
    if (result == PARSE_DONE && state == IN_DATA)
        result = PARSE_BAD_LINE;
    line_release(&lb);
    return result;
}

void error_read_no_memory(const ledger *l) {
    error("vark: %s: out of memory for reading text; the ledger keeps its entries", ledger_title(l));
}

parse_result ledger_replace_parsed(ledger *l, kel_handle text, void *binbuf, long size) {
    kel_linklist *fresh = linklist_new();
    long line = 1, too_long = 0;
    parse_counts counts = {};
    parse_result result = fresh ? parse_into(fresh, text, binbuf, size, &line, &counts, &too_long)
                                : PARSE_NO_MEMORY;
    if (result == PARSE_BAD_LINE && too_long && !text)
        result = PARSE_DAMAGED;
    if (result == PARSE_NO_MEMORY || result == PARSE_DAMAGED) {
        if (fresh) {
            linklist_funall(fresh, entry_free, nullptr);
            linklist_chuck(fresh);
        }
        if (result == PARSE_NO_MEMORY)
            error_read_no_memory(l);
        return result;
    }
    ledger_clear(l);
    // The fresh list becomes the ledger's, so that nothing the move needs
    // can fail once the old entries are gone. The index takes the entries'
    // keys after they are all in, in one prefetching walk into tables of
    // the size they need, rather than one key at a time into tables that
    // grow step by step.
    kel_linklist *emptied = l->entries;
    l->entries = fresh;
    linklist_chuck(emptied);
    ledger_index_stale(l, ENTRY_HAS_INT | ENTRY_HAS_SYM);
    ledger_index_rebuild_now(l, counts.ints, counts.symbols);
    if (result == PARSE_DONE)
        post("vark: finished, %ld lines", line - 1);
    else
        error("vark: %s: errors in text file in line %ld", ledger_title(l), line);
    if (too_long)
        error("vark: %s: line %ld holds %ld data atoms, more than an entry holds (at most %ld)",
              ledger_title(l), line, too_long, ENTRY_MAX_ATOMS);
    return result;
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
