// class_notes.cpp -- one line on each message of the vark class, for `help`.
//
// A class's table gives its selectors and argument types only; what each
// message does is the module's documentation, which kel ships with it. The
// lines here say it in the words of the README's table of messages, with
// the arguments the message reads. A class without notes, or a message
// without one, is listed by its signature alone.
#include "cli.h"

namespace {

// The members only point at string literals, which live as long as the program. That is why
// class_note_of can hand out a bare pointer that no caller frees or copies.
struct class_note {
    // Holds the name of a class, not of a box: cmd_help turns a box name into its class name
    // before it looks for notes.
    const char *cls;
    // Must equal the selector in the class's own rows, letter for letter. Help walks those rows
    // and asks for a note on each, so an entry whose selector is not among them never shows.
    const char *selector;
    // Keep it free of line ends, since it goes out as part of one trace line. class_help pads the
    // signature to 33 characters first, so "  bang" (6 characters) gets 27 blanks before its note;
    // a signature of 33 or more gets a single blank.
    const char *text;
};

// The order here does not affect what help prints, which follows the class's rows. Should a class
// and selector appear twice, the earlier entry hides the later one.
const class_note notes[] = {
    {"vark", "int", "N: recall the first entry with integer index N (index out of outlet 1, data out of outlet 0)"},
    {"vark", "float", "F: recall as int does, with F truncated toward zero"},
    {"vark", "bang", "as next"},
    {"vark", "list", "N DATA...: store DATA under integer index N, replacing the first entry with it"},
    {"vark", "symbol", "SYM: recall the first entry with symbol index SYM"},
    {"vark", "read", "[FILE]: read a file into the ledger (without FILE: the open dialog); outlet 2 bangs"},
    {"vark", "write", "[FILE]: write the ledger to a file (without FILE: the save dialog)"},
    {"vark", "writeagain", "write the last file again"},
    {"vark", "readagain", "read the last file again"},
    {"vark", "insert", "N DATA...: insert an entry under integer index N, ahead of the one that had it, renumbering from there"},
    {"vark", "delete", "IDX: remove the entry; found by integer index, the greater integer indices move down by one"},
    {"vark", "remove", "IDX: remove the first entry with that index"},
    {"vark", "assoc", "SYM N: give symbol index SYM to the entry with integer index N"},
    {"vark", "deassoc", "SYM N: take the symbol index off the entry with integer index N"},
    {"vark", "next", "send the entry at the forward cursor and move on"},
    {"vark", "store", "N DATA... or SYM DATA...: store DATA under an integer or symbol index, replacing the first entry with it"},
    {"vark", "nstore", "N SYM DATA...: store DATA under both indices"},
    {"vark", "clear", "remove every entry"},
    {"vark", "dump", "send every entry in order, then bang outlet 3"},
    {"vark", "goto", "IDX: set both cursors to the entry with that index"},
    {"vark", "merge", "IDX DATA...: append DATA to the entry with that index, or store a new one"},
    {"vark", "dblclick", "open the editor window on the ledger's text (a double click)"},
    {"vark", "nth", "IDX POS: send data atom POS of the entry with that index out of outlet 0"},
    {"vark", "length", "send the number of entries out of outlet 0"},
    {"vark", "end", "set both cursors to the last entry"},
    {"vark", "prev", "send the entry at the backward cursor and move back"},
    {"vark", "start", "set both cursors to the first entry"},
    {"vark", "refer", "NAME: move the box to the ledger named NAME"},
    {"vark", "save", "write the box, and its entries when flagged, into the patcher being saved"},
    {"vark", "info", "open the box's inspector"},
    {"vark", "flags", "1 0: save the entries inside the patcher (0 0: don't)"},
    {"vark", "sub", "IDX POS VAL...: replace data atoms of an entry from POS on, and send the entry"},
    {"vark", "nsub", "IDX POS VAL...: replace data atoms as sub does, without sending"},
    {"vark", "subsym", "NEW OLD: change the symbol index OLD of an entry to NEW"},
    {"vark", "sort", "DIR [ELEMENT]: order by index, or by a data element (a negative DIR puts the lowest first)"},
    {"vark", "swap", "IDX IDX: exchange the indices of two entries"},
    {"vark", "min", "[ELEMENT]: send the index of the first entry with the smallest number at ELEMENT"},
    {"vark", "max", "[ELEMENT]: send the index of the entry min would choose, then its value at ELEMENT"},
    {"vark", "renumber", "[START]: give the integer-indexed entries consecutive indices from START"},
    {"vark", "anything", "any other selector: recall the first entry with it as symbol index"},
    {"vark", "assist", "write the help text of an inlet or outlet"},
    {"vark", "pstate", "append the class name and the save-with-patcher flag to the host's record"},
    {"vark", "open", "show the ledger as text in an editor window"},
    {"vark", "wclose", "close the editor window (a changed one asks first)"},
    {"vark", "filetype", "[TYPE]: set, or without TYPE clear, the four-character type the file commands use"},
};

} // namespace

// Scans the table from the top and returns the text of the first entry where both names match. The
// result stays valid for the whole run, whatever becomes of the two views passed in.
const char *class_note_of(std::string_view cls, std::string_view selector) {
    // Both comparisons cover the full length and respect case, so "in" does not find "int". The
    // "anything" entry is no wildcard: it answers only to that very word.
    for (const class_note &n : notes)
        if (cls == n.cls && selector == n.selector)
            return n.text;
    // Callers test for null before they append the text. An empty string would pass that test and
    // leave trailing blanks after the signature.
    return nullptr;
}
