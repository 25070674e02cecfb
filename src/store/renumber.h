// renumber.h -- the list-walk step that renumbers integer indices (insert,
// renumber).
#pragma once

#include <cstdint>

struct entry;

// One renumbering walk: integer-indexed entries get next, next + 1, ...
// (32-bit two's complement wrap): from the first entry when `started` is
// set (`start` is then not looked at), else from `start` on, the entries
// before it left alone.
struct renumber_walk {
    const entry *start;
    int32_t next;
    bool started;
};

// A list-walk step: `walk` is a renumber_walk.
void renumber_step(void *e, void *walk);
