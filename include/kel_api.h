/*
 * kel_api.h -- the host interface that a module compiles against.
 *
 * A module is a shared library that exports one function, `main`, with C
 * linkage. The host loads it, calls `main` once, and from then on creates the
 * objects of the classes that `main` registered, sends them messages and
 * takes their output. Every other contact with the host goes through the
 * calls declared here; the host runtime in kel/ implements them.
 *
 * Conventions that hold for every call:
 * - The host is single-threaded: every call is made on the host's thread.
 * - Outlet calls deliver at once and may re-enter the module before they
 *   return. The atoms handed to an outlet call are copied before delivery,
 *   so a reaction may free the memory they came from.
 * - An object freed while one of its own handlers is running (anywhere on
 *   the stack) is detached at once -- it receives no more messages and its
 *   outlets deliver nothing -- and its free routine runs when the outermost
 *   of those handlers has returned. A handler may therefore keep using its
 *   own object record after an outlet call.
 * - Sizes are computed from sizeof; nothing here assumes a 32-bit machine.
 */
#ifndef KEL_API_H
#define KEL_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Everything declared here is what the host exports to its modules, and
 * nothing else of the host is: the host is built with its names hidden. */
#pragma GCC visibility push(default)

/* Fixed sizes the host and a module agree on. */
enum {
    KEL_NAME_CHARS = 256,   /* file name buffers, terminating zero included */
    KEL_ASSIST_CHARS = 256, /* the text buffer handed to an assist row */
    KEL_PROMPT_CHARS = 512, /* the prompt buffer handed to an okclose row */
    KEL_ARG_SLOTS = 8       /* argument type codes of a message row, 0 included */
};

/* Atom types, and the further codes a message row's type list may hold. */
enum kel_atomtype {
    KEL_NOTHING = 0,      /* closes a type list */
    KEL_INT = 1,          /* 32-bit signed integer; in a row: one required int */
    KEL_FLOAT = 2,        /* 32-bit float; in a row: one required float */
    KEL_SYMBOL = 3,       /* symbol; in a row: one required symbol */
    KEL_OPT_INT = 5,      /* row only: an int, 0 when absent */
    KEL_OPT_FLOAT = 6,    /* row only: a float, 0 when absent */
    KEL_OPT_SYMBOL = 7,   /* row only: a symbol, the empty symbol when absent */
    KEL_ANY = 8,          /* row only: the handler checks its own atoms */
    KEL_HOST_ONLY = 9,    /* row only: called by the host with its own arguments */
    KEL_SEMI = 10,        /* ends a message */
    KEL_COMMA = 11,       /* separates messages */
    KEL_DOLLAR = 12       /* a $N argument; the value is N */
};

typedef struct kel_object kel_object;
typedef struct kel_class kel_class;

/* An interned string: two symbols are equal exactly when their pointers are.
 * Symbols are never freed. The thing slot is a name space shared by every
 * object of the host. */
typedef struct kel_symbol {
    const char *s_name;
    kel_object *s_thing;
} kel_symbol;

typedef union kel_word {
    int32_t w_long;
    float w_float;
    kel_symbol *w_sym;
} kel_word;

/* A value cell: a 16-bit type code followed by the value word, packed, so
 * atoms stand sizeof(kel_atom) bytes apart with no padding. Read and write
 * the fields through the atom (a.a_w.w_long); never take the address of
 * a_w, which may be misaligned. */
typedef struct __attribute__((packed)) kel_atom {
    int16_t a_type;
    kel_word a_w;
} kel_atom;

/* Any function entered in a class. The host casts it back to the handler's
 * real type, which follows from the row's type list:
 * - no types:            void f(obj)
 * - typed rows:          void f(obj, a1, a2, ...) with long for an int code,
 *                        double for a float code, kel_symbol * for a symbol
 *                        code, in the order of the list (at most 4)
 * - KEL_ANY:             void f(obj, kel_symbol *sel, short argc, kel_atom *argv)
 * - KEL_HOST_ONLY, by selector (the host calls these itself):
 *     "assist"   void  f(obj, void *box, long kind, long number, char *text)
 *                kind 1 is an inlet, anything else an outlet; text holds
 *                KEL_ASSIST_CHARS bytes and starts empty
 *     "info"     void  f(obj)
 *     "dblclick" void  f(obj)
 *     "save"     void  f(obj, void *binbuf)
 *     "pstate"   void  f(obj, void *binbuf)
 *     "okclose"  void  f(obj, char *prompt, short *result)   prompt holds
 *                KEL_PROMPT_CHARS bytes; *result is 0 on entry
 *     "edclose"  void  f(obj, char **text, long length)
 *     "edsave"   short f(obj, char **text, long length)
 *     "edeval"   void  f(obj, char **text)
 * A creation routine takes the class's creation types like a typed row and
 * returns the new object or null (with the one creation type KEL_ANY it is
 * void *f(kel_symbol *class_name, short argc, kel_atom *argv)); a free
 * routine is void f(obj). */
typedef void (*kel_method)(void);

/* One row of a message table. Row 0 of a table names its class in m_class;
 * rows from 1 on name a message; a row whose m_sym is null closes the table. */
typedef struct kel_messlist {
    union {
        kel_symbol *m_sym;
        kel_class *m_class;
    };
    kel_method m_fun;
    int8_t m_type[KEL_ARG_SLOTS]; /* closed by KEL_NOTHING */
} kel_messlist;

/* A class record. `setup` makes and fills one; a module may also fill one
 * by hand (leave every field it does not name 0), and `newobject` accepts
 * either. */
struct kel_class {
    kel_symbol *c_sym;        /* the class name */
    long *c_freelist;         /* kept for the module; the host does not use it */
    kel_method c_freefun;     /* void f(obj), run by freeobject; may be null */
    uint16_t c_size;          /* instance size in bytes */
    char c_tiny;              /* 0 */
    char c_noinlet;           /* nonzero: instances take no messages from a patch */
    kel_messlist *c_messlist; /* row 0 points back at this record */
    kel_method c_newfun;      /* creation routine, from setup; null when hand-filled */
    kel_method c_menufun;     /* unused */
    int8_t c_argtypes[KEL_ARG_SLOTS]; /* creation argument types, closed by 0 */
    void *c_host;             /* the host's own; 0 in a hand-filled record */
};

/* The head of every object record. o_messlist is the class's message
 * table, so an object's class can be told by comparing it. */
struct kel_object {
    kel_messlist *o_messlist;
    void *o_host; /* the host's own; a module never touches it */
};

/* ---- Classes and objects ---------------------------------------------- */

/* Makes a class and keeps it in *cls. The creation types (KEL_OPT_INT,
 * KEL_OPT_SYMBOL, ...) follow `type` and are closed by 0. The add calls that
 * follow enter rows into the class made by the latest setup. `type` is an
 * int, not a short: the last named parameter before `...` must keep its
 * type under argument promotion for va_start to be defined. */
void setup(kel_class **cls, kel_method newfun, kel_method freefun, uint16_t size,
           kel_method menufun, int type, ...);
void addint(kel_method fun);   /* row "int", one KEL_INT */
void addfloat(kel_method fun); /* row "float", one KEL_FLOAT (passed as double) */
void addbang(kel_method fun);  /* row "bang", no arguments */
/* Row `sel`; its type codes follow and are closed by 0. */
void addmess(kel_method fun, const char *sel, int type, ...);
void finder_addclass(const char *category, const char *name);

/* A zeroed record of the class's size with its header filled in. */
void *newobject(kel_class *cls);
/* Runs the free routine, then releases; also frees message buffers and
 * editors. Drops the object's queued deferred calls and its connections. */
void freeobject(void *obj);
void notify_free(void *obj);
/* The host's inspector; serves directly as an "info" row. */
void inspector_open(void *obj);

/* ---- Symbols and console ----------------------------------------------- */

kel_symbol *gensym(const char *text);
/* One line each; the text is formatted like printf. Pass outside text only
 * as an argument, never as the format. */
void post(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- Outlets ----------------------------------------------------------- */

/* Adds an outlet to the left of those made before. `type` is ignored. */
void *outlet_new(void *obj, const char *type);
/* Each returns nonzero when delivered (an outlet with nothing connected
 * counts as delivered) and 0 when refused (nesting too deep, a detached
 * object). `sel` of outlet_list is the symbol "list". */
long outlet_bang(void *outlet);
long outlet_int(void *outlet, long value);
long outlet_float(void *outlet, double value);
long outlet_list(void *outlet, kel_symbol *sel, short argc, const kel_atom *argv);
long outlet_anything(void *outlet, kel_symbol *sel, short argc, const kel_atom *argv);
/* Sets the lockout state and returns the previous one. */
long lockout_set(long state);

/* ---- Memory ------------------------------------------------------------ */

/* The size argument is 16 bits wide: a block can be at most 65535 bytes.
 * freebytes must be given the size the block was got with. */
void *getbytes(uint16_t size);
void freebytes(void *block, uint16_t size);

typedef char **kel_handle;
kel_handle sysmem_newhandle(long size);
long sysmem_resizehandle(kel_handle h, long size); /* 0 on success */
void sysmem_freehandle(kel_handle h);
long sysmem_lockhandle(kel_handle h, long lock); /* returns the previous state */
long sysmem_handlesize(kel_handle h);
void sysmem_copyptr(const void *src, void *dst, long bytes);

/* ---- Ordered list of element pointers ---------------------------------- */

/* The list never owns its elements. Stepping with next or prev, appending,
 * removing by position and finding an element's position do not walk the
 * whole list. */
typedef struct kel_linklist kel_linklist;
typedef long (*kel_testfn)(void *element, void *value);
typedef void (*kel_stepfn)(void *element, void *context);
typedef long (*kel_cmpfn)(void *a, void *b);

kel_linklist *linklist_new(void);
void linklist_chuck(kel_linklist *list); /* frees the list, not its elements */
long linklist_append(kel_linklist *list, void *element);               /* its position */
long linklist_insertindex(kel_linklist *list, void *element, long pos); /* before pos */
long linklist_substitute(kel_linklist *list, void *old, void *element); /* 0 when done */
long linklist_chuckindex(kel_linklist *list, long pos);                 /* 0 when done */
long linklist_getsize(kel_linklist *list);
void *linklist_getindex(kel_linklist *list, long pos);          /* null past the end */
long linklist_objptr2index(kel_linklist *list, void *element);  /* negative if absent */
/* Write the element, or null past an end, to *out; return its position or -1. */
long linklist_last(kel_linklist *list, void **out);
long linklist_next(kel_linklist *list, void *element, void **out);
long linklist_prev(kel_linklist *list, void *element, void **out);
/* Writes the first element (list order) whose test is nonzero, else null;
 * returns its position or -1. */
long linklist_findfirst(kel_linklist *list, void **out, kel_testfn test, void *value);
/* Calls step(element, context) on each element in list order. The step may
 * free the element it was given; reactions may add, remove or free other
 * elements or empty the list: a removed element is never handed on. */
void linklist_funall(kel_linklist *list, kel_stepfn step, void *context);
/* Stable merge sort: a comparison answering 1 keeps a ahead of b. */
void linklist_sort(kel_linklist *list, kel_cmpfn cmp);

/* ---- Message buffers ---------------------------------------------------- */

/* A message buffer is an object: free it with freeobject. */
void *binbuf_new(void);
/* Appends the atoms as they are. `sel`, unless null or the empty symbol,
 * goes first as a symbol atom. */
void binbuf_append(void *bb, kel_symbol *sel, short argc, const kel_atom *argv);
/* As binbuf_append, then a semicolon: one message. */
void binbuf_insert(void *bb, kel_symbol *sel, short argc, const kel_atom *argv);
/* One message from a format: 's' a kel_symbol *, 'l' a long, 'f' a double;
 * ended by a semicolon. */
void binbuf_vinsert(void *bb, const char *fmt, ...);
/* Start *msg and *pos at 0. Fills *atom and returns 0 while atoms come,
 * nonzero at the end. */
short binbuf_getatom(void *bb, long *msg, long *pos, kel_atom *atom);
/* The buffer as text: the handle is resized to hold it plus a terminating
 * zero, and *length is set to the text's length without it. 0 on success. */
short binbuf_totext(void *bb, kel_handle text, long *length);
/* Replaces the buffer's atoms with those read from `length` bytes of text.
 * 0 on success. */
short binbuf_text(void *bb, kel_handle text, long length);
/* Reads a file of either form (text or the host's binary form) into the
 * buffer, replacing its atoms. 0 on success; on failure the buffer is as
 * it was, and the result is KEL_NO_MEMORY when memory for the file ran
 * out. */
short binbuf_read(void *bb, const char *name, short path, short binary);
/* Writes the buffer: form 0 as the text binbuf_totext gives, 1 or 2 in the
 * binary form. Atomic: a failed write leaves an old file whole. 0 on success.
 * A buffer that a message could not go into for want of memory is not
 * written (nor turned into text by binbuf_totext). */
short binbuf_write(void *bb, const char *name, short path, short form);
/* Reads the next atom of text[*pos .. end) into *atom, advancing *pos.
 * Returns 1 when an atom was read, 0 at the end of the text, and
 * KEL_NO_MEMORY (leaving *pos) when memory for its symbol ran out. The
 * token's characters are copied into scratch (KEL_NAME_CHARS bytes, cut to
 * fit and always terminated); the symbol is made from the whole token. */
short readatom(char *scratch, kel_handle text, long *pos, long end, kel_atom *atom);

/* ---- Files ---------------------------------------------------------------- */

/* Four-character type codes: the first character in the top byte. Both fit
 * an int, so they are plain enumeration constants in C as in C++; they are
 * handed around as uint32_t. */
enum {
    KEL_TYPE_TEXT = 0x54455854u, /* 'TEXT' */
    KEL_TYPE_KELB = 0x6B656C62u  /* 'kelb': the host's binary message-buffer form */
};

typedef struct kel_file kel_file;

/* Path ids are 16-bit; 0 means none. The default path is the working
 * directory. */
short path_getdefault(void);
/* Searches the path for the first file called `name` whose type is in the
 * list; fills *path and *type. A name holding '/' is a path from the
 * working directory (or absolute); `name` is then left holding the file's
 * own name and *path its folder. 0 when found, KEL_NO_MEMORY (nothing
 * filled in) when the search ran out of memory, 1 when not found. */
short locatefile_extended(char *name, short *path, uint32_t *type, const uint32_t *types,
                          short ntypes);
/* Ask whoever drives the host. `name` (KEL_NAME_CHARS bytes) receives the
 * file's name, *path its folder and *type its type. 0 when a file was
 * chosen, nonzero when cancelled. */
short open_dialog(char *name, short *path, uint32_t *type, const uint32_t *types, short ntypes);
short saveasdialog_extended(char *name, short *path, uint32_t *type, const uint32_t *types,
                            short ntypes);
/* The type of file `name` in folder `path` as its first bytes show it:
 * KEL_TYPE_KELB for the host's binary form, KEL_TYPE_TEXT for any other
 * file. 0 when the file could be read, nonzero otherwise. */
short path_filetype(const char *name, short path, uint32_t *type);
/* The result of a read that failed only because memory ran out: for the
 * search (locatefile_extended), the file's record (path_opensysfile), its
 * bytes (sysfile_readtohandle) or its atoms (binbuf_read, readatom); other
 * failures give 1. */
enum { KEL_NO_MEMORY = 2 };
/* perm 1: read. 0 on success, KEL_NO_MEMORY when memory for the file's
 * record ran out. */
short path_opensysfile(const char *name, short path, kel_file **file, short perm);
/* The whole file in a new handle. 0 on success, KEL_NO_MEMORY when the
 * handle could not be had. */
short sysfile_readtohandle(kel_file *file, kel_handle *out);
short sysfile_close(kel_file *file);

/* ---- Deferral ------------------------------------------------------------ */

typedef void (*kel_deferfn)(void *obj, kel_symbol *sel, short argc, kel_atom *argv);
/* Queue fn(obj, sel, argc, argv) (the atoms are copied) to run after the
 * current top-level message has returned. Freeing obj drops the call.
 * 0 when queued (or fn is null); KEL_NO_MEMORY, with the out-of-memory
 * line, when there was no memory for the call and it is not queued. */
short defer(void *obj, kel_deferfn fn, kel_symbol *sel, short argc, const kel_atom *argv);
short defer_low(void *obj, kel_deferfn fn, kel_symbol *sel, short argc, const kel_atom *argv);

/* ---- Editor windows -------------------------------------------------------- */

typedef struct kel_window kel_window;

/* A text editor whose messages (okclose, edclose, edsave, edeval: host-only
 * rows of the owner's class) go to `owner`. Free it with freeobject, which
 * discards its window without asking. */
void *ed_new(void *owner);
void ed_vis(void *ed);                               /* shows it, to the front */
void ed_settext(void *ed, kel_handle text, long length); /* copies; unmodified */
kel_window *ed_window(void *ed);                     /* null when it has none */
long wind_isvisible(kel_window *w);
const char *wind_gettitle(kel_window *w);
void wind_settitle(kel_window *w, const char *title, short brief);
void wind_filename(kel_window *w, const char *name, short path, short binary);
/* Marks the window's text changed (nonzero) or unchanged, as the user's
 * typing or a save would; a changed window asks its owner before it closes. */
void wind_setmodified(kel_window *w, long modified);
/* Asks whoever drives the host; the prompt's bytes are Mac OS Roman.
 * Returns 1, 2 or 3. */
short wind_advise(kel_window *w, const char *prompt);
/* Closes the window as the user would: okclose first when its text was
 * changed, then edclose, unless the owner keeps it open. */
void wind_close(kel_window *w);

/* ---- Patchers ------------------------------------------------------------- */

/* While the host creates a box, the thing of "#P" is the patcher it goes
 * into. */
long ispatcher(void *obj);
void patcher_dirty(void *patcher);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
