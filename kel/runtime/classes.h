// classes.h -- classes: their names, message tables and instances.
#pragma once

#include "kel_api.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace kel {

// The widest typed row the runtime calls.
constexpr int max_typed_args = 4;

// What a type list (a row's or a class's creation types) asks for: typed
// arguments, any arguments, a host-only call, or nothing the runtime can call
// (class_add_row refuses such a row; dispatch calls the others).
enum row_kind { ROW_TYPED, ROW_ANY, ROW_HOST, ROW_BAD };

// Classifies a type list of KEL_ARG_SLOTS codes; *count receives the number
// of codes before the closing KEL_NOTHING.
row_kind types_kind(const int8_t *types, int *count);

// The class's name; "" for a class without one.
const char *class_name(const kel_class *cls);
// Makes a class for the runtime's own objects: name (may be "" and then
// box_new cannot find it; otherwise box_new can), size, free routine,
// whether patches may message it. Rows are added with class_add_row.
kel_class *class_new_internal(const char *name, uint16_t size, kel_method freefun, bool noinlet);
// Enters or replaces the row `sel` (types as addmess takes them). Prints an
// error line and enters nothing when the type list is not one the runtime
// can call.
void class_add_row(kel_class *cls, const char *sel, kel_method fun, const int8_t *types,
                   size_t ntypes);
inline void class_add_row(kel_class *cls, const char *sel, kel_method fun,
                          std::initializer_list<int8_t> types) {
    class_add_row(cls, sel, fun, types.begin(), types.size());
}
// The row of `sel` in the class's table (rows from 1 until a null m_sym),
// or null; hand-filled tables too. Rows found in a table made by setup or
// class_new_internal are remembered until its rows change.
const kel_messlist *class_row(const kel_class *cls, kel_symbol *sel);
// After it, add calls (addint, addmess, ...) enter nothing until the next
// setup: they go to the class the latest setup made.
void class_adding_end();
// Gives a class its name and lets box_new find it by that name.
void class_set_name(kel_class *cls, const char *name);
kel_class *class_find(std::string_view name);
bool class_exists(std::string_view name);
// Every class made by setup or class_new_internal, in the order made.
const std::vector<kel_class *> &classes_made();

} // namespace kel
