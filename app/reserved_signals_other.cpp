// Elsewhere the C library keeps no signal of its own out of a program's
// reach: every signal the cleanup takes over goes through sigaction and
// sigprocmask, and there is nothing more to hold.

#include "signals_posix.h"

namespace platform {

void hold_reserved_signals() {}
void release_reserved_signals() {}

}  // namespace platform
