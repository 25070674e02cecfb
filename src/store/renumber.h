// renumber.h -- the list-walk step that renumbers integer indices (insert,
// renumber).
#pragma once

#include <cstdint>

// Renumbering state for one list walk (insert, renumber).
extern int32_t renumber_counter;
extern uint8_t renumber_started;
void renumber_step(void *e, void *start);
