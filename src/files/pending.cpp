// Placeholders so the module links while the file and editor handlers are
// written; each goes as its real definition arrives.
#include "object/vark.h"

void vark_read(vark_object *, kel_symbol *) {}
void vark_write(vark_object *, kel_symbol *) {}
void vark_readagain(vark_object *) {}
void vark_writeagain(vark_object *) {}
void vark_filetype(vark_object *, kel_symbol *) {}
void vark_flags(vark_object *, long, long) {}
void vark_save(vark_object *, void *) {}
void vark_pstate(vark_object *, void *) {}
bool ledger_load_at_creation(ledger *, kel_symbol *) { return false; }
void read_done_broadcast(void *, kel_symbol *, short, kel_atom *) {}
void vark_dblclick(vark_object *) {}
void vark_open(vark_object *) {}
void vark_wclose(vark_object *) {}
void ledger_okclose(ledger *, char *, short *) {}
void ledger_edclose(ledger *, char **, long) {}
short ledger_edsave(ledger *, char **, long) { return 0; }
void ledger_edeval(ledger *, char **) {}
