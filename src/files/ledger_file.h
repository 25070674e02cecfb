// ledger_file.h -- what box creation needs of the file layer: the load at
// creation and the read-done broadcast.
#pragma once

#include "object/ledger.h"

// Loading at creation: searches the name's file (TEXT, kelb) and loads it.
// Returns true when a file was found, so that a read-done broadcast is due.
// Prints its own lines.
bool ledger_load_at_creation(ledger *l, kel_symbol *name);
// A deferred worker on the ledger `l`: every box on it bangs outlet 2, each
// bang under the host's lockout.
void read_done_broadcast(void *l, kel_symbol *sel, short argc, kel_atom *argv);
