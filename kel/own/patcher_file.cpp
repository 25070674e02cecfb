// patcher_file.cpp -- saving a patcher to a file and loading one back.
//
// A patcher file is a message buffer in the text form: one record per
// message, each ended by a semicolon. Boxes write their own records through
// their host-only "save" row: a creation record "#N CLASS ARGS" and records
// addressed to "#T" that the box's class plays back into the new box. The
// host adds records of its own, which start with the symbol "#H" so they
// cannot be taken for a box's:
//
//   #H name NAME ;              names the box that the next "#N" record makes
//   #H connect I OUT J IN ;     connects outlet OUT of box I to inlet IN of
//                               box J, boxes counted from 0 in the order
//                               their "#N" records stand in the file
//
// A name record goes right before its box's creation record, so a box is
// made under its name and a name that is taken refuses the box itself.
// Connections follow all boxes, in box order, then outlet order, then the
// order they were made, so loading makes them again in that order. A box
// of a class without a save row gets a creation record from its creation
// arguments; a box whose save row writes a record starting with "#H" makes
// the save fail rather than write a file that would load wrongly.
//
// Loading plays the records in order. Before each creation record the thing
// of "#T" is cleared, so the records after a box that could not be made
// reach nobody rather than the box before it. Anything else that breaks the
// format stops the load with the file's name and the line; what was made
// until then stays. Marks of modification made while loading are dropped.
#include "kel_own.h"

#include <algorithm>
#include <map>

namespace kel {
namespace {

constexpr const char *host_record = "#H";
// "#H connect I OUT J IN" as binbuf_vinsert writes it; its length is the
// record's atom count.
constexpr char connect_format[] = "ssllll";
constexpr size_t connect_atoms = sizeof connect_format - 1;

// One record of a file: its atoms without the semicolon, and where it
// starts (a line of text, or the record's number in a binary file).
struct file_record {
    std::vector<kel_atom> atoms;
    long line;
};

bool atom_equals_symbol(const kel_atom &a, kel_symbol *s) {
    return a.a_type == KEL_SYMBOL && a.a_w.w_sym == s;
}

// Splits atoms into records at semicolons. False when the last record is
// not closed by one.
bool records_split(const std::vector<kel_atom> &atoms, const std::vector<long> &lines,
                   std::vector<file_record> *out, long *open_line) {
    file_record cur{{}, 0};
    for (size_t i = 0; i < atoms.size(); i++) {
        if (cur.atoms.empty() && atoms[i].a_type != KEL_SEMI)
            cur.line = lines[i];
        if (atoms[i].a_type == KEL_SEMI) {
            if (!cur.atoms.empty())
                out->push_back(std::move(cur));
            cur = file_record{{}, 0};
        } else {
            cur.atoms.push_back(atoms[i]);
        }
    }
    if (!cur.atoms.empty()) {
        *open_line = cur.line;
        return false;
    }
    return true;
}

// The file's records; false with why when it cannot be read or cut into
// records.
bool records_read(const std::string &file, std::vector<file_record> *records, std::string *why) {
    std::vector<kel_atom> atoms;
    std::vector<long> lines;
    if (!file_read_messages(file, &atoms, &lines, why))
        return false;
    long open_line = 0;
    if (!records_split(atoms, lines, records, &open_line)) {
        *why = file + ": line " + std::to_string(open_line) + ": record not ended by a semicolon";
        return false;
    }
    return true;
}

// Whether the box still stands: the very object, alive, in the patcher.
bool box_standing(kel_object *box, uint64_t serial, const patcher *p) {
    if (serial == 0 || box_serial(box) != serial)
        return false;
    std::vector<kel_object *> boxes = patcher_boxes(p);
    return std::find(boxes.begin(), boxes.end(), box) != boxes.end();
}

bool patcher_open(const patcher *p) {
    const auto &all = patchers_all();
    return std::find(all.begin(), all.end(), p) != all.end();
}

// Checks what one box wrote from `mark` on: every record closed, none of
// the host's own. Gives the positions of its creation records. False with
// why for a record of the host's.
bool box_records_check(std::vector<kel_atom> &atoms, size_t mark, kel_object *box,
                       std::vector<size_t> *creations, std::string *why) {
    kel_symbol *sym_n = gensym("#N");
    kel_symbol *sym_h = gensym(host_record);
    if (atoms.size() > mark && atoms.back().a_type != KEL_SEMI) {
        error("kel: patcher: box %s left a record open; it was closed",
              std::string(box_name(box)).c_str());
        kel_atom semi;
        semi.a_type = KEL_SEMI;
        semi.a_w.w_long = 0;
        atoms.push_back(semi);
    }
    bool at_start = true;
    for (size_t i = mark; i < atoms.size(); i++) {
        if (at_start && atoms[i].a_type != KEL_SEMI) {
            if (atom_equals_symbol(atoms[i], sym_h)) {
                *why = "box " + std::string(box_name(box)) + " of class " +
                       std::string(box_class_name(box)) + " wrote a record the host keeps for itself";
                return false;
            }
            if (atom_equals_symbol(atoms[i], sym_n))
                creations->push_back(i);
        }
        at_start = atoms[i].a_type == KEL_SEMI;
    }
    return true;
}

// The boxes a save walks, with their serials: a save row may free boxes,
// so the walk goes over this copy and skips what went.
using box_list = std::vector<std::pair<kel_object *, uint64_t>>;

// Appends each standing box's records to bb (its save row's, or a creation
// record from its creation arguments), with a name record before its first
// creation record, and numbers the saved boxes by their creation records.
// False with why when a box wrote records that would load wrongly.
bool save_boxes(patcher *p, void *bb, const box_list &boxes, std::map<const kel_object *, long> *number,
                std::string *why) {
    std::vector<kel_atom> &atoms = binbuf_atoms(bb);
    long next = 0;
    for (auto [box, serial] : boxes) {
        if (!patcher_open(p) || !box_standing(box, serial, p))
            continue;
        size_t mark = atoms.size();
        if (!box_save(box, bb)) {
            // No save row: the box comes back from its creation arguments.
            atoms.push_back(atom_sym("#N"));
            atoms.push_back(atom_sym(box_class_name(box)));
            std::vector<kel_atom> args = box_args(box);
            atoms.insert(atoms.end(), args.begin(), args.end());
            kel_atom semi;
            semi.a_type = KEL_SEMI;
            semi.a_w.w_long = 0;
            atoms.push_back(semi);
        }
        std::vector<size_t> creations;
        if (!box_records_check(atoms, mark, box, &creations, why))
            return false;
        if (creations.empty()) {
            error("kel: patcher: box %s wrote no creation record; it is not saved",
                  std::string(box_name(box)).c_str());
            continue;
        }
        (*number)[box] = next;
        next += static_cast<long>(creations.size());
        std::string_view name = box_name(box);
        if (!name.empty()) {
            kel_atom rec[] = {atom_sym(host_record), atom_sym("name"), atom_sym(name), {}};
            rec[std::size(rec) - 1].a_type = KEL_SEMI;
            rec[std::size(rec) - 1].a_w.w_long = 0;
            atoms.insert(atoms.begin() + static_cast<long>(creations.front()), std::begin(rec),
                         std::end(rec));
        }
    }
    return true;
}

// Appends a connect record for every link between two saved boxes, in box
// order, then outlet order, then the order the links were made.
void save_connections(patcher *p, void *bb, const box_list &boxes,
                      const std::map<const kel_object *, long> &number) {
    kel_symbol *sym_h = gensym(host_record);
    for (auto [box, serial] : boxes) {
        auto from = number.find(box);
        if (from == number.end() || !box_standing(box, serial, p))
            continue;
        for (const box_link &c : box_links(box)) {
            auto to = number.find(c.to);
            if (to == number.end())
                continue;
            binbuf_vinsert(bb, connect_format, sym_h, gensym("connect"), from->second, c.outlet,
                           to->second, c.inlet);
        }
    }
}

// Writes bb's text form to the file, whole or not at all. False with why.
bool save_text(void *bb, const patcher *p, const std::string &file, std::string *why) {
    kel_handle h = sysmem_newhandle(0);
    long length = 0;
    bool ok;
    if (!h || binbuf_totext(bb, h, &length) != 0 || length < 0) {
        *why = "can't make the text of patcher " + std::string(patcher_name(p));
        ok = false;
    } else {
        ok = file_write_atomic(file, std::string_view(*h, static_cast<size_t>(length)), why);
        if (!ok)
            *why = "can't write " + file + ": " + *why;
        else
            file_unsynced_line(file, *why); // saved; only its folder's flush failed
    }
    if (h)
        sysmem_freehandle(h);
    return ok;
}

} // namespace

// Writes every box's records, names and connections to the file, whole or
// not at all; the patcher is unmodified after a save that worked.
bool patcher_save(patcher *p, const std::string &file, std::string *why) {
    std::string ignored;
    if (!why)
        why = &ignored;
    if (!p || !patcher_open(p)) {
        reason_set(why, "no patcher to save");
        return false;
    }
    void *bb = binbuf_new();
    if (!bb) {
        reason_set(why, "out of memory");
        return false;
    }
    std::string reason;
    bool ok = false;
    bool ran = memory_guard(nullptr, [&] {
        box_list boxes;
        for (kel_object *box : patcher_boxes(p))
            boxes.emplace_back(box, box_serial(box));
        std::map<const kel_object *, long> number;
        ok = save_boxes(p, bb, boxes, &number, &reason);
        if (ok) {
            save_connections(p, bb, boxes, number);
            ok = save_text(bb, p, file, &reason);
        }
    });
    if (!ran)
        reason_set(why, "out of memory");
    else if (!ok)
        reason_set(why, reason);
    ok = ok && ran;
    freeobject(bb);
    if (ok && patcher_open(p))
        patcher_set_modified(p, false);
    return ok;
}

namespace {

// What a load knows between records.
struct load_state {
    const std::string &file;
    patcher *p;
    std::vector<std::pair<kel_object *, uint64_t>> made; // per "#N" record; null: not made
    std::string pending;                                  // name for the next box
    bool named = false;                                   // a name record waits for its box
    std::string stopped;                                  // why the load stops; empty: it goes on

    std::string where(long line) const { return file + ": line " + std::to_string(line) + ": "; }
    void stop(long line, const std::string &what) { stopped = where(line) + what; }
};

// One kind of record: "#N", "#T", "#H name", "#H connect". Each handler
// plays its record (atoms without the semicolon, at least one) or stops
// the load through s.stop.
using record_handler = void (*)(load_state &s, const file_record &r);

// "#N CLASS ARGS": makes the box, under the pending name if there is one.
void load_box(load_state &s, const file_record &r) {
    const std::vector<kel_atom> &a = r.atoms;
    if (a.size() < 2 || a[1].a_type != KEL_SYMBOL)
        return s.stop(r.line, "a box record without a class");
    gensym("#T")->s_thing = nullptr;
    if (patcher_current() != s.p)
        patcher_select(patcher_name(s.p));
    std::string name = s.pending;
    s.pending.clear();
    s.named = false;
    std::string bad_name;
    if (!box_name_ok(name, &bad_name)) {
        error("kel: %sbad box name %s: %s", s.where(r.line).c_str(), name.c_str(), bad_name.c_str());
        s.made.emplace_back(nullptr, 0);
        return;
    }
    if (!name.empty() && box_find(name)) {
        error("kel: %sbox name %s is taken", s.where(r.line).c_str(), name.c_str());
        s.made.emplace_back(nullptr, 0);
        return;
    }
    std::span<const kel_atom> args(a.data() + 2, a.size() - 2);
    kel_object *box = box_new(name, a[1].a_w.w_sym->s_name, args);
    if (!box) {
        error("kel: %scan't make a box of class %s", s.where(r.line).c_str(), a[1].a_w.w_sym->s_name);
        s.made.emplace_back(nullptr, 0);
        return;
    }
    s.made.emplace_back(box, box_serial(box));
}

// "#T ...": a message to the box that "#T" names, if any.
void load_to_box(load_state &, const file_record &r) {
    kel_object *thing = gensym("#T")->s_thing;
    if (thing && box_serial(thing) != 0)
        box_send_atoms(thing, std::span<const kel_atom>(r.atoms.data() + 1, r.atoms.size() - 1));
}

// "#H name NAME": the name of the next box.
void load_name(load_state &s, const file_record &r) {
    const std::vector<kel_atom> &a = r.atoms;
    if (a.size() != 3 || a[2].a_type != KEL_SYMBOL || !a[2].a_w.w_sym->s_name[0])
        return s.stop(r.line, "a bad name record");
    s.pending = a[2].a_w.w_sym->s_name;
    s.named = true;
}

// "#H connect I OUT J IN": a connection between two boxes made before.
void load_connect(load_state &s, const file_record &r) {
    const std::vector<kel_atom> &a = r.atoms;
    bool shape = a.size() == connect_atoms;
    for (size_t i = 2; shape && i < a.size(); i++)
        shape = a[i].a_type == KEL_INT && a[i].a_w.w_long >= 0;
    long count = static_cast<long>(s.made.size());
    if (!shape || a[2].a_w.w_long >= count || a[4].a_w.w_long >= count)
        return s.stop(r.line, "a bad connect record");
    auto from = s.made[static_cast<size_t>(a[2].a_w.w_long)];
    auto to = s.made[static_cast<size_t>(a[4].a_w.w_long)];
    if (!from.first || !to.first)
        return; // a box that could not be made has been reported
    if (!box_standing(from.first, from.second, s.p) || !box_standing(to.first, to.second, s.p) ||
        !box_connect(from.first, a[3].a_w.w_long, to.first, a[5].a_w.w_long))
        error("kel: %scan't connect box %ld outlet %ld to box %ld inlet %ld", s.where(r.line).c_str(),
              static_cast<long>(a[2].a_w.w_long), static_cast<long>(a[3].a_w.w_long),
              static_cast<long>(a[4].a_w.w_long), static_cast<long>(a[5].a_w.w_long));
}

// The handler of a record by its first symbol (and, for "#H", its second);
// null for a record of no known kind.
record_handler record_kind(const file_record &r) {
    static const struct {
        const char *head;
        const char *word; // the second symbol, or null when the head alone decides
        record_handler handler;
    } kinds[] = {
        {"#N", nullptr, load_box},
        {"#T", nullptr, load_to_box},
        {host_record, "name", load_name},
        {host_record, "connect", load_connect},
    };
    const std::vector<kel_atom> &a = r.atoms;
    for (const auto &k : kinds) {
        if (!atom_equals_symbol(a[0], gensym(k.head)))
            continue;
        if (!k.word)
            return k.handler;
        if (a.size() >= 2 && atom_equals_symbol(a[1], gensym(k.word)))
            return k.handler;
    }
    return nullptr;
}

} // namespace

namespace {
bool patcher_load_file(const std::string &file, std::string_view name, std::string *why);
}

// Plays the file's records into a new current patcher called `name`.
// False with why (file and line) when the file stops the load.
bool patcher_load(const std::string &file, std::string_view name, std::string *why) {
    std::string ignored;
    if (!why)
        why = &ignored;
    bool loaded = false;
    std::string reason;
    if (memory_guard(nullptr, [&] { loaded = patcher_load_file(file, name, &reason); })) {
        if (!loaded)
            reason_set(why, reason);
        return loaded;
    }
    gensym("#T")->s_thing = nullptr;
    reason_set(why, "out of memory");
    return false;
}

namespace {

// patcher_load's work.
bool patcher_load_file(const std::string &file, std::string_view name, std::string *why) {
    for (const patcher *each : patchers_all())
        if (patcher_name(each) == name) {
            *why = "patcher " + std::string(name) + " exists already";
            return false;
        }
    std::vector<file_record> records;
    if (!records_read(file, &records, why))
        return false;

    load_state s{file, patcher_select(name), {}, {}, false, {}};
    kel_symbol *sym_n = gensym("#N");
    gensym("#T")->s_thing = nullptr;
    long last_line = 0;
    for (const file_record &r : records) {
        last_line = r.line;
        const std::vector<kel_atom> &a = r.atoms;
        if (!patcher_open(s.p))
            s.stop(r.line, "patcher " + std::string(name) + " went while loading");
        else if (a[0].a_type != KEL_SYMBOL)
            s.stop(r.line, "record does not start with a symbol");
        else if (s.named && a[0].a_w.w_sym != sym_n)
            s.stop(r.line, "a name record not followed by a box");
        else if (record_handler handle = record_kind(r))
            handle(s, r);
        else
            s.stop(r.line, std::string("unknown record ") + a[0].a_w.w_sym->s_name);
        if (!s.stopped.empty())
            break;
    }
    if (s.stopped.empty() && s.named)
        s.stop(last_line, "a name record not followed by a box");
    gensym("#T")->s_thing = nullptr;
    if (patcher_open(s.p))
        patcher_set_modified(s.p, false);
    if (!s.stopped.empty())
        *why = s.stopped;
    return s.stopped.empty();
}

} // namespace

} // namespace kel
