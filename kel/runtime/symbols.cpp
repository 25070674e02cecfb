// symbols.cpp -- the symbol table behind gensym.
//
// One symbol per text, kept for the life of the process: the table maps the
// text to a record whose name points into storage that never moves (the
// keys of an unordered_map of strings stay put when the table grows). The
// empty symbol is an ordinary entry.
#include "runtime/internal.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace {

struct symbol_table {
    std::unordered_map<std::string, std::unique_ptr<kel_symbol>> by_text;
};

// The table; made on first use so that static initializers may intern.
symbol_table &symbols() {
    static symbol_table *table = new symbol_table; // never freed: symbols live forever
    return *table;
}

} // namespace

// Interns `text` (null counts as ""): the same text always gives the same
// record, whose thing starts null.
extern "C" kel_symbol *gensym(const char *text) {
    if (!text)
        text = "";
    symbol_table &t = symbols();
    auto it = t.by_text.find(text);
    if (it != t.by_text.end())
        return it->second.get();
    auto [pos, fresh] = t.by_text.emplace(text, std::make_unique<kel_symbol>());
    (void)fresh;
    pos->second->s_name = pos->first.c_str();
    pos->second->s_thing = nullptr;
    return pos->second.get();
}
