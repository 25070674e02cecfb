// ledger_text.h -- a ledger as lines of atoms: index atoms, comma, data
// atoms, semicolon. Files and the editor window both go through here.
#pragma once

#include "object/ledger.h"
#include "store/entry.h"

// Turns atoms into entries appended to the ledger's list. The atoms come
// from the text handle (`size` bytes of it, tokenised by the host) when the
// handle is not null, else from the message buffer. Does not empty the
// ledger, mark it changed or move its cursors. A line that breaks the
// format stops the parse with an error line naming the ledger and the line;
// the entries completed before it stay. Sends nothing out of any outlet.
// True when every atom was read as the format says.
bool ledger_parse(ledger *l, kel_handle text, void *binbuf, long size);

// Appends one entry to the message buffer as one line. A list-walk step:
// `e` is an entry, `binbuf` the buffer. Every line written is one that
// ledger_parse reads back to an equal entry.
void entry_to_text(void *e, void *binbuf);

// The ledger's name for console lines: its text, or "Untitled" when the
// ledger has no name.
const char *ledger_title(const ledger *l);
