// defer.h -- the deferred queue as the runtime's other files see it.
#pragma once

namespace kel {

// Drops every queued call on obj.
void defer_drop(const void *obj);
// Drops every queued call.
void defer_clear();

} // namespace kel
