// atom_text.h -- the runtime's one tokenizer and one atom writer.
#pragma once

#include "kel_api.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// Reads the next atom of text from pos (the tokenizer behind readatom and
// text_to_atoms), advancing pos. False at the end of the text. `token`, when
// given, receives the token's characters as read (escapes resolved): a
// slice of text, or of *spill when the token held quotes or escapes, valid
// until text or *spill changes. A caller that asks for the token gives a
// spill string.
bool text_read_atom(std::string_view text, size_t &pos, kel_atom &atom,
                    std::string_view *token = nullptr, std::string *spill = nullptr);
// Appends one atom's text, without separators.
void atom_write(std::string &out, const kel_atom &atom);

// Appends the text of atoms[from, ...) as atoms_to_text writes it, until out
// holds at least `limit` bytes or the atoms end; returns where it stopped.
// space_due carries the separator state from one piece to the next (false
// before the first piece), so the pieces joined are atoms_to_text's text.
size_t atoms_to_text_piece(std::span<const kel_atom> atoms, size_t from, bool &space_due,
                           std::string &out, size_t limit);

// text_to_atoms and atoms_to_text as the runtime's own work: their memory
// is counted by the fault switch. The driver's calls of the same are its
// front end's work, and are not (kel_driver.h).
std::vector<kel_atom> text_atoms(std::string_view text);
std::string atoms_text(std::span<const kel_atom> atoms);

} // namespace kel
