// ledger_file_fuzz.cpp -- a ledger reading a file of any bytes.
//
// The input is the file, read by a box with `read`: text, or the binary
// form when it starts with that form's magic. Promises checked, besides no
// crash and no sanitizer report:
//   - what the box then writes reads back into another box and is written
//     again byte for byte, as text and in the binary form;
//   - the ledger read back from its text holds the same atoms as the one
//     read back from its binary form, unless it holds a float the text form
//     has no number for (not-a-number);
//   - the ledger's text shown in its window and saved from there leaves it
//     as it was;
//   - once the boxes are freed, every byte they got is given back.
#include "support.h"

#include "kel_driver.h"

#include <algorithm>
#include <cmath>

namespace {

void send(kel_object *box, const std::string &message) {
    kel::box_send_atoms(box, kel::text_to_atoms(message));
    kel::pump();
}

// A new unnamed box that reads the file; null when it could not be made.
kel_object *box_reading(const std::string &file) {
    kel_object *box = kel::box_new("", "vark", {});
    if (!box)
        fuzz::fail("no vark box");
    send(box, "read " + file);
    return box;
}

void write_text(kel_object *box, const std::string &file) {
    send(box, "filetype");
    send(box, "write " + file);
}

void write_binary(kel_object *box, const std::string &file) {
    send(box, "filetype kelb");
    send(box, "write " + file);
    send(box, "filetype");
}

// The atoms of a file as the host reads it; fails when it cannot.
std::vector<kel_atom> file_atoms(const std::string &file) {
    void *bb = binbuf_new();
    if (binbuf_read(bb, file.c_str(), path_getdefault(), 1) != 0)
        fuzz::fail("the host cannot read back " + file + ":\n" + fuzz::file_read(file));
    std::vector<kel_atom> atoms = kel::binbuf_atoms(bb);
    freeobject(static_cast<kel_object *>(bb));
    return atoms;
}

// Whether the text form carries every atom.
bool text_carries(const std::vector<kel_atom> &atoms) {
    return std::none_of(atoms.begin(), atoms.end(), [](const kel_atom &a) {
        return a.a_type == KEL_FLOAT && std::isnan(a.a_w.w_float);
    });
}

void same_bytes(const std::string &a, const std::string &b, const char *what) {
    std::string x = fuzz::file_read(a), y = fuzz::file_read(b);
    if (x != y)
        fuzz::fail(std::string(what) + ": " + a + " and " + b + " differ\n--- " + a + "\n" + x +
                   "\n--- " + b + "\n" + y);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::target_start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    long held = fuzz::input_start();
    fuzz::file_write("in", {data, size});

    kel_object *first = box_reading("in");
    write_text(first, "t1");
    write_binary(first, "b1");
    if (!fuzz::file_exists("t1") || !fuzz::file_exists("b1"))
        fuzz::fail("the ledger was not written");

    kel_object *from_text = box_reading("t1");
    write_text(from_text, "t2");
    same_bytes("t1", "t2", "text read and written again");

    kel_object *from_binary = box_reading("b1");
    write_binary(from_binary, "b2");
    same_bytes("b1", "b2", "binary form read and written again");

    int before = fuzz::quiet().last_window;
    send(first, "open");
    const int window = fuzz::quiet().last_window;
    if (window == before || !kel::window_type(window, kel::window_text(window)) ||
        !kel::window_save(window))
        fuzz::fail("no window to save the ledger's text from");
    write_text(first, "t3");
    same_bytes("t1", "t3", "the ledger's text saved from its window");

    if (text_carries(file_atoms("b1"))) {
        write_binary(from_text, "b3");
        same_bytes("b1", "b3", "the ledger read from its text");
    }

    fuzz::input_finish(held);
    return 0;
}
