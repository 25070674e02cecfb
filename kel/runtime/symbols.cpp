// symbols.cpp -- the symbol table behind gensym.
//
// One symbol per text, kept for the life of the host: the table maps the
// text to a record whose name points into storage that never moves (the
// keys of an unordered_map of strings stay put when the table grows). The
// empty symbol is a record of the table's own beside its map, so that it never
// needs memory: gensym, which cannot throw, answers it when a new symbol
// cannot be made (with a line), and symbol_intern, which the runtime's
// own code calls, throws instead so that its caller refuses. The table looks texts up by
// string_view, so finding a symbol that exists copies nothing (the
// tokenizer interns slices of the text it reads). In front of it sits a
// small direct-mapped memo of recent symbols by a cheap hash of the text:
// a file repeats its symbols, and symbols die only with their host (the
// memo with them), so a memo entry never goes stale. Each record has a slot beside it for a front end inside
// another host, to keep that host's own symbol for the text.

#include "kel_driver.h"
#include "runtime/host.h"
#include "runtime/memory.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace {

struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The symbol first, so that a kel_symbol's address is its record's.
struct symbol_record {
    kel_symbol sym;
    void *host;
};

} // namespace

struct kel::symbol_table {
    std::unordered_map<std::string, std::unique_ptr<symbol_record>, text_hash, std::equal_to<>>
        by_text;
    symbol_record empty{{"", nullptr}, nullptr}; // needs no memory of its own
};

namespace {

// The host's table; made on first use so that static initializers may
// intern. Freed only with its host.
kel::symbol_table &symbols() {
    kel::host_state &h = kel::host();
    if (!h.symbols)
        h.symbols = new kel::symbol_table;
    return *h.symbols;
}

// The empty symbol that gensym answers when a new symbol cannot be made:
// the host's own, or, when even its table could not be made, one record
// kept for that alone.
kel_symbol *empty_symbol() {
    static symbol_record last_resort{{"", nullptr}, nullptr};
    kel::host_state &h = kel::host();
    return h.symbols ? &h.symbols->empty.sym : &last_resort.sym;
}

constexpr size_t memo_slots = kel::symbol_memo_slots;

// FNV-1a of the text, folded to a memo slot.
size_t memo_slot(std::string_view text) {
    uint32_t h = 2166136261u;
    for (char c : text)
        h = (h ^ uint8_t(c)) * 16777619u;
    return (h ^ (h >> 16)) & (memo_slots - 1);
}

} // namespace

// Interns `text` (null counts as ""): the same text always gives the same
// record, whose thing starts null. Without memory for a new symbol: the
// empty symbol, with a line.
extern "C" kel_symbol *gensym(const char *text) {
    return kel::memory_guard("gensym", empty_symbol(), [&] { return kel::symbol_intern(text ? text : ""); });
}

namespace kel {

// As gensym, for a text that holds no NUL byte and need not be terminated.
kel_symbol *symbol_intern(std::string_view text) {
    if (text.empty())
        return &symbols().empty.sym;
    kel_symbol *&slot = host().symbol_memo[memo_slot(text)];
    if (slot && std::strncmp(slot->s_name, text.data(), text.size()) == 0 &&
        slot->s_name[text.size()] == '\0')
        return slot;
    symbol_table &t = symbols();
    auto it = t.by_text.find(text);
    if (it != t.by_text.end()) {
        slot = &it->second->sym;
        return slot;
    }
    auto [pos, fresh] = t.by_text.emplace(text, std::make_unique<symbol_record>());
    (void)fresh;
    pos->second->sym.s_name = pos->first.c_str();
    pos->second->sym.s_thing = nullptr;
    pos->second->host = nullptr;
    slot = &pos->second->sym;
    return slot;
}

void **symbol_host_slot(kel_symbol *sym) {
    static_assert(std::is_standard_layout_v<symbol_record>);
    return &reinterpret_cast<symbol_record *>(sym)->host;
}

void symbols_end(host_state &h) {
    delete h.symbols;
    h.symbols = nullptr;
    for (kel_symbol *&slot : h.symbol_memo)
        slot = nullptr;
}

} // namespace kel
