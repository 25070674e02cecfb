// symbols.h -- interning symbols from text of any kind.
#pragma once

#include "kel_api.h"

#include <string_view>

namespace kel {

// gensym for a text that holds no NUL byte and need not be terminated.
kel_symbol *symbol_intern(std::string_view text);

} // namespace kel
