// kel_driver.h -- the host runtime as seen by whoever drives it.
//
// The runtime implements kel_api.h for modules. This header is the
// other side: what a driver (the test suites, the kel program, the Pd
// external's front end) uses to start modules, make boxes, connect and
// message them, play the user at dialogs and windows, and watch everything
// that happens. A front end needs nothing else of the runtime: the build
// gives no front end's target kel/runtime's own headers. What only kel has
// (modules loaded from files, patcher files) is declared in kel/own/kel_own.h.
//
// Everything that faces the user goes through one `frontend`: outlet
// messages as they happen, console lines, dialog and window answers, window
// events, patcher events. The runtime never knows which front end it serves.
//
// Memory: a call here that does work (making boxes and patchers, sending,
// pumping, windows, patcher files, modules) never throws: when memory runs
// out it refuses what it cannot do, with a console line or a reason, and
// leaves the rest as it was. The calls that only hand a value back (texts,
// lists of boxes, rows) may throw std::bad_alloc like any C++ container
// the driver makes; what the front end does for itself is its own to
// catch. An exception a front end's callback lets out stops in the runtime
// (the event is lost), never crossing back through the module.
#pragma once

#include "kel_api.h"

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace kel {

struct patcher; // a patcher: boxes, names, connections, a modified flag

// A dialog's answer: the path as the user typed it (relative to the working
// directory or absolute) and the type; no answer means cancelled.
struct dialog_answer {
    std::string file;
    uint32_t type = 0; // 0: the open dialog uses the file's own type, the
                       // save dialog the first type offered
};

struct frontend {
    virtual ~frontend() = default;
    // A box sent a message out of an outlet; called before it is delivered.
    virtual void outlet_message(kel_object * /*box*/, long /*outlet*/, kel_symbol * /*sel*/,
                                std::span<const kel_atom> /*atoms*/) {}
    virtual void console(bool /*is_error*/, std::string_view /*line*/) {}
    // The answers the user gives. Types are those offered, in order.
    virtual std::optional<dialog_answer> open_dialog(std::span<const uint32_t> /*types*/) {
        return {};
    }
    virtual std::optional<dialog_answer> save_dialog(std::span<const uint32_t> /*types*/) {
        return {};
    }
    // A window asks a question (prompt already turned into UTF-8): 1, 2 or 3.
    virtual short window_question(int /*window*/, std::string_view /*prompt*/) { return 3; }
    // Window events: windows are numbered from 1 in the order they are made.
    virtual void window_opened(int /*window*/) {}
    virtual void window_title(int /*window*/, std::string_view /*title*/) {}
    virtual void window_file(int /*window*/, std::string_view /*name*/) {}
    virtual void window_text(int /*window*/, std::string_view /*text*/) {}
    virtual void window_front(int /*window*/) {}
    virtual void window_closed(int /*window*/) {}
    // A patcher went from unmodified to modified.
    virtual void patcher_modified(patcher * /*p*/) {}
    virtual void inspector(kel_object * /*box*/) {}

    // Deferred work and files, for a front end that runs inside another
    // program; the defaults are kel's own behaviour.
    //
    // The queue went from empty to holding work: a front end with a loop
    // of its own arranges a pump() or pump_round() (kel's drivers pump
    // themselves).
    virtual void work_queued() {}
    // A token for whoever the current message is for (a box of the front
    // end's), kept with each deferred call and put back while it runs;
    // work_context_set returns the token it replaced.
    virtual void *work_context() { return nullptr; }
    virtual void *work_context_set(void * /*token*/) { return nullptr; }
    // The folder a file name without a folder is written to; none: the
    // working directory.
    virtual std::optional<std::string> default_folder() { return std::nullopt; }
    // The files a relative name may mean, in search order; none: the
    // working directory, then the folders of add_search_path.
    virtual std::optional<std::vector<std::string>> search_files(std::string_view /*name*/) {
        return std::nullopt;
    }
};

// One row of a class's message table: its selector and argument types (the
// KEL_ type codes of the row, in order).
struct class_message {
    std::string selector;
    std::vector<int> types;
};

// One connection of a box: from its outlet to another box's inlet.
struct box_link {
    long outlet;
    kel_object *to;
    long inlet;
};

// The functions from here on are what the runtime's library exports
// besides kel_api.h's, and nothing else of the runtime is (see kel_api.h).
// The records above stay the library's own (so its copies of templates
// over them are not exported); front ends use them as they are.
#pragma GCC visibility push(default)

// The front end in use; the runtime starts with one that ignores everything.
void set_frontend(frontend *fe);
frontend &current_frontend();

// ---- hosts -----------------------------------------------------------------

// A host's whole state: symbols, classes, boxes, patchers, the deferred
// queue, windows, folders and its front end. The runtime starts with one;
// a driver that runs several hosts in one process makes the others and
// switches between them between two top-level messages. The process's
// allocator, file layer and interrupt flag are shared by all.
struct host_state;

// A new host, with nothing in it (no symbol, class, patcher or front end).
// It is not made current.
host_state *host_new();
// Makes h current (null: the first host) and returns the host it replaces.
host_state *host_use(host_state *h);
host_state *host_in_use();
// A number that no other host of the run has had (the first host's is 1),
// so that a host can be told from a later one made at the same address.
uint64_t host_id();
// Frees every box, patcher, queued call, class and symbol of h, which is
// neither current nor the first host. A module started in h must not be
// used again: its saved symbols and classes went with h.
void host_free(host_state *h);
// Takes the current host back to where its modules had just started:
// every patcher closed (so every box freed), the queue emptied; its
// symbols, classes and front end stay. What tests use between cases.
void host_reset();

// ---- modules ---------------------------------------------------------------

// Runs a module's entry (its `main`) as the host runs it, once per module:
// add calls made before the module's own setup enter nothing, and a class
// that the entry made with setup and left without a name takes
// `module_name`, unless a class has that name already. (Finding a module's
// file and opening it is the front end's: kel's loader, or the program
// that the module is linked into.)
void module_start(int (*entry)(void), std::string_view module_name);

// ---- patchers --------------------------------------------------------------

// The first is "main"; null only when memory for it could not be had.
patcher *patcher_current();
// Every open patcher, in the order they were made.
const std::vector<patcher *> &patchers_all();
patcher *patcher_select(std::string_view name); // makes it when there is none
patcher *patcher_find(std::string_view name);   // null when there is none
std::string_view patcher_name(const patcher *p);
// The patcher's live boxes, in creation order.
std::vector<kel_object *> patcher_boxes(const patcher *p);
bool patcher_is_modified(const patcher *p);
// Marks a patcher modified or not; going to modified tells the front end
// (frontend::patcher_modified).
void patcher_set_modified(patcher *p, bool modified);
// Frees every box of the patcher in creation order and forgets it.
void patcher_close(patcher *p);

// ---- classes ---------------------------------------------------------------

// True when box_new can make a box of that class name.
bool class_exists(std::string_view class_name);
// The class's rows in table order; false when there is no such class.
bool class_rows(std::string_view name, std::vector<class_message> *rows);
// The help texts of the class's inlets and outlets, from its own assist row
// asked of a passing instance made without arguments. False when there is
// no such class, no instance could be made, or the class has no assist row.
bool class_assist_texts(std::string_view name, std::vector<std::string> *inlets,
                        std::vector<std::string> *outlets);

// ---- boxes -----------------------------------------------------------------

// Makes a box of the class in the current patcher, with its creation
// arguments converted by the class's creation types, and names it (a name
// may be empty: an unnamed box). Null when creation failed or the name is
// taken in that patcher.
kel_object *box_new(std::string_view name, std::string_view class_name,
                    std::span<const kel_atom> args);
void box_free(kel_object *box);
kel_object *box_find(std::string_view name); // in the current patcher
std::string_view box_name(const kel_object *box);
std::string_view box_class_name(const kel_object *box);
// A number that no other box of the run has had, so that a box can be told
// from a later one made at the same address; 0 when `box` is no live
// object of the host (never made, freed, or freed while one of its
// handlers runs).
uint64_t box_serial(const kel_object *box);
long box_outlet_count(const kel_object *box);

bool box_connect(kel_object *from, long outlet, kel_object *to, long inlet);
bool box_disconnect(kel_object *from, long outlet, kel_object *to, long inlet);

// Sends a top-level message to the box's inlet: the row of `sel` converts
// the atoms (int, float, bang, list and anything as usual). A message of
// more atoms than a 16-bit count holds (32767) is refused whole, with an
// error line.
void box_send(kel_object *box, kel_symbol *sel, std::span<const kel_atom> atoms);
// Sends atoms formed as a script message: a first atom that is a number
// makes an int or float when alone and a list otherwise; a first symbol is
// the selector; no atoms sends bang.
void box_send_atoms(kel_object *box, std::span<const kel_atom> atoms);

// Inlets of the box: 1, or 0 for a class that takes no messages.
long box_inlet_count(const kel_object *box);
// The creation arguments as given.
std::vector<kel_atom> box_args(const kel_object *box);
// The box's connections: outlet by outlet, each outlet's in the order made.
std::vector<box_link> box_links(const kel_object *box);
// Whether trace lines ("NAME.OUTLET: ...") can tell the name apart: no '.',
// ':' or white space, and no '(' first (unnamed boxes show as "(CLASS)").
// False with why.
bool box_name_ok(std::string_view name, std::string *why);

// Host-only rows, called as the host calls them. False when the box's class
// has no such row.
bool box_assist(kel_object *box, long kind, long number, std::string *text);
bool box_info(kel_object *box);
bool box_dblclick(kel_object *box);
// The record the box's pstate row writes, as atoms (left alone when there
// is no such row).
bool box_pstate(kel_object *box, std::vector<kel_atom> *atoms);
bool box_save(kel_object *box, void *binbuf);

// ---- deferred work ---------------------------------------------------------

// Runs the deferred queue until it is empty (work queued meanwhile included)
// or an interrupt is pending.
void pump();
// Runs the calls queued before it was called (or until an interrupt is
// pending); those they queue wait for the next round.
void pump_round();
size_t deferred_pending();
// Whether a queued call keeps the front end's work context `token`.
bool deferred_holds_context(const void *token);

// ---- interrupts --------------------------------------------------------------

// Asks the runtime to stop the work that runs: from now on every outlet call
// is refused and the pump stops before its next call, until the request is
// settled. Async-signal-safe.
void interrupt_request();
bool interrupt_pending();
// Ends a pending request: prints one "kel: interrupted" error line for it
// (unless a refused outlet call printed it already) and drops the deferred
// calls still queued. False when none was pending.
bool interrupt_settle();

// ---- files -----------------------------------------------------------------

void add_search_path(const std::string &dir); // after the working directory
short path_id_of(const std::string &dir);      // gives folders their ids
std::string path_folder(short path);           // empty when unknown


// ---- windows -----------------------------------------------------------------

// The user's actions on window n (numbered from 1). False when there is no
// such open window.
bool window_exists(int n);
// The numbers of the open windows, in order.
std::vector<int> windows_open();
bool window_modified(int n);
std::string window_title(int n);
std::string window_text(int n);
bool window_type(int n, std::string_view text);   // replaces the text; modified
bool window_save(int n);                          // owner gets edsave
// Closes as the user would; `answer` is given to the question okclose asks
// (when absent, the front end's window_question answers it). A window
// whose text cannot be handed to its owner (no memory for the handle)
// stays open: false, with an error line, as for a save that cannot be made.
bool window_close(int n, std::optional<short> answer);

// Reads a file of messages in either form the host writes (the text form,
// or the binary form binbuf_write makes), with the line each atom stands on
// in `lines` (for the binary form: the number of its message, from 1). A
// text atom's line is the one its last character stands on. False and why
// (naming the file where the bytes are at fault) when it cannot be read.
bool file_read_messages(const std::string &file, std::vector<kel_atom> *atoms,
                        std::vector<long> *lines, std::string *why);
// Replaces the file `full` leads to (its links followed) with `bytes`
// through a temporary file in that file's folder and a rename, so the old
// file stays whole unless the new one is complete; the new file keeps the
// old one's permission bits. Refuses, before writing, what is not a regular
// file, a file the user may not write, and a missing file whose folder is
// not there. False on failure, with no temporary file left behind and why:
// what went wrong, without the file's name ("writing: No space left on
// device", "not writable: Permission denied", "not a regular file").
// After the rename the folder is flushed too, so that the rename survives
// a crash of the machine. When that fails the write still succeeded (the
// file is in place, whole): true, with why saying so ("syncing its folder:
// Input/output error"), which the caller must tell the user as
// file_unsynced_line does; on a success otherwise why is empty.
bool file_write_atomic(const std::string &full, std::string_view bytes, std::string *why);
// The error line of a write made whose folder could not be flushed, `why`
// as file_write_atomic gave it: "kel: wrote NAME, but it may not survive a
// crash: WHY". Prints nothing when why is empty.
void file_unsynced_line(std::string_view name, const std::string &why);

// ---- message buffers and symbols -----------------------------------------------

// The atoms of a message buffer (binbuf_new's), semicolons and commas
// included, for a front end to read or fill; bb must be one.
std::vector<kel_atom> &binbuf_atoms(void *bb);
// True when a message could not go into the buffer bb for want of memory
// (a line said so): it no longer holds all its maker put in, its last
// message may be cut short, and it is not to be written out.
bool binbuf_broken(const void *bb);
// Has the message buffer bb hand its atoms on as they come. Each time a
// message ends in it (binbuf_insert, binbuf_vinsert) and at least a batch
// of atoms wait, drain(ctx, atoms) is offered them all, from the oldest,
// and answers how many it took from the front; those leave the buffer, the
// rest wait for the next offer (binbuf_atoms gives what waits). drain must
// not throw. A null drain makes bb keep its atoms again.
using binbuf_drain = size_t (*)(void *ctx, std::span<const kel_atom> atoms);
void binbuf_set_drain(void *bb, binbuf_drain drain, void *ctx);
// gensym for a text that holds no NUL byte and need not be terminated.
// Throws std::bad_alloc when a new symbol cannot be made (gensym answers
// the empty symbol then, with a line).
kel_symbol *symbol_intern(std::string_view text);

// ---- atoms as text -----------------------------------------------------------

// The host's one tokenizer and one writer, as modules see them through
// readatom and binbuf_totext.
std::vector<kel_atom> text_to_atoms(std::string_view text);
std::string atoms_to_text(std::span<const kel_atom> atoms);
// A message as the trace shows it: "int 5", "float 2.5", "symbol foo",
// "bang", "list 1 2 3", "list", "bar 1 2". The selector is written like a
// symbol atom, quoted when it would not read back as itself ("a b" c).
std::string message_to_text(kel_symbol *sel, std::span<const kel_atom> atoms);
// A trace line with its control characters shown escaped, so one event
// stays one line: \n, \r and \t for line feed, carriage return and tab,
// \xHH (two lower-case hex digits) for the other bytes below 0x20 and for
// 0x7F. Every other byte, a backslash too, stands as it is.
std::string trace_escape(std::string_view line);
// ---- trace lines -------------------------------------------------------------

// The one text form of the events a front end hears, for every front end
// that keeps a trace; each line comes escaped as trace_escape does.
// A box as traces name it: its name, or "(CLASS)" for a box without one.
std::string trace_box_label(const kel_object *box);
// "a.0: int 5": the box, the outlet and the message.
std::string trace_outlet_line(const kel_object *box, long outlet, kel_symbol *sel,
                              std::span<const kel_atom> atoms);
// "post: LINE" or "error: LINE".
std::string trace_console_line(bool is_error, std::string_view line);
// "dialog: open TEXT kelb -> FILE", or "-> cancel" without an answer.
std::string trace_dialog_line(std::string_view kind, std::span<const uint32_t> types,
                              const std::optional<dialog_answer> &answer);
// "window N: EVENT" (open, title T, file F, front, closed).
std::string trace_window_line(int window, std::string_view event);
// "window N: ask PROMPT -> ANSWER".
std::string trace_question_line(int window, std::string_view prompt, short answer);
// "window N: text", then "window N: | LINE" for each line of the text (a
// last line end starts no line; a carriage return before it is dropped).
std::vector<std::string> trace_window_text_lines(int window, std::string_view text);
// "patcher NAME: modified".
std::string trace_patcher_line(const patcher *p);
// "inspector: LABEL CLASS".
std::string trace_inspector_line(const kel_object *box);
// A four-character type code as its four characters ("TEXT").
std::string type_code_text(uint32_t type);

// Atom makers for drivers.
kel_atom atom_int(long v);
kel_atom atom_float(double v);
kel_atom atom_sym(std::string_view text);
// A slot kept with each interned symbol for a front end inside another
// host: its own symbol for the same text (starts null). `sym` must come
// from gensym.
void **symbol_host_slot(kel_symbol *sym);

// ---- the file layer's calls to the system, for tests ------------------------------

// Every call the file layer makes to open, write, flush, close, rename or
// look up a file goes through this one table, so that a test puts a fault
// beside the layer, by replacing entries, and the layer's own code has no
// fault branch. Each entry does what the system call of its name does
// (its result, errno set when it fails):
struct file_ops {
    // open(2) of an existing file for reading, never waiting (O_NONBLOCK;
    // the layer checks what was opened and clears the flag).
    int (*open_read)(const char *path);
    // mkstemp(3) of the temporary file that will replace `target`, the file
    // a write was asked for (as named, links not followed).
    int (*make_temp)(char *pattern, const char *target);
    ssize_t (*write)(int fd, const void *bytes, size_t n);
    int (*fsync)(int fd);
    int (*close)(int fd); // every descriptor the layer opened
    int (*rename)(const char *from, const char *to);
    int (*lstat)(const char *path, struct stat *st);
    ssize_t (*readlink)(const char *path, char *buf, size_t n);
    // access(2) with W_OK: whether the user may write a file there.
    int (*access)(const char *path, int mode);
    // open(2) of a folder (O_RDONLY | O_DIRECTORY), to flush it with fsync
    // once the temporary file for `target` (as for make_temp) was renamed
    // in it.
    int (*open_folder)(const char *folder, const char *target);
};
file_ops file_ops_system();             // the system's own
file_ops file_ops_current();            // the table in use
void file_ops_set(const file_ops &ops); // puts a table in place

// The faults kel and the suites use, as entries of that table: `list`
// holds KIND:NAME items separated by commas, each making the files
// called NAME (their own name, in any folder) fail as KIND says:
//   open   opening it for reading fails, as without read permission
//   full   writing it fails at once, as on a full disk
//   half   writing it fails half-way: the first write takes half of the
//          bytes it is given (the first piece), the next fails
//   fsync  flushing it to the disk fails
//   dirsync  flushing its folder after the rename fails (the file is
//          written, and a line says it may not survive a crash)
// Each write still goes through a temporary file, so a failed one leaves
// the old file whole. A new list replaces the faults set before (and the
// table: the system's with the faulty entries in); an empty one puts the
// system's table back. False and why when it is malformed (nothing
// changes). kel takes it from the environment variable KEL_FILE_FAULTS.
bool file_faults_set(std::string_view list, std::string *why);

// ---- bookkeeping for tests -----------------------------------------------------

// Bytes got with getbytes and not yet given back, and the number of
// freebytes calls whose size did not match (each also prints an error line).
long memory_outstanding();
long memory_size_mismatches();
// Turns the allocator's books (the size of every block, for the checks
// above) off or on. Only while no block is out; false when it could not.
// Off, freebytes trusts the size it is given.
bool memory_set_checking(bool on);
// Small blocks from size-class slabs (on by default, except under
// AddressSanitizer, where every block is its own heap block so that a read
// of a freed one is caught). Only while no block is out; false when it could
// not.
bool memory_set_slabs(bool on);
bool memory_uses_slabs();
// The memory a live getbytes block takes: its slab slot with its share of
// the slab, or its C heap block with the heap's header word. 0 for anything
// else.
double memory_block_bytes(const void *block);
// The slabs the allocator holds now (each of 64 KiB), and the 2 MiB regions
// they are carved from (a region is kept while one of its slabs is).
long memory_slab_count();
long memory_region_count();
// Bytes the allocator has mapped outside the C heap (its regions, large
// handle data and the runtime's large tables), counted whole, with what is
// still to be given back a piece at a time.
size_t memory_mapped_bytes();
// Bytes the list's own storage holds (its leaves and its position map), not
// counting its elements.
size_t linklist_bytes(const kel_linklist *list);

// ---- running out of memory -----------------------------------------------------------

// Prints the one line of a call refused for lack of memory:
// "kel: out of memory in CALL". Needs no memory of its own.
void memory_refused(const char *call) noexcept;

// Runs body() and returns what it returns. When memory runs out inside it
// (std::bad_alloc, or std::length_error: a container asked to grow past
// what it can hold), prints memory_refused's line for `call` (none when
// call is null: the caller's own refusal speaks) and returns `refused`.
// The caller guarantees that body changes nothing when it throws.
template <typename R, typename F>
R memory_guard(const char *call, R refused, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    if (call)
        memory_refused(call);
    return refused;
}

// As above, for work that returns nothing; true when it ran to its end.
template <typename F>
bool memory_guard(const char *call, F &&body) noexcept {
    return memory_guard(call, false, [&] {
        body();
        return true;
    });
}

// Hands a driver the reason a call of its failed, as the front end's own
// work (not counted by the fault switch below); a reason that cannot be
// had for want of memory is lost, nothing is thrown.
void reason_set(std::string *why, std::string_view text) noexcept;

// While one lives, the allocations made are a front end's own work and not
// counted by the fault switch below: kel's front end is a program of its
// own whose allocations never are, Pd's is linked with the runtime. The
// driver's calls that do the runtime's work count again inside.
void front_work_enter();
void front_work_leave();
struct front_work {
    front_work() { front_work_enter(); }
    ~front_work() { front_work_leave(); }
    front_work(const front_work &) = delete;
    front_work &operator=(const front_work &) = delete;
};

// ---- switches for tests only -------------------------------------------------------
//
// What tests turn to make the system take paths it rarely takes. They all
// sit beside the code they steer, never inside its decisions:
//   - the allocation fault switch (below): every allocation the runtime
//     makes asks it first, and a refusal it orders goes the way a real one
//     does;
//   - the file layer's faults (file_faults_set, with the files above);
//   - linklist_hash_mask (below): a list's position map with colliding
//     hashes;
//   - the module's `plain_walk` (a field of its ledger record, set by the
//     module's own tests): a ledger that keeps no index.
// kel takes the first two from the environment (KEL_FAIL_ALLOC,
// KEL_FILE_FAULTS), so that scripts can use them too.

// Keeps only the bits of `mask` of every element's hash in the list's
// position map, so that elements collide there (0: every element has the
// same place and fingerprint). The list's answers stay the same.
void linklist_hash_mask(kel_linklist *list, uint64_t mask);
// For tests: true while the list's position map is being made anew step
// by step (the old map still beside the new one).
bool linklist_map_growing(const kel_linklist *list);

// Arms the allocation fault switch: the nth allocation from now (1 is the
// next) fails as if memory had run out, and with `persist` every one after
// it too. 0 disarms. Either way the counts below start again from 0. Every
// allocation the runtime makes for its own work is counted, one a call:
// getbytes, sysmem_newhandle and sysmem_resizehandle, a new object record
// (newobject), and each operator new of the runtime's C++ containers (the
// runtime is linked so that its operator new asks the switch first; a
// refused one throws std::bad_alloc, which the runtime turns into its
// refusal). The front end's own work is not counted: its callbacks, and
// text_to_atoms, atoms_to_text, message_to_text and the trace_ lines
// called by a driver.
void alloc_fail_at(long n, bool persist = false);
// Allocation calls since the switch was last armed or disarmed, and how
// many of them were refused.
long alloc_calls();
long alloc_failures();

} // namespace kel

#pragma GCC visibility pop
