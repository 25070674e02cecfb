// ledger_text.h -- a ledger as lines of atoms: index atoms, comma, data
// atoms, semicolon. Files and the editor window both go through here.
#pragma once

#include "object/ledger.h"
#include "store/entry.h"

// What a parse of a ledger's text came to.
enum parse_result { PARSE_DONE, PARSE_BAD_LINE, PARSE_NO_MEMORY, PARSE_DAMAGED };

// Replaces the ledger's entries with those that atoms make. The atoms come
// from the text handle (`size` bytes of it, tokenised by the host) when the
// handle is not null, else from the message buffer.
// - PARSE_DONE: every line followed the format; the ledger holds their
//   entries, and "vark: finished, N lines" is posted.
// - PARSE_BAD_LINE: a line broke the format; the ledger holds the entries
//   of the lines before it, and an error line names the ledger and the line
//   (a second one says so when the line held more data atoms than an entry
//   holds).
// - PARSE_NO_MEMORY: a block could not be had; the ledger keeps its old
//   entries, untouched and not marked changed, and an error line says so.
// - PARSE_DAMAGED: the message buffer holds a line with more data atoms
//   than an entry holds, which no ledger file in the binary form can: the
//   ledger keeps its old entries, untouched, and nothing is printed (the
//   caller reports the file).
// In the first two cases the ledger was emptied with ledger_clear first
// (cursors null, marked changed). Sends nothing out of any outlet.
parse_result ledger_replace_parsed(ledger *l, kel_handle text, void *binbuf, long size);

// Appends one entry to the message buffer as one line. A list-walk step:
// `e` is an entry, `binbuf` the buffer. Every line written is one that
// ledger_replace_parsed reads back to an equal entry.
void entry_to_text(void *e, void *binbuf);

// The ledger's name for console lines: its text, or "Untitled" when the
// ledger has no name.
const char *ledger_title(const ledger *l);
// Prints the line of a read that ran out of memory: the ledger keeps its
// entries.
void error_read_no_memory(const ledger *l);
