// msg_class.h -- the message box class of kel's patches.
#pragma once

namespace kel {

// Makes the class `msg` through the host interface, as a module makes its
// classes; later calls do nothing. load_module calls it before the first
// module, so patches and scripts find the class by name.
void msg_class_setup();

} // namespace kel
