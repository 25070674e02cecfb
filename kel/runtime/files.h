// files.h -- what the runtime's file, buffer-file, editor and patcher-file
// parts share among themselves: folders and path ids, whole-file reads and
// atomic writes, the binary message-buffer form, and prompt text.
#pragma once

#include "kel_driver.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// ---- folders, names, types (files.cpp) ----------------------------------------

// The full name of `name` in the folder of `path`: a name holding '/' is
// taken from that folder (or is absolute when it starts with '/'). Empty
// when the path id is unknown, the name is empty or it is not terminated
// within KEL_NAME_CHARS bytes.
std::string path_join(const char *name, short path);

// The file's four-character type: KEL_TYPE_KELB when it starts with the
// binary form's magic, KEL_TYPE_TEXT for any other readable file, 0 when it
// cannot be opened.
uint32_t file_type_of(const std::string &full);

// The whole file as bytes; false (and why) when it cannot be read.
bool file_read_all(const std::string &full, std::string *bytes, std::string *why);

// file_write_atomic (kel_driver.h) for bytes made piece by piece while they
// are written, so they are never all in memory at once: each call of `next`
// appends the next piece to the (emptied) string it is given and answers
// whether more may follow. Running out of memory while making a piece fails the write
// ("out of memory").
using file_pieces = std::function<bool(std::string &piece)>;
bool file_write_atomic(const std::string &full, const file_pieces &next, std::string *why);

// Mac OS Roman bytes as UTF-8 (ASCII passes through unchanged).
std::string macroman_to_utf8(std::string_view bytes);

// ---- the binary form (binbuf_file.cpp) ------------------------------------------

// True when the bytes start with the binary form's magic.
bool binform_is(std::string_view bytes);
// True when every atom is one the form holds; else false and why.
bool binform_check(std::span<const kel_atom> atoms, std::string *why);
// The atoms in the binary form, a piece at a time: appends to `out` the
// header when `from` is 0, then atoms from `from` on until `out` holds
// `limit` bytes, at least one atom while any are left. Returns the place
// of the first atom not written. The caller has checked the atoms with
// binform_check.
size_t binform_encode_piece(std::span<const kel_atom> atoms, size_t from, std::string &out,
                            size_t limit);
// Decodes a whole file of the binary form. Every length, count and type is
// checked against the bytes given; on any fault it returns false with why,
// and `atoms` is left as it was.
bool binform_decode(std::string_view bytes, std::vector<kel_atom> *atoms, std::string *why);

} // namespace kel
