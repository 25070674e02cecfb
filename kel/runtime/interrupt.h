// interrupt.h -- the interrupt as the runtime's other files see it.
#pragma once

namespace kel {

// True while an interrupt is pending: the outlet call asking must deliver
// nothing. The first refusal of a request prints its console line.
bool interrupt_refuses();

} // namespace kel
