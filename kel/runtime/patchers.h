// patchers.h -- patchers: their boxes, their names and their modified flag.
#pragma once

#include "kel_driver.h"

#include <string>
#include <string_view>
#include <vector>

namespace kel {

// A patcher: boxes in creation order, a modified flag, and the host object
// that stands for it (the thing of "#P" while its boxes are made; ispatcher
// answers nonzero for it).
struct patcher {
    std::string name;
    bool modified = false;
    kel_object *object = nullptr;
    std::vector<kel_object *> boxes; // live boxes, creation order
};

// Takes a box out of its patcher (its place and its name), without freeing
// it: a step of freeobject.
void patcher_forget_box(kel_object *obj);
// The patcher that the host object stands for, or null.
patcher *patcher_of_object(const void *obj);

} // namespace kel
