// editor_handlers.h -- the handlers of the editor's messages: the box's
// (dblclick, open, wclose) and the ledger's (what the host's editor sends),
// for the tables in module/vark_main.cpp.
#pragma once

#include "object/ledger.h"
#include "object/vark.h"

void vark_dblclick(vark_object *x);
void vark_open(vark_object *x);
void vark_wclose(vark_object *x);
void ledger_okclose(ledger *l, char *prompt, short *result);
void ledger_edclose(ledger *l, char **text, long length);
short ledger_edsave(ledger *l, char **text, long length);
void ledger_edeval(ledger *l, char **text);
