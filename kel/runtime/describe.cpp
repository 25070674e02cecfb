// describe.cpp -- what a driver may learn about classes and boxes, to show
// them to a person: a class's message table and help texts, a box's
// creation arguments and connections, and which box names a trace can tell
// apart.
//
// Nothing here changes a box. A class's help texts come from its own assist
// row, which a host can only ask of an instance: a passing instance made
// without creation arguments, asked, and freed at once.
#include "kel_driver.h"
#include "runtime/classes.h"
#include "runtime/dispatch.h"
#include "runtime/objects.h"
#include "runtime/outlets.h"

namespace kel {

bool class_rows(std::string_view name, std::vector<class_message> *rows) {
    kel_class *cls = class_find(name);
    if (!cls)
        return false;
    rows->clear();
    if (!cls->c_messlist)
        return true;
    for (const kel_messlist *row = cls->c_messlist + 1; row->m_sym; row++) {
        class_message r;
        r.selector = row->m_sym->s_name;
        for (size_t i = 0; i < KEL_ARG_SLOTS && row->m_type[i] != KEL_NOTHING; i++)
            r.types.push_back(row->m_type[i]);
        rows->push_back(std::move(r));
    }
    return true;
}

bool class_assist_texts(std::string_view name, std::vector<std::string> *inlets,
                        std::vector<std::string> *outlets) {
    kel_class *cls = class_find(name);
    if (!cls)
        return false;
    void *made = class_instantiate(cls, {});
    if (!made)
        return false;
    auto *obj = static_cast<kel_object *>(made);
    inlets->clear();
    outlets->clear();
    std::string text;
    for (long n = 0; n < box_inlet_count(obj) && box_assist(obj, 1, n, &text); n++)
        inlets->push_back(text);
    for (long n = 0; n < box_outlet_count(obj) && box_assist(obj, 2, n, &text); n++)
        outlets->push_back(text);
    bool has_row = object_host_row(obj, "assist") != nullptr;
    freeobject(made);
    return has_row;
}

long box_inlet_count(const kel_object *box) {
    object_rec *rec = object_record(box);
    return rec && !rec->cls->c_noinlet ? 1 : 0;
}

uint64_t box_serial(const kel_object *box) {
    object_rec *rec = object_record(box);
    return rec && object_alive(box) ? rec->serial : 0;
}

std::vector<kel_atom> box_args(const kel_object *box) {
    object_rec *rec = object_record(box);
    return rec ? rec->box_args : std::vector<kel_atom>{};
}

std::vector<box_link> box_links(const kel_object *box) {
    std::vector<box_link> links;
    object_rec *rec = object_record(box);
    if (!rec)
        return links;
    for (size_t n = 0; n < rec->outlets.size(); n++)
        for (const connection &c : rec->outlets[n]->links)
            links.push_back({long(n), c.to, c.inlet});
    return links;
}

bool box_name_ok(std::string_view name, std::string *why) {
    if (!name.empty() && name.front() == '(') {
        *why = "a box name may not begin with '(' (the trace shows unnamed boxes as (CLASS))";
        return false;
    }
    for (char c : name) {
        if (c == '.' || c == ':') {
            *why = std::string("a box name may not hold '") + c + "'";
            return false;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            *why = "a box name may not hold white space";
            return false;
        }
    }
    return true;
}

} // namespace kel
